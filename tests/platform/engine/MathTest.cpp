/*
 * Checks the vector and quaternion functions against angles that can be worked out by hand.
 * Results are compared with a tolerance, and rotations through their dot product, because two
 * quaternions of opposite sign describe the same rotation. Zero vectors, a zero quaternion, the
 * gimbal pole and interpolation factors outside 0 to 1 have their fixed results tested too.
 */
#include <gtest/gtest.h>

#include "platform/engine/Math.h"

namespace qorvale::platform {
namespace {

void ExpectNear(const Vector3& actual, const Vector3& expected, float tolerance = 1e-4f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// The same rotation, whichever sign the quaternion has.
void ExpectSameRotation(const Quaternion& a, const Quaternion& b) {
  // For unit quaternions the dot product is the cosine of half the angle between the rotations, so
  // 1 or -1 means equal. The tolerance of 1e-4 lets through a difference of about 1.6 degrees.
  EXPECT_NEAR(std::abs(Quaternion::Dot(a, b)), 1, 1e-4) << a.x << " " << a.y << " " << a.z;
}

TEST(MathTest, VectorAnglesAndZeroVectors) {
  struct Case {
    Vector3 from, to;
    float degrees;
  };
  // Length must not matter, as in {1,0,0} to {2,0,0}, and a zero vector gives 0 degrees instead of
  // NaN.
  const Case cases[] = {
      {{1, 0, 0}, {0, 1, 0}, 90}, {{1, 0, 0}, {2, 0, 0}, 0}, {{1, 0, 0}, {-3, 0, 0}, 180},
      {{1, 1, 0}, {1, 0, 0}, 45}, {{0, 0, 0}, {1, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(Vector3::Angle(c.from, c.to), c.degrees, 1e-3) << c.to.x;
  }
  EXPECT_EQ(Vector3::zero().Normalized(), Vector3::zero());
  EXPECT_EQ((-Vector3{1, -2, 3}), (Vector3{-1, 2, -3}));
}

TEST(MathTest, EulerAnglesRoundTrip) {
  const Vector3 cases[] = {{0, 0, 0},    {30, 0, 0},    {0, 45, 0},     {0, 0, 60},
                           {10, 20, 30}, {350, 200, 5}, {80, 270, 120}, {300, 10, 359}};
  for (const Vector3& e : cases) {
    const Quaternion q = Quaternion::Euler(e.x, e.y, e.z);
    const Vector3 back = q.eulerAngles();
    // Compares rotations and not the angles, since different triples can describe the same
    // rotation.
    ExpectSameRotation(Quaternion::Euler(back.x, back.y, back.z), q);
    for (float angle : {back.x, back.y, back.z}) {
      EXPECT_GE(angle, 0);
      EXPECT_LT(angle, 360);
    }
  }
  ExpectNear(Quaternion::Euler(10, 20, 30).eulerAngles(), {10, 20, 30}, 1e-3f);
  // Negative angles come back in the range from 0 up to 360: -10 becomes 350.
  ExpectNear(Quaternion::Euler(-10, 0, 0).eulerAngles(), {350, 0, 0}, 1e-3f);
}

TEST(MathTest, EulerAnglesAtTheGimbalPoleKeepTheRotation) {
  for (const Vector3& e : {Vector3{90, 30, 40}, Vector3{270, 10, 0}}) {
    const Quaternion q = Quaternion::Euler(e.x, e.y, e.z);
    const Vector3 back = q.eulerAngles();
    // With x at 90 or 270 the y and z turns share one axis and cannot be told apart, so z is
    // reported as 0 and y carries the whole turn.
    EXPECT_EQ(back.z, 0);
    ExpectSameRotation(Quaternion::Euler(back.x, back.y, back.z), q);
  }
}

TEST(MathTest, LookRotationTurnsForwardOntoTheDirection) {
  const Vector3 directions[] = {{0, 0, 1}, {1, 0, 0}, {0, 0, -1}, {1, 2, 3}, {0, 1, 0}, {0, -5, 0}};
  for (const Vector3& d : directions) {
    const Quaternion q = Quaternion::LookRotation(d);
    ExpectNear(q * Vector3::forward(), d.Normalized());
    // Straight up and straight down are left out, because a level right axis does not settle the
    // rotation there. {1,2,3} has a normalized y of about 0.53 and is checked.
    if (std::abs(d.Normalized().y) < 0.99f) {
      EXPECT_NEAR((q * Vector3::right()).y, 0, 1e-4) << "stays level";
      EXPECT_GT((q * Vector3::up()).y, 0);
    }
  }
  EXPECT_EQ(Quaternion::LookRotation(Vector3::zero()), Quaternion::identity());
}

TEST(MathTest, SlerpFollowsTheShorterArcAndClamps) {
  const Quaternion a = Quaternion::identity();
  const Quaternion b = Quaternion::AngleAxis(90, {0, 1, 0});
  ExpectSameRotation(Quaternion::Slerp(a, b, 0.5f), Quaternion::AngleAxis(45, {0, 1, 0}));
  // A factor of 2 acts like 1, and -1 like 0.
  ExpectSameRotation(Quaternion::Slerp(a, b, 2), b);
  ExpectSameRotation(Quaternion::Slerp(a, b, -1), a);
  // The same rotation as b, but its dot product with a is negative. Interpolating without flipping
  // the sign would take the long way round and be at -135 degrees halfway instead of 45.
  const Quaternion negated{-b.x, -b.y, -b.z, -b.w};
  ExpectSameRotation(Quaternion::Slerp(a, negated, 0.5f), Quaternion::AngleAxis(45, {0, 1, 0}));
  EXPECT_NEAR(Quaternion::Angle(a, b), 90, 1e-3);
  EXPECT_EQ(Quaternion::Angle(b, b), 0);
  EXPECT_EQ((Quaternion{0, 0, 0, 0}).Normalized(), Quaternion::identity());
}

}  // namespace
}  // namespace qorvale::platform
