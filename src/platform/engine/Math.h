#pragma once

#include <cmath>
#include <string>

namespace qorvale::platform {

struct Vector4 {
  float x = 0, y = 0, z = 0, w = 0;
  constexpr bool operator==(const Vector4&) const = default;
};

struct Vector3 {
  float x = 0, y = 0, z = 0;

  static constexpr Vector3 zero() { return {0, 0, 0}; }
  static constexpr Vector3 one() { return {1, 1, 1}; }
  static constexpr Vector3 up() { return {0, 1, 0}; }
  static constexpr Vector3 right() { return {1, 0, 0}; }
  static constexpr Vector3 forward() { return {0, 0, 1}; }

  constexpr Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vector3 operator-() const { return {-x, -y, -z}; }
  constexpr Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
  // Component-wise product, used for scales.
  constexpr Vector3 Scaled(const Vector3& o) const { return {x * o.x, y * o.y, z * o.z}; }
  constexpr bool operator==(const Vector3&) const = default;
  float Magnitude() const { return std::sqrt(x * x + y * y + z * z); }
  constexpr float SqrMagnitude() const { return x * x + y * y + z * z; }
  // The zero vector stays zero.
  Vector3 Normalized() const {
    const float length = Magnitude();
    return length > 0 ? *this * (1 / length) : zero();
  }
  static constexpr float Dot(const Vector3& a, const Vector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
  }
  static constexpr Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  }
  // Unsigned angle in degrees, 0 to 180; 0 when either vector is zero.
  static float Angle(const Vector3& from, const Vector3& to);
};

struct Vector2 {
  float x = 0, y = 0;

  static constexpr Vector2 zero() { return {0, 0}; }
  static constexpr Vector2 one() { return {1, 1}; }

  constexpr Vector2 operator+(const Vector2& o) const { return {x + o.x, y + o.y}; }
  constexpr Vector2 operator-(const Vector2& o) const { return {x - o.x, y - o.y}; }
  constexpr Vector2 operator*(float s) const { return {x * s, y * s}; }
  constexpr Vector2 Scaled(const Vector2& o) const { return {x * o.x, y * o.y}; }
  constexpr bool operator==(const Vector2&) const = default;
};

// The engine's text form of a vector, one decimal per component: "(1.0, 2.5, -3.0)".
std::string ToString(const Vector3& v);

// A half line from `origin` along `direction` (normalised on construction).
struct Ray {
  Ray() = default;
  Ray(const Vector3& from, const Vector3& towards)
      : origin(from), direction(towards.Normalized()) {}
  Vector3 GetPoint(float distance) const { return origin + direction * distance; }

  Vector3 origin{};
  Vector3 direction{0, 0, 1};
};

// Unit quaternion (x, y, z, w); rotations compose as q1 * q2 = "q2 first, then q1".
struct Quaternion {
  float x = 0, y = 0, z = 0, w = 1;

  static constexpr Quaternion identity() { return {0, 0, 0, 1}; }
  // Rotation of `degrees` about the axis (need not be normalised).
  static Quaternion AngleAxis(float degrees, Vector3 axis);
  // Euler angles in degrees, applied z, then x, then y.
  static Quaternion Euler(float x, float y, float z);

  // Rotation whose +z looks along `forward` with +y as close to `up` as it can be; the
  // identity for a zero `forward`. Along `up` itself another axis stands in for it.
  static Quaternion LookRotation(const Vector3& forward, const Vector3& up = Vector3::up());
  // Along the shorter arc; t is clamped to 0..1.
  static Quaternion Slerp(const Quaternion& a, const Quaternion& b, float t);
  static constexpr float Dot(const Quaternion& a, const Quaternion& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  }
  // Angle in degrees between two rotations, 0 to 180.
  static float Angle(const Quaternion& a, const Quaternion& b);

  Quaternion operator*(const Quaternion& o) const;
  Vector3 operator*(const Vector3& v) const;
  Quaternion Inverse() const { return {-x, -y, -z, w}; }
  // Unit length; the identity when all four components are 0.
  Quaternion Normalized() const;
  // The angles Euler(x, y, z) takes, each in [0, 360). Near x = ±90 degrees z is 0 and y
  // takes the whole turn about the vertical.
  Vector3 eulerAngles() const;
  constexpr bool operator==(const Quaternion&) const = default;
};

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
  static constexpr Color white() { return {1, 1, 1, 1}; }
  static constexpr Color black() { return {0, 0, 0, 1}; }
  static constexpr Color clear() { return {0, 0, 0, 0}; }
  constexpr bool operator==(const Color&) const = default;
};

// Screen rectangle in pixels, origin at the top left.
struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  constexpr bool operator==(const Rect&) const = default;
};

}  // namespace qorvale::platform
