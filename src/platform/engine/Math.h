#pragma once

#include <cmath>
#include <string>

namespace qorvale::platform {

struct Vector3 {
  float x = 0, y = 0, z = 0;

  static constexpr Vector3 zero() { return {0, 0, 0}; }
  static constexpr Vector3 one() { return {1, 1, 1}; }

  constexpr Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
  // Component-wise product, used for scales.
  constexpr Vector3 Scaled(const Vector3& o) const { return {x * o.x, y * o.y, z * o.z}; }
  constexpr bool operator==(const Vector3&) const = default;
  float Magnitude() const { return std::sqrt(x * x + y * y + z * z); }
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

  Quaternion operator*(const Quaternion& o) const;
  Vector3 operator*(const Vector3& v) const;
  Quaternion Inverse() const { return {-x, -y, -z, w}; }
  constexpr bool operator==(const Quaternion&) const = default;
};

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
  constexpr bool operator==(const Color&) const = default;
};

// Screen rectangle in pixels, origin at the top left.
struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  constexpr bool operator==(const Rect&) const = default;
};

}  // namespace qorvale::platform
