#include "fx/FxComp.h"

#include <cmath>

#include "core/SharedValues.h"
#include "fx/FxManager.h"
#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"

namespace qorvale {

void FxComp::SetParent(platform::Transform* parent) {
  parent_ = parent;
  bHasParent = parent != nullptr;
  if (parent != nullptr && useRotation) {
    transform()->set_rotation(parent->rotation() * transform()->rotation());
  }
}

void FxComp::Pause() {}

void FxComp::Resume() {}

void FxComp::OnSpawned() {
  if (lifeTime > 0) {
    m_fAwakeTime = static_cast<float>(engine().time().time());
  }
  if (!useRotation) {
    transform()->set_localRotation(platform::Quaternion::identity());
  }
}

void FxComp::OnDespawned() {
  parent_ = nullptr;
  bHasParent = false;
}

void FxComp::LateUpdate() {
  platform::Transform* parent = parent_.Get();
  if (bHasParent && (parent == nullptr || !parent->gameObject()->activeInHierarchy())) {
    EndFx();
    return;
  }
  if (parent != nullptr) {
    transform()->set_position(parent->position() + platform::Vector3{0, offsetY_, 0});
    if (useRotation) {
      transform()->set_rotation(parent->rotation());
    }
  }
  if (LifetimeOver()) {
    EndFx();
  }
}

bool FxComp::LifetimeOver() const {
  if (std::fabs(lifeTime) < 0.01f) {
    return true;
  }
  if (lifeTime > 0) {
    return static_cast<float>(engine().time().time()) - m_fAwakeTime > lifeTime;
  }
  return false;
}

void FxComp::EndFx() {
  if (!core::Shared().mainLogicObj) {
    engine().console().Log("测试场景不删除特效 " + gameObject()->name());
    return;
  }
  FxManager::RemoveFx(this);
}

}  // namespace qorvale
