/*
 * Materials hold colours by property name, and renderers hold lists of materials that start out
 * shared and are swapped for private clones when a copying accessor asks for them. In Renderer,
 * materials_ and instanced_ run in parallel: the setters rewrite both, and a true flag marks a
 * slot that already holds a clone. Enabling hands the renderer to its engine's FxWorld, and
 * disabling or destroying it takes it out again. World bounds are worked out afresh from the
 * transform on each call.
 */
#include "platform/fx/Renderers.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"
#include "platform/fx/FxWorld.h"

namespace qorvale::platform {

Material::Material(std::string name, std::string shader)
    : Object(std::move(name)), shader_(std::move(shader)) {
  // HasProperty is therefore true for the main colour from the start.
  colors_.emplace(kMainColor, Color::white());
}

std::shared_ptr<Material> Material::Clone(std::string name) const {
  auto copy = std::make_shared<Material>(std::move(name), shader_);
  copy->renderQueue_ = renderQueue_;
  // Replaces the white set by the constructor, so a changed main colour carries over; later edits
  // to either material do not reach the other.
  copy->colors_ = colors_;
  return copy;
}

Color Material::GetColor(std::string_view property) const {
  const auto found = colors_.find(property);
  return found == colors_.end() ? Color::black() : found->second;
}

void Material::SetColor(std::string_view property, const Color& color) {
  // std::less<> lets the map search by string_view, so a string is built only for a new key.
  if (const auto found = colors_.find(property); found != colors_.end()) {
    found->second = color;
  } else {
    colors_.emplace(std::string(property), color);
  }
}

bool Material::HasProperty(std::string_view property) const {
  return colors_.find(property) != colors_.end();
}

Renderer::~Renderer() {
  if (world_ != nullptr) {
    world_->RemoveRenderer(this);
  }
}

void Renderer::OnEnable() {
  FxWorld::Of(engine()).AddRenderer(this);
}

void Renderer::OnDisable() {
  if (world_ != nullptr) {
    world_->RemoveRenderer(this);
  }
}

std::shared_ptr<Material> Renderer::sharedMaterial() const {
  return materials_.empty() ? nullptr : materials_.front();
}

void Renderer::set_sharedMaterial(std::shared_ptr<Material> material) {
  if (materials_.empty()) {
    materials_.push_back(std::move(material));
    instanced_.push_back(false);
  } else {
    materials_.front() = std::move(material);
    // Clearing the flag makes the next material() clone the new material instead of handing out
    // the shared one.
    instanced_.front() = false;
  }
}

void Renderer::set_sharedMaterials(std::vector<std::shared_ptr<Material>> materials) {
  materials_ = std::move(materials);
  instanced_.assign(materials_.size(), false);
}

std::shared_ptr<Material> Renderer::material() {
  if (materials_.empty() || materials_.front() == nullptr) {
    return nullptr;
  }
  // The first call on "Rock" stores a clone named "Rock (Instance)"; later calls return that same
  // clone.
  if (!instanced_.front()) {
    materials_.front() = materials_.front()->Clone(materials_.front()->name() + " (Instance)");
    instanced_.front() = true;
  }
  return materials_.front();
}

const std::vector<std::shared_ptr<Material>>& Renderer::materials() {
  for (std::size_t i = 0; i < materials_.size(); ++i) {
    // Null slots stay null, and a slot already cloned by material() keeps its clone.
    if (materials_[i] != nullptr && !instanced_[i]) {
      materials_[i] = materials_[i]->Clone(materials_[i]->name() + " (Instance)");
      instanced_[i] = true;
    }
  }
  return materials_;
}

void Renderer::set_sortingLayerName(const std::string& name) {
  sortingLayerName_ = name.empty() ? "Default" : name;
  FxWorld::Of(engine()).sortingLayers().Define(sortingLayerName_);
}

int Renderer::sortingLayerID() const {
  return FxWorld::Of(engine()).sortingLayers().NameToID(sortingLayerName_);
}

Bounds Renderer::bounds() const {
  const Transform* t = transform();
  const Vector3 low = localBounds_.min();
  const Vector3 high = localBounds_.max();
  Vector3 min{INFINITY, INFINITY, INFINITY};
  Vector3 max{-INFINITY, -INFINITY, -INFINITY};
  // Each bit picks one axis: corner 5 (binary 101) takes high x, low y and high z. All eight are
  // needed because rotation can make any corner the extreme; a unit box turned 45 degrees about z
  // becomes about 1.41 wide in x and y.
  for (int corner = 0; corner < 8; ++corner) {
    const Vector3 local{(corner & 1) ? high.x : low.x, (corner & 2) ? high.y : low.y,
                        (corner & 4) ? high.z : low.z};
    const Vector3 world = t->TransformPoint(local);
    min = {std::min(min.x, world.x), std::min(min.y, world.y), std::min(min.z, world.z)};
    max = {std::max(max.x, world.x), std::max(max.y, world.y), std::max(max.z, world.z)};
  }
  return {(min + max) * 0.5f, max - min};
}

}  // namespace qorvale::platform
