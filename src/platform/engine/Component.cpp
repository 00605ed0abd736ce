/*
 * Connects a component to its owner and engine. State changes and tasks are forwarded to the
 * engine, and the default per-frame methods take the component out of their pass.
 */
#include "platform/engine/Component.h"

#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"

namespace qorvale::platform {

Transform* Component::transform() const {
  return owner_ != nullptr ? owner_->transform() : nullptr;
}

bool Component::isActiveAndEnabled() const {
  return enabled_ && !destroyed() && owner_ != nullptr && owner_->activeInHierarchy();
}

void Component::set_enabled(bool enabled) {
  // Setting the same value again must not activate or deactivate twice.
  if (enabled_ == enabled) {
    return;
  }
  enabled_ = enabled;
  // Under an inactive object only the flag changes; isActiveAndEnabled reads it later.
  if (owner_ == nullptr || !owner_->activeInHierarchy()) {
    return;
  }
  if (enabled) {
    engine_->ActivateComponent(this);
  } else {
    engine_->DeactivateComponent(this);
  }
}

void Component::Update() {
  engine_->LeavePass(this, kUpdateBit);
}

void Component::LateUpdate() {
  engine_->LeavePass(this, kLateUpdateBit);
}

void Component::OnGUI() {
  engine_->LeavePass(this, kGuiBit);
}

void Component::StartTask(std::unique_ptr<FrameTask> task) {
  engine_->StartTask(this, std::move(task));
}

void Component::StopAllTasks() {
  engine_->StopTasks(this);
}

}  // namespace qorvale::platform
