/*
 * Applies the input axes and keys to the transform once per frame, scaled by the frame's time so
 * that the pace does not depend on the frame rate.
 */
#include "components/Move.h"

#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"

namespace qorvale {

namespace {
constexpr float kTurnDegreesPerSpeed = 10;
constexpr float kLiftPerSpeed = 0.3f;
constexpr float kWalkSpeed = 5;
constexpr float kRunSpeed = 10;
}  // namespace

void Move::Update() {
  using platform::KeyCode;
  using platform::Transform;
  using platform::Vector3;
  const platform::Input& input = engine().input();
  const auto dt = static_cast<float>(engine().time().deltaTime());
  Transform& t = *transform();

  t.Translate(Vector3::forward() * (input.GetAxis("Vertical") * dt * MoveSpeed),
              Transform::Space::Self);
  // At speed 5 and full axis this turns 5 * 10 = 50 degrees per second; the lift below comes to
  // 0.3 * 5 = 1.5 units per second.
  t.Rotate(Vector3::up() * (input.GetAxis("Horizontal") * dt * MoveSpeed * kTurnDegreesPerSpeed),
           Transform::Space::Self);
  const Vector3 lift = Vector3::up() * (kLiftPerSpeed * dt * MoveSpeed);
  if (input.GetKey(KeyCode::Space)) {
    t.Translate(lift, Transform::Space::World);
  }
  if (input.GetKey(KeyCode::LeftAlt)) {
    t.Translate(-lift, Transform::Space::World);
  }
  // Set last, so this frame still moved at the previous speed. It overwrites MoveSpeed on each
  // update, so a value from a template lasts for the first update only.
  MoveSpeed = input.GetKey(KeyCode::LeftShift) ? kRunSpeed : kWalkSpeed;
}

}  // namespace qorvale
