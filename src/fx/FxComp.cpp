/*
 * Runs one effect from spawning to removal. Awake collects the particle systems once, OnSpawned
 * prepares the effect for each use, and LateUpdate follows the parent and decides when it is over.
 * Both reasons for ending lead to EndFx, which passes the effect to FxManager.
 */
#include "fx/FxComp.h"

#include <cmath>

#include "core/SharedValues.h"
#include "fx/FxManager.h"
#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"
#include "platform/fx/CurveAnimation.h"

namespace qorvale {

namespace {

// Visits every component of type T on `object` and its active descendants.
template <class T, class F>
void ForEachActive(platform::SceneObject& object, F&& visit) {
  // The starting object is visited even when inactive; an inactive child is left out with its
  // whole subtree.
  for (const auto& component : object.components()) {
    if (auto* typed = dynamic_cast<T*>(component.get()); typed && !typed->destroyed()) {
      visit(*typed);
    }
  }
  for (platform::Transform* child : object.transform()->children()) {
    if (child->gameObject()->activeSelf()) {
      ForEachActive<T>(*child->gameObject(), visit);
    }
  }
}

}  // namespace

void FxComp::Awake() {
  ForEachActive<platform::ParticleSystem>(
      *gameObject(), [this](platform::ParticleSystem& ps) { ps_.push_back(&ps); });
}

void FxComp::SetParent(platform::Transform* parent) {
  parent_ = parent;
  bHasParent = parent != nullptr;
  if (parent != nullptr && useRotation) {
    transform()->set_rotation(parent->rotation() * transform()->rotation());
  }
}

void FxComp::Pause() {
  for (const auto& ps : ps_) {
    if (ps) {
      ps->Pause(true);
    }
  }
}

void FxComp::Resume() {
  for (const auto& ps : ps_) {
    if (ps) {
      ps->Play(true);
    }
  }
}

void FxComp::OnSpawned() {
  ForEachActive<platform::CurveAnimation>(*gameObject(),
                                          [](platform::CurveAnimation& curve) { curve.Reset(); });
  if (lifeTime > 0) {
    m_fAwakeTime = static_cast<float>(engine().time().time());
  }
  if (!useRotation) {
    transform()->set_localRotation(platform::Quaternion::identity());
  }
  for (const auto& ps : ps_) {
    if (ps) {
      ps->Simulate(0, false, true);
    }
  }
}

void FxComp::OnDespawned() {
  // Both must be cleared: with the flag still set, LateUpdate would take the empty reference for a
  // lost parent and end the effect on its next use.
  parent_ = nullptr;
  bHasParent = false;
}

void FxComp::LateUpdate() {
  platform::Transform* parent = parent_.Get();
  // A parent that is merely inactive in the hierarchy ends the effect too.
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
  // Tested before the sign, so 0.005 doesn't mean five milliseconds. An effect without particle
  // systems is over at its first step.
  if (std::fabs(lifeTime) < 0.01f) {
    return !ParticlesAlive();
  }
  if (lifeTime > 0) {
    // Spawned at 12 with a lifeTime of 3, the effect still lives at exactly 15 and ends on the
    // first step after it.
    return static_cast<float>(engine().time().time()) - m_fAwakeTime > lifeTime;
  }
  return false;
}

bool FxComp::ParticlesAlive() const {
  for (const auto& ps : ps_) {
    if (ps && ps->IsAlive(false)) {
      return true;
    }
  }
  return false;
}

void FxComp::EndFx() {
  // Without the main logic object the effect stays, and each later step that finds it over logs
  // the message again.
  if (!core::Shared().mainLogicObj) {
    engine().console().Log("测试场景不删除特效 " + gameObject()->name());
    return;
  }
  FxManager::RemoveFx(this);
}

}  // namespace qorvale
