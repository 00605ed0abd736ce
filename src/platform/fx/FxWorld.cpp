/*
 * Keeps one engine's list of components to step and its list of enabled renderers. Enabling an
 * FxStepped adds it, disabling or destroying it removes it, and Step calls Advance once a frame on
 * those listed when the step begins. An entry stores its own index, which makes removal a direct
 * lookup and which every change to a list must keep right.
 */
#include "platform/fx/FxWorld.h"

#include <algorithm>

#include "platform/fx/Renderers.h"

namespace qorvale::platform {

FxStepped::~FxStepped() {
  if (world_ != nullptr) {
    world_->Remove(this);
  }
}

void FxStepped::OnEnable() {
  FxWorld::Of(engine()).Add(this);
}

void FxStepped::OnDisable() {
  if (world_ != nullptr) {
    world_->Remove(this);
  }
}

int SortingLayers::NameToID(std::string_view name) const {
  const auto found = std::find(names_.begin(), names_.end(), name);
  return found == names_.end() ? 0 : static_cast<int>(found - names_.begin());
}

std::string SortingLayers::IDToName(int id) const {
  if (id < 0 || id >= static_cast<int>(names_.size())) {
    return {};
  }
  return names_[static_cast<std::size_t>(id)];
}

int SortingLayers::Define(std::string_view name) {
  const auto found = std::find(names_.begin(), names_.end(), name);
  if (found != names_.end()) {
    return static_cast<int>(found - names_.begin());
  }
  // Names are only ever appended, so an id, being a position in the list, stays valid.
  names_.emplace_back(name);
  return static_cast<int>(names_.size()) - 1;
}

FxWorld::FxWorld(Engine& engine) : engine_(engine) {
  systemId_ = engine_.frame().Add(FramePhase::Update, [this] { Step(); });
}

FxWorld::~FxWorld() {
  engine_.frame().Remove(systemId_);
  // A component may outlive the world; a null world_ keeps its destructor and OnDisable from
  // calling into it.
  for (FxStepped* component : stepped_) {
    if (component != nullptr) {
      component->world_ = nullptr;
    }
  }
  for (Renderer* renderer : renderers_) {
    renderer->world_ = nullptr;
  }
}

void FxWorld::Step() {
  const double delta = engine_.time().deltaTime();
  stepping_ = true;
  // Components enabled during the step wait for the next frame.
  const std::size_t count = stepped_.size();
  // Goes by index, because an Advance that enables another component can make the vector
  // reallocate.
  for (std::size_t i = 0; i < count; ++i) {
    if (FxStepped* component = stepped_[i]) {
      component->Advance(delta);
    }
  }
  stepping_ = false;
  if (holes_) {
    std::erase(stepped_, nullptr);
    for (std::size_t i = 0; i < stepped_.size(); ++i) {
      stepped_[i]->index_ = i;
    }
    holes_ = false;
  }
}

void FxWorld::Add(FxStepped* component) {
  if (component->world_ != nullptr) {
    return;
  }
  component->world_ = this;
  component->index_ = stepped_.size();
  stepped_.push_back(component);
  ++steppedCount_;
}

// Swap-and-pop outside a step keeps removal cheap for pools of thousands of effects.
void FxWorld::Remove(FxStepped* component) {
  const std::size_t index = component->index_;
  component->world_ = nullptr;
  --steppedCount_;
  if (stepping_) {
    // Swapping here could move a component into a slot the step has already passed, so the slot is
    // blanked and Step closes the gaps afterwards.
    stepped_[index] = nullptr;
    holes_ = true;
    return;
  }
  // Removing B from A B C D gives A D C, with D's index rewritten; the last entry just overwrites
  // itself.
  stepped_[index] = stepped_.back();
  stepped_[index]->index_ = index;
  stepped_.pop_back();
}

void FxWorld::AddRenderer(Renderer* renderer) {
  if (renderer->world_ != nullptr) {
    return;
  }
  renderer->world_ = this;
  renderer->index_ = renderers_.size();
  renderers_.push_back(renderer);
}

void FxWorld::RemoveRenderer(Renderer* renderer) {
  const std::size_t index = renderer->index_;
  renderer->world_ = nullptr;
  // There are no holes in this list: it changes at once, so a loop over enabledRenderers() must
  // not disable renderers as it goes.
  renderers_[index] = renderers_.back();
  renderers_[index]->index_ = index;
  renderers_.pop_back();
}

}  // namespace qorvale::platform
