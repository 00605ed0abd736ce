/*
 * Flies an effect to a transform or a fixed point and hands it back to FxManager afterwards. Init
 * or InitEx starts a flight, and Update moves the effect until it arrives, runs out of time or
 * loses its target. All three outcomes go through EndFlight, which notifies the scripts, spawns
 * the explosion and either removes the effect or starts the stay that Update counts down.
 */
#include "fx/FollowEffectComp.h"

#include "fx/FxComp.h"
#include "fx/FxManager.h"
#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"

namespace qorvale {

using platform::Vector3;

namespace {

// From `current` towards `target` by at most `maxStep`, never past it.
Vector3 MoveTowards(const Vector3& current, const Vector3& target, float maxStep) {
  const Vector3 towards = target - current;
  const float distance = towards.Magnitude();
  // The zero test matters when maxStep is negative: without it, a distance of 0 would reach the
  // division below.
  if (distance <= maxStep || distance == 0) {
    return target;
  }
  return current + towards * (maxStep / distance);
}

}  // namespace

void FollowEffectComp::Init(platform::Transform* sTarget, float fSpeed, float fMinDistance,
                            float fMaxLifeTime) {
  m_nMode = 0;
  m_target = sTarget;
  BeginFlight(fSpeed, fMinDistance, fMaxLifeTime);
}

void FollowEffectComp::InitEx(float x, float y, float z, float fSpeed, float fMinDistance,
                              float fMaxLifeTime) {
  m_nMode = 1;
  m_targetPos = {x, y, z};
  BeginFlight(fSpeed, fMinDistance, fMaxLifeTime);
}

// Sets every per-flight value afresh, so nothing from an earlier flight of the same component
// leaks into this one.
void FollowEffectComp::BeginFlight(float fSpeed, float fMinDistance, float fMaxLifeTime) {
  speed = fSpeed;
  minDistance = fMinDistance;
  maxLifeTime = fMaxLifeTime;
  endStayTime = 0;
  autoRotate = true;
  isHighPriority = false;
  explodeEffectName.clear();
  strParam.clear();
  intParam = 0;
  m_beginTime = m_lastTime = Now();
  m_endingTime = 0;
  m_active = true;
  m_isEnding = false;
}

float FollowEffectComp::Now() const {
  return static_cast<float>(engine().time().time());
}

void FollowEffectComp::Update() {
  if (!m_active) {
    return;
  }
  if (m_isEnding) {
    m_endingTime += static_cast<float>(engine().time().deltaTime());
    if (m_endingTime >= endStayTime) {
      RemoveEffect();
    }
    return;
  }
  platform::Transform* target = m_target.Get();
  // Only mode 0 needs a live target; m_target may be empty or left over in mode 1, where it isn't
  // read.
  if (m_nMode == 0 && target == nullptr) {
    EndFlight();
    return;
  }
  const float now = Now();
  if (now > m_beginTime + maxLifeTime) {
    EndFlight();
    return;
  }
  // Time is counted from the previous step, so the first step covers whatever passed since Init.
  const float dt = now - m_lastTime;
  m_lastTime = now;
  Vector3 point = m_nMode == 0 ? target->position() : m_targetPos;
  point.y += yOffset;
  platform::Transform* self = transform();
  const Vector3 before = self->position();
  self->set_position(MoveTowards(before, point, speed * dt));
  if (autoRotate) {
    self->LookAt(point);
  }
  // Measured from the position before this move. With minDistance 0, a step that lands on a
  // resting target ends the flight only on the next update, when the distance is 0.
  if ((point - before).SqrMagnitude() <= minDistance * minDistance) {
    EndFlight();
  }
}

void FollowEffectComp::EndFlight() {
  // Strings shorter than two characters count as unset, here and for the explosion name.
  if (strParam.size() >= 2) {
    const auto& lookup = FxManager::hooks().getLuaFunction;
    if (lua::FunctionRef notice =
            lookup ? lookup("AIModule.OnFollowEffectExplode") : lua::FunctionRef{}) {
      notice.Call(strParam, intParam);
    }
  }
  if (explodeEffectName.size() >= 2) {
    platform::Transform* self = transform();
    // CreateFx may yield nothing, in which case the flight ends without an explosion.
    if (FxComp* explosion =
            FxManager::CreateFx(explodeEffectName, 0, self->position(), 0, nullptr, std::nullopt)) {
      explosion->transform()->set_position(self->position());
      explosion->transform()->set_rotation(self->rotation());
    }
  }
  if (endStayTime <= 0) {
    RemoveEffect();
  } else {
    m_isEnding = true;
    m_endingTime = 0;
  }
}

// Clearing m_active makes later updates return at once until the next Init or InitEx. The state is
// wiped before RemoveFx, which takes the object out of this component's hands.
void FollowEffectComp::RemoveEffect() {
  speed = minDistance = maxLifeTime = 0;
  autoRotate = isHighPriority = false;
  m_target = nullptr;
  m_targetPos = Vector3::zero();
  explodeEffectName.clear();
  strParam.clear();
  intParam = 0;
  m_beginTime = m_lastTime = 0;
  m_active = m_isEnding = false;
  FxManager::RemoveFx(gameObject());
}

}  // namespace qorvale
