/*
 * Tracks one current state per controller layer, as a pointer to the state and a normalized time.
 * Rebind fills layers_ with the default states, Play replaces a single entry, Advance moves the
 * times on, and the info getters read them. Entries match the controller's layers index for index,
 * so a new controller has to be followed by a rebind.
 */
#include "platform/fx/Animator.h"

#include <utility>

#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"

namespace qorvale::platform {

void Animator::set_runtimeAnimatorController(
    std::shared_ptr<const RuntimeAnimatorController> controller) {
  controller_ = std::move(controller);
  // The old entries point at states of the previous controller, so they are replaced at once.
  Rebind();
}

void Animator::Rebind() {
  layers_.clear();
  if (controller_ != nullptr) {
    for (const AnimatorControllerLayer& layer : controller_->layers()) {
      // defaultState is used unchecked and must be a valid index into the layer's states.
      layers_.push_back({&layer.states[layer.defaultState], 0});
    }
  }
  bound_ = true;
}

// Layer -1 searches the layers in order and starts the state on the first that has it; the others
// play on. A call that cannot be met logs a warning and leaves playback as it was.
void Animator::Play(const std::string& stateName, int layer, float normalizedTime) {
  const std::string who = "Animator.Play '" + stateName + "' on " + gameObject()->name() + ": ";
  if (!isActiveAndEnabled()) {
    engine().console().LogWarning(who + "the animator is not active");
    return;
  }
  if (controller_ == nullptr) {
    engine().console().LogWarning(who + "the animator has no controller");
    return;
  }
  const auto& layers = controller_->layers();
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (layer != -1 && static_cast<int>(i) != layer) {
      continue;
    }
    if (const AnimatorState* state = layers[i].FindState(stateName)) {
      layers_[i] = {state, normalizedTime};
      return;
    }
  }
  engine().console().LogWarning(who + "no such state on layer " + std::to_string(layer));
}

bool Animator::HasState(int layer, std::string_view stateName) const {
  return controller_ != nullptr && layer >= 0 &&
         layer < static_cast<int>(controller_->layers().size()) &&
         controller_->layers()[static_cast<std::size_t>(layer)].FindState(stateName) != nullptr;
}

int Animator::layerCount() const {
  return controller_ == nullptr ? 0 : static_cast<int>(controller_->layers().size());
}

std::string Animator::GetLayerName(int layer) const {
  // A non-null Layer also means there is a controller, since Rebind leaves layers_ empty without
  // one.
  return Layer(layer) == nullptr ? std::string()
                                 : controller_->layers()[static_cast<std::size_t>(layer)].name;
}

const Animator::LayerState* Animator::Layer(int layer) const {
  if (layer < 0 || layer >= static_cast<int>(layers_.size())) {
    return nullptr;
  }
  return &layers_[static_cast<std::size_t>(layer)];
}

AnimatorStateInfo Animator::GetCurrentAnimatorStateInfo(int layer) const {
  const LayerState* current = Layer(layer);
  if (current == nullptr) {
    return {};
  }
  const AnimatorState& state = *current->state;
  return {state.name, static_cast<float>(current->normalizedTime), state.clip->length(),
          state.speed, state.clip->isLooping()};
}

std::vector<AnimatorClipInfo> Animator::GetCurrentAnimatorClipInfo(int layer) const {
  const LayerState* current = Layer(layer);
  if (current == nullptr) {
    return {};
  }
  return {{current->state->clip, 1}};
}

void Animator::OnEnable() {
  FxStepped::OnEnable();
  // Enabling starts over from the default states unless they are to be kept. Even then, an
  // animator that was never bound needs its first bind here.
  if (!keepAnimatorStateOnDisable || !bound_) {
    Rebind();
  }
}

void Animator::Advance(double deltaTime) {
  for (LayerState& layer : layers_) {
    const float length = layer.state->clip->length();
    // Half a second at speed_ 2 and state speed 1 in a clip of length 4 adds 0.25. The time is not
    // wrapped or clamped, so it can pass 1.
    const double seconds = deltaTime * speed_ * layer.state->speed;
    // A clip without length is over as soon as it starts.
    layer.normalizedTime = length > 0 ? layer.normalizedTime + seconds / length : 1;
  }
}

}  // namespace qorvale::platform
