/*
 * Keeps an object's components and its active state in step with the engine. Attach ties a
 * component to its owner before registering it. SetActive compares the effective state before and
 * after the change, and only a real difference is passed on to the components and down the child
 * transforms.
 */
#include "platform/engine/SceneObject.h"

#include <stdexcept>
#include <string>

#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"

namespace qorvale::platform {

SceneObject::SceneObject(Engine& engine, std::string name)
    : Object(std::move(name)), engine_(&engine) {}

SceneObject::~SceneObject() = default;

bool SceneObject::activeInHierarchy() const {
  if (!activeSelf_ || destroyed()) {
    return false;
  }
  const Transform* parent = transform_ != nullptr ? transform_->parent() : nullptr;
  // Recurses up to the root, so one inactive ancestor is enough to make the object inactive.
  return parent == nullptr || parent->gameObject()->activeInHierarchy();
}

void SceneObject::set_layer(int layer) {
  if (layer < 0 || layer > 31) {
    throw std::out_of_range("layer " + std::to_string(layer) + " of '" + name() +
                            "' is outside 0 to 31");
  }
  layer_ = layer;
}

void SceneObject::Attach(std::shared_ptr<Component> component) {
  component->owner_ = this;
  component->engine_ = engine_;
  // The first Transform attached becomes the object's transform; later ones do not replace it.
  if (transform_ == nullptr) {
    transform_ = dynamic_cast<Transform*>(component.get());
  }
  Component* raw = component.get();
  components_.push_back(std::move(component));
  engine_->RegisterComponent(raw);
}

void SceneObject::SetActive(bool active) {
  if (activeSelf_ == active) {
    return;
  }
  // Under an inactive parent both readings are false, so only the flag changes and no component is
  // told.
  const bool wasActive = activeInHierarchy();
  activeSelf_ = active;
  const bool nowActive = activeInHierarchy();
  if (wasActive != nowActive) {
    OnHierarchyActiveChanged(nowActive);
  }
}

void SceneObject::OnHierarchyActiveChanged(bool nowActive) {
  const auto components = components_;
  for (const auto& component : components) {
    if (nowActive) {
      engine_->ActivateComponent(component.get());
    } else {
      engine_->DeactivateComponent(component.get());
      engine_->StopTasks(component.get());
    }
  }
  for (Transform* child : transform_->children()) {
    // A child switched off itself was inactive before and stays so, and its whole subtree is
    // skipped with it.
    if (child->gameObject()->activeSelf()) {
      child->gameObject()->OnHierarchyActiveChanged(nowActive);
    }
  }
}

}  // namespace qorvale::platform
