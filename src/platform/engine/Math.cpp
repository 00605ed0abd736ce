/*
 * Implements the vector and quaternion operations too long for the header. Angles go in and come
 * out in degrees and are converted to radians around the trigonometric calls. Quaternions are
 * taken to be of unit length, so LookRotation and Slerp normalise their results to keep rounding
 * errors from building up.
 */
#include "platform/engine/Math.h"

#include <fmt/format.h>

#include <algorithm>
#include <numbers>

namespace qorvale::platform {

std::string ToString(const Vector3& v) {
  return fmt::format("({:.1f}, {:.1f}, {:.1f})", v.x, v.y, v.z);
}

namespace {

constexpr float kDegrees = 180.0f / std::numbers::pi_v<float>;

// Degrees in [0, 360).
float Wrapped(float degrees) {
  // fmod keeps the sign of its input: -90 stays -90 and becomes 270 below.
  float wrapped = std::fmod(degrees, 360.0f);
  if (wrapped < 0) {
    wrapped += 360.0f;
  }
  // A tiny negative angle such as -0.000001 rounds to exactly 360 when 360 is added, which would
  // fall outside the range.
  return wrapped >= 360.0f ? 0.0f : wrapped;
}

}  // namespace

float Vector3::Angle(const Vector3& from, const Vector3& to) {
  // The root of the product of squared lengths is the product of the lengths, at the cost of one
  // root instead of two.
  const float lengths = std::sqrt(from.SqrMagnitude() * to.SqrMagnitude());
  if (lengths < 1e-15f) {
    return 0;
  }
  // Rounding can push the cosine of parallel vectors just past 1, where acos gives NaN.
  return std::acos(std::clamp(Dot(from, to) / lengths, -1.0f, 1.0f)) * kDegrees;
}

Quaternion Quaternion::AngleAxis(float degrees, Vector3 axis) {
  const float length = axis.Magnitude();
  if (length == 0) {
    return identity();
  }
  const float half = degrees * std::numbers::pi_v<float> / 360.0f;
  // A quaternion holds the half angle, so 90 degrees uses the sine and cosine of 45. Dividing by
  // the length here normalises the axis.
  const float s = std::sin(half) / length;
  return {axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
}

Quaternion Quaternion::Euler(float x, float y, float z) {
  return AngleAxis(y, {0, 1, 0}) * AngleAxis(x, {1, 0, 0}) * AngleAxis(z, {0, 0, 1});
}

Quaternion Quaternion::Normalized() const {
  const float length = std::sqrt(Dot(*this, *this));
  if (length == 0) {
    return identity();
  }
  return {x / length, y / length, z / length, w / length};
}

Vector3 Quaternion::eulerAngles() const {
  // Inverse of Euler's y * x * z order, from the rotation matrix's entries; in double, and
  // x by atan2, since asin loses the angle near the poles.
  const double qx = x, qy = y, qz = z, qw = w;
  const double sinX = 2 * (qw * qx - qy * qz);
  const double m02 = 2 * (qx * qz + qw * qy);
  const double m22 = 1 - 2 * (qx * qx + qy * qy);
  const double cosX = std::sqrt(m02 * m02 + m22 * m22);
  const double ex = std::atan2(sinX, cosX);
  double ey = 0;
  double ez = 0;
  // cosX is the size of the cosine of the x angle. Near the poles m02 and m22 both shrink towards
  // 0 and no longer fix y, so the other branch reads y from different matrix entries and leaves z
  // at 0.
  if (cosX > 1e-6) {
    ey = std::atan2(m02, m22);
    ez = std::atan2(2 * (qx * qy + qw * qz), 1 - 2 * (qx * qx + qz * qz));
  } else {
    ey = std::atan2(2 * (qw * qy - qx * qz), 1 - 2 * (qy * qy + qz * qz));
  }
  const auto degrees = [](double radians) {
    return Wrapped(static_cast<float>(radians * 180 / std::numbers::pi));
  };
  return {degrees(ex), degrees(ey), degrees(ez)};
}

Quaternion Quaternion::LookRotation(const Vector3& forward, const Vector3& up) {
  const Vector3 f = forward.Normalized();
  if (f == Vector3::zero()) {
    return identity();
  }
  Vector3 r = Vector3::Cross(up, f).Normalized();
  if (r == Vector3::zero()) {
    // Looking along `up`: any other axis serves as up.
    const Vector3 other = std::abs(f.x) < 0.9f ? Vector3::right() : Vector3::forward();
    r = Vector3::Cross(other, f).Normalized();
  }
  const Vector3 u = Vector3::Cross(f, r);
  // Rotation matrix with columns r, u, f, to a quaternion.
  const float trace = r.x + u.y + f.z;
  Quaternion q;
  // Each branch divides by four times the component it takes from the diagonal, choosing one that
  // is not close to 0. The identity has trace 3, so s is 4 and w is 1. A half turn about y has
  // trace -1 and takes the u.y branch, where s is 4 and y is 1.
  if (trace > 0) {
    const float s = std::sqrt(trace + 1) * 2;
    q = {(u.z - f.y) / s, (f.x - r.z) / s, (r.y - u.x) / s, s / 4};
  } else if (r.x > u.y && r.x > f.z) {
    const float s = std::sqrt(1 + r.x - u.y - f.z) * 2;
    q = {s / 4, (u.x + r.y) / s, (f.x + r.z) / s, (u.z - f.y) / s};
  } else if (u.y > f.z) {
    const float s = std::sqrt(1 + u.y - r.x - f.z) * 2;
    q = {(u.x + r.y) / s, s / 4, (f.y + u.z) / s, (f.x - r.z) / s};
  } else {
    const float s = std::sqrt(1 + f.z - r.x - u.y) * 2;
    q = {(f.x + r.z) / s, (f.y + u.z) / s, s / 4, (r.y - u.x) / s};
  }
  return q.Normalized();
}

Quaternion Quaternion::Slerp(const Quaternion& a, const Quaternion& b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  float cosine = Dot(a, b);
  Quaternion end = b;
  // A quaternion and its negative are the same rotation. Negating the end when the dot product is
  // negative makes the blend take the shorter arc.
  if (cosine < 0) {
    cosine = -cosine;
    end = {-b.x, -b.y, -b.z, -b.w};
  }
  float wa = 1 - t;
  float wb = t;
  // For nearly equal rotations the sine comes close to 0, so the plain linear weights stay in use
  // and the final normalising restores the length.
  if (cosine < 0.9995f) {
    const float angle = std::acos(cosine);
    const float sine = std::sin(angle);
    wa = std::sin((1 - t) * angle) / sine;
    wb = std::sin(t * angle) / sine;
  }
  return Quaternion{a.x * wa + end.x * wb, a.y * wa + end.y * wb, a.z * wa + end.z * wb,
                    a.w * wa + end.w * wb}
      .Normalized();
}

float Quaternion::Angle(const Quaternion& a, const Quaternion& b) {
  const float dot = std::min(std::abs(Dot(a, b)), 1.0f);
  // Below about 0.16 degrees the result is 0, which hides rounding noise between equal rotations.
  return dot > 0.999999f ? 0 : 2 * std::acos(dot) * kDegrees;
}

Quaternion Quaternion::operator*(const Quaternion& o) const {
  return {w * o.x + x * o.w + y * o.z - z * o.y, w * o.y - x * o.z + y * o.w + z * o.x,
          w * o.z + x * o.y - y * o.x + z * o.w, w * o.w - x * o.x - y * o.y - z * o.z};
}

Vector3 Quaternion::operator*(const Vector3& v) const {
  // v' = q v q^-1, expanded.
  const Vector3 u{x, y, z};
  // With t = 2(u × v) the result is v + w t + u × t, which holds only for a unit quaternion. A 90
  // degree turn about y takes (0, 0, 1) to (1, 0, 0).
  const Vector3 t{2 * (u.y * v.z - u.z * v.y), 2 * (u.z * v.x - u.x * v.z),
                  2 * (u.x * v.y - u.y * v.x)};
  const Vector3 cross{u.y * t.z - u.z * t.y, u.z * t.x - u.x * t.z, u.x * t.y - u.y * t.x};
  return v + t * w + cross;
}

}  // namespace qorvale::platform
