/*
 * Converts between screen pixels and world space for orthographic and perspective cameras. The
 * conversions share one route: pixels map to -1 to 1, HalfExtent scales that to camera space, and
 * the transform's rotation and position lead to the world. WorldToScreenPoint runs it backwards.
 */
#include <algorithm>
#include <numbers>

#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"

namespace qorvale::platform {

namespace {

// At least 1 each way, so the divisions by the size stay defined.
Vector2 ScreenSize(const Screen& screen) {
  return {static_cast<float>(std::max(screen.width(), 1)),
          static_cast<float>(std::max(screen.height(), 1))};
}

}  // namespace

Vector2 Camera::HalfExtent() const {
  const Vector2 size = ScreenSize(engine().screen());
  const float halfHeight =
      orthographic ? orthographicSize : std::tan(fieldOfView * std::numbers::pi_v<float> / 360);
  return {halfHeight * size.x / size.y, halfHeight};
}

Ray Camera::ScreenPointToRay(const Vector3& screenPoint) const {
  const Vector2 size = ScreenSize(engine().screen());
  const Vector2 half = HalfExtent();
  // Normalised device coordinates, -1 to 1 across the screen.
  const float ndcX = 2 * screenPoint.x / size.x - 1;
  const float ndcY = 2 * screenPoint.y / size.y - 1;
  const Quaternion rotation = transform()->rotation();
  const Vector3 position = transform()->position();
  // Orthographic rays are parallel; only their start on the near plane varies.
  if (orthographic) {
    const Vector3 local{ndcX * half.x, ndcY * half.y, nearClipPlane};
    return Ray(position + rotation * local, rotation * Vector3::forward());
  }
  const Vector3 local{ndcX * half.x, ndcY * half.y, 1};
  // Scaling the point at depth 1 by nearClipPlane puts the origin on the near plane.
  return Ray(position + rotation * (local * nearClipPlane), rotation * local);
}

Vector3 Camera::WorldToScreenPoint(const Vector3& world) const {
  const Vector2 size = ScreenSize(engine().screen());
  const Vector2 half = HalfExtent();
  const Vector3 local = transform()->rotation().Inverse() * (world - transform()->position());
  // A point in the camera's own plane has no projection; it is taken at distance 1.
  const float depth = orthographic || local.z == 0 ? 1 : local.z;
  const float ndcX = local.x / (depth * half.x);
  const float ndcY = local.y / (depth * half.y);
  // Keeps the camera-space depth in z, which ScreenToWorldPoint needs to undo the projection.
  return {(ndcX + 1) * size.x / 2, (ndcY + 1) * size.y / 2, local.z};
}

Vector3 Camera::ScreenToWorldPoint(const Vector3& screenPoint) const {
  const Vector2 size = ScreenSize(engine().screen());
  const Vector2 half = HalfExtent();
  const float ndcX = 2 * screenPoint.x / size.x - 1;
  const float ndcY = 2 * screenPoint.y / size.y - 1;
  const float depth = orthographic ? 1 : screenPoint.z;
  const Vector3 local{ndcX * half.x * depth, ndcY * half.y * depth, screenPoint.z};
  return transform()->position() + transform()->rotation() * local;
}

}  // namespace qorvale::platform
