#pragma once

// Conversions between our vectors and Bullet's, and the ray clipping that keeps Bullet's
// float hit fractions precise on long or endless rays. Private to this folder.

#include <btBulletCollisionCommon.h>

#include <optional>
#include <utility>

#include "platform/engine/Math.h"

namespace qorvale::platform::bullet {

inline btVector3 ToBt(const Vector3& v) {
  return {v.x, v.y, v.z};
}
inline Vector3 FromBt(const btVector3& v) {
  return {v.x(), v.y(), v.z()};
}
inline btQuaternion ToBt(const Quaternion& q) {
  return {q.x, q.y, q.z, q.w};
}

// The part [t0, t1] of the ray's first maxDistance units that lies inside the box, grown a
// little so that faces on the box's sides are still met; none when the ray misses the box.
std::optional<std::pair<float, float>> Clip(const Ray& ray, float maxDistance, const btVector3& min,
                                            const btVector3& max);

}  // namespace qorvale::platform::bullet
