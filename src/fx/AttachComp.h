#pragma once

#include "platform/engine/Component.h"
#include "platform/engine/Math.h"
#include "platform/engine/Object.h"
#include "platform/engine/Transform.h"

namespace qorvale {

// Keeps its object on `attachTarget` every frame: the position with an optional fixed or
// rotated offset and a height correction from a second object, optionally smoothed; the
// target's rotation or a face towards the main camera; the target's scale.
class AttachComp : public platform::Component {
 public:
  // The smoothing time of smoothMove, in seconds.
  static constexpr float kSmoothTime = 0.3f;
  // Height differences of the sub-target that change by no more than this are ignored.
  static constexpr float kSubTargetTolerance = 0.5f;
  // lastSubAttachDelta that makes the next step take over the current height difference.
  static constexpr float kTakeOverDelta = 1000;

  platform::Ref<platform::Transform> attachTarget;
  bool usePosition = true;
  bool useRotation = false;
  bool useScale = false;
  bool smoothMove = false;
  platform::Vector3 moveSpeed{};  // the smoothing's velocity
  bool useOffset = false;
  bool relativeOffset = false;
  platform::Vector3 posOffset{};
  platform::Ref<platform::Transform> subAttachTarget;
  float lastSubAttachDelta = 0;
  bool isBillboard = false;

  void SetPosOffset(bool use, const platform::Vector3& offset, platform::Transform* subTarget);
  void ForceUpdate();

  const char* TypeName() const override { return "AttachComp"; }

 protected:
  void Update() override;

 private:
  void Place();
  void PlacePosition(platform::Transform& self, const platform::Transform& target);
  platform::Vector3 OffsetPosition(const platform::Transform& target);
  void PlaceRotation(platform::Transform& self, const platform::Transform& target) const;
};

// The critically damped step from `current` towards `target` over `smoothTime` seconds,
// carrying `velocity` from one step to the next; it never passes the target.
platform::Vector3 SmoothDamp(const platform::Vector3& current, const platform::Vector3& target,
                             platform::Vector3& velocity, float smoothTime, float deltaTime);

}  // namespace qorvale
