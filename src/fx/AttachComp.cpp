/*
 * Puts an object on its target on every update, and at once when SetPosOffset or ForceUpdate is
 * called. Both routes end in Place, which sets position, then rotation, then scale, and does
 * nothing once the target is gone. The smoothing velocity and the last accepted height difference
 * carry over from one step to the next.
 */
#include "fx/AttachComp.h"

#include <cmath>

#include "fx/FxManager.h"
#include "platform/engine/Engine.h"

namespace qorvale {

using platform::Transform;
using platform::Vector3;

namespace {

// Moves closer than this (squared) are not worth a pose change.
constexpr float kMinSqrMove = 0.0001f;

// The limit is squared, so a move must exceed 0.01 units to be written.
void MoveIfApart(Transform& self, const Vector3& to) {
  if ((to - self.position()).SqrMagnitude() > kMinSqrMove) {
    self.set_position(to);
  }
}

}  // namespace

Vector3 SmoothDamp(const Vector3& current, const Vector3& target, Vector3& velocity,
                   float smoothTime, float deltaTime) {
  const float omega = 2 / smoothTime;
  const float x = omega * deltaTime;
  const float decay = 1 / (1 + x + 0.48f * x * x + 0.235f * x * x * x);
  const Vector3 change = current - target;
  const Vector3 temp = (velocity + change * omega) * deltaTime;
  velocity = (velocity - temp * omega) * decay;
  Vector3 result = target + (change + temp) * decay;
  // A positive product means the result lies beyond the target as seen from the start. Snapping
  // there and dropping the velocity keeps the next step from carrying on past it.
  if (Vector3::Dot(target - current, result - target) > 0) {
    result = target;
    velocity = Vector3::zero();
  }
  return result;
}

void AttachComp::SetPosOffset(bool use, const Vector3& offset, Transform* subTarget) {
  if (!attachTarget) {
    return;
  }
  useOffset = use;
  posOffset = offset;
  subAttachTarget = subTarget;
  lastSubAttachDelta = kTakeOverDelta;
  Place();
}

void AttachComp::ForceUpdate() {
  if (!attachTarget) {
    return;
  }
  lastSubAttachDelta = kTakeOverDelta;
  Place();
}

void AttachComp::Update() {
  Place();
}

void AttachComp::Place() {
  const Transform* target = attachTarget.Get();
  if (target == nullptr) {
    return;
  }
  Transform& self = *transform();
  if (usePosition) {
    PlacePosition(self, *target);
  }
  PlaceRotation(self, *target);
  if (useScale) {
    self.set_localScale(target->localScale());
  }
}

void AttachComp::PlacePosition(Transform& self, const Transform& target) {
  if (!useOffset) {
    MoveIfApart(self, target.position());
    return;
  }
  const Vector3 desired = OffsetPosition(target);
  if (smoothMove) {
    const auto dt = static_cast<float>(engine().time().deltaTime());
    self.set_position(SmoothDamp(self.position(), desired, moveSpeed, kSmoothTime, dt));
  } else {
    MoveIfApart(self, desired);
  }
}

Vector3 AttachComp::OffsetPosition(const Transform& target) {
  Vector3 desired =
      target.position() + (relativeOffset ? target.rotation() * posOffset : posOffset);
  if (const Transform* sub = subAttachTarget.Get()) {
    float h = sub->position().y - target.position().y;
    // With 1.8 stored, a difference of 2.2 still counts as 1.8, while 2.4 replaces it. Small
    // bobbing of the sub-target therefore doesn't shake the object.
    if (std::fabs(lastSubAttachDelta - h) > kSubTargetTolerance) {
      lastSubAttachDelta = h;
    } else {
      h = lastSubAttachDelta;
    }
    desired.y += h;
  }
  return desired;
}

void AttachComp::PlaceRotation(Transform& self, const Transform& target) const {
  // A billboard ignores useRotation, and keeps its rotation when there is no camera. It faces
  // along the camera's forward axis, not towards the camera's position, so the position set just
  // before only serves as the starting point.
  if (isBillboard) {
    const auto& mainCam = FxManager::hooks().mainCam;
    if (const platform::Camera* camera = mainCam ? mainCam() : nullptr) {
      const platform::Quaternion r = camera->transform()->rotation();
      self.LookAt(self.position() + r * Vector3::forward(), r * Vector3::up());
    }
  } else if (useRotation) {
    self.set_rotation(target.rotation());
  }
}

}  // namespace qorvale
