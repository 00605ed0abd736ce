/*
 * Runs Lua expressions on vectors, quaternions, colours and rays and compares the outcome with
 * expected text. Tables pair one expression with its result, so a failing row points to a single
 * operation. Values needed by several rows are first stored as globals by a setup chunk, since
 * locals would end with that chunk. The last two tests cover wrong operands and arguments, whose
 * errors must name the operation, and the passage of values between Lua tables and C++ structs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/lua/EngineBindingsSupport.h"

namespace qorvale::lua::testing {
namespace {

using MathBindingsTest = EngineBindingsTest;

TEST_F(MathBindingsTest, VectorOperators) {
  // The plain call and New are used side by side and must build the same kind of value, as the
  // rows below mix a and b.
  state.DoString("a, b = Vector3(1, 2, 3), Vector3.New(4, 5, 6)", "setup");
  // In "2 * a" the number is on the left and has no multiplication for vectors, so Lua turns to
  // the metamethod of the right operand. Negation works on each component, and negating 0 gives a
  // negative zero, which prints as "-0".
  ExpectAll({
      {"a + b", "(5, 7, 9)"},
      {"b - a", "(3, 3, 3)"},
      {"a * 2", "(2, 4, 6)"},
      {"2 * a", "(2, 4, 6)"},
      {"b / 2", "(2, 2.5, 3)"},
      {"-a", "(-1, -2, -3)"},
      {"a == Vector3(1, 2, 3)", "true"},
      {"a == Vector3(1, 2, 3.0000001)", "true"},  // within rounding
      {"a == b", "false"},
      {"a ~= b", "true"},
      {"Vector2(1, 2) + Vector2(3, 4)", "(4, 6)"},
      {"Vector2(1, 2) * 3", "(3, 6)"},
      {"Vector4(1, 2, 3, 4) - Vector4.one", "(0, 1, 2, 3)"},
      {"-Vector4(1, 0, 0, 1)", "(-1, -0, -0, -1)"},
  });
}

// The zero vector has no direction. Its normalized form is zero again and its angle to another
// vector is 0, so no division by a zero length reaches the script.
TEST_F(MathBindingsTest, VectorStaticsAndMembers) {
  // Lerp limits its factor to 1: a factor of 2 between 0 and 10 stops at 10, while LerpUnclamped
  // goes on to twice the end value. MoveTowards takes a step of 3 on a distance of 10, but on a
  // distance of 1 it stops at the target and does not overshoot.
  ExpectAll({
      {"Vector3.zero", "(0, 0, 0)"},
      {"Vector3.one", "(1, 1, 1)"},
      {"Vector3.up", "(0, 1, 0)"},
      {"Vector3.down", "(0, -1, 0)"},
      {"Vector3.left", "(-1, 0, 0)"},
      {"Vector3.right", "(1, 0, 0)"},
      {"Vector3.forward", "(0, 0, 1)"},
      {"Vector3.back", "(0, 0, -1)"},
      {"Vector2.up", "(0, 1)"},
      {"Vector3(3, 4, 0).magnitude", "5"},
      {"Vector3(3, 4, 0).sqrMagnitude", "25"},
      {"Vector3(3, 4, 0):Magnitude()", "5"},
      {"Vector3(0, 0, 5).normalized", "(0, 0, 1)"},
      {"Vector3.Normalize(Vector3(0, 3, 0))", "(0, 1, 0)"},
      {"Vector3.zero.normalized", "(0, 0, 0)"},
      {"Vector2(0, 0):Normalize()", "(0, 0)"},
      {"Vector3.Dot(Vector3(1, 2, 3), Vector3(4, 5, 6))", "32"},
      {"Vector3.Cross(Vector3.right, Vector3.up)", "(0, 0, 1)"},
      {"Vector3.Distance(Vector3(1, 1, 1), Vector3(1, 4, 5))", "5"},
      {"Vector3.Lerp(Vector3.zero, Vector3(10, 0, 0), 0.25)", "(2.5, 0, 0)"},
      {"Vector3.Lerp(Vector3.zero, Vector3(10, 0, 0), 2)", "(10, 0, 0)"},
      {"Vector3.LerpUnclamped(Vector3.zero, Vector3.one, 2)", "(2, 2, 2)"},
      {"Vector3.Angle(Vector3.right, Vector3.up)", "90"},
      {"Vector3.Angle(Vector3.zero, Vector3.up)", "0"},
      {"Vector2.Angle(Vector2(1, 0), Vector2(-1, 0))", "180"},
      {"Vector3.MoveTowards(Vector3.zero, Vector3(10, 0, 0), 3)", "(3, 0, 0)"},
      {"Vector3.MoveTowards(Vector3.zero, Vector3(1, 0, 0), 3)", "(1, 0, 0)"},
      {"Vector4.Dot(Vector4(1, 1, 1, 1), Vector4(1, 2, 3, 4))", "10"},
  });
}

TEST_F(MathBindingsTest, ValuesAreCopies) {
  // Each read of a constant must give a new value. If Vector3.zero were one shared table, "z.x =
  // 5" would turn later reads into (5, 0, 0). The same holds for a colour preset and for the
  // result of normalized, which must not be tied to a.
  state.DoString(
      "local z = Vector3.zero\n"
      "z.x = 5\n"
      "zeroAfter = Vector3.zero\n"
      "local a = Vector3(1, 2, 3)\n"
      "local n = a.normalized\n"
      "n.x = 9\n"
      "aAfter = a\n"
      "local c = Color.white\n"
      "c.r = 0\n"
      "white = Color.white",
      "copies");
  ExpectAll({{"zeroAfter", "(0, 0, 0)"}, {"aAfter", "(1, 2, 3)"}, {"white", "RGBA(1, 1, 1, 1)"}});
}

TEST_F(MathBindingsTest, QuaternionStaticsAndOperators) {
  // Rotations go through trigonometry and seldom land on exact numbers. This builds a Lua
  // expression that asks whether the distance between two vectors is below 1e-4, so the row can
  // expect "true".
  const auto near = [&](const std::string& a, const std::string& b) {
    return "(" + a + " - " + b + ").magnitude < 1e-4";
  };
  // Euler angles are read back as positive values, so -90 returns as 270. Looking along the zero
  // vector gives the identity, and looking straight up must still work. The last row adds 0.5
  // before floor to round to the nearest degree, so that an angle just under 90 does not become
  // 89.
  ExpectAll({
      {"Quaternion.identity", "(0, 0, 0, 1)"},
      {near("Quaternion.Euler(0, 90, 0) * Vector3.forward", "Vector3.right"), "true"},
      {near("Quaternion.Euler(Vector3(0, 90, 0)) * Vector3.forward", "Vector3.right"), "true"},
      {near("Quaternion.AngleAxis(90, Vector3.up) * Vector3.forward", "Vector3.right"), "true"},
      {near("Quaternion.Euler(10, 20, 30).eulerAngles", "Vector3(10, 20, 30)"), "true"},
      {near("Quaternion.Euler(-90, 0, 0).eulerAngles", "Vector3(270, 0, 0)"), "true"},
      {near("Quaternion.LookRotation(Vector3(1, 0, 0)) * Vector3.forward", "Vector3.right"),
       "true"},
      {near("Quaternion.LookRotation(Vector3.up) * Vector3.forward", "Vector3.up"), "true"},
      {"Quaternion.LookRotation(Vector3.zero) == Quaternion.identity", "true"},
      {"Quaternion.Euler(0, 90, 0) * Quaternion.Inverse(Quaternion.Euler(0, 90, "
       "0)) == Quaternion.identity",
       "true"},
      {"Quaternion.Euler(0, 90, 0) * Quaternion.Euler(0, 90, 0) == "
       "Quaternion.Euler(0, 180, 0)",
       "true"},
      {"Quaternion.Slerp(Quaternion.identity, Quaternion.Euler(0, 90, 0), 0.5) == "
       "Quaternion.Euler(0, 45, 0)",
       "true"},
      {"Quaternion.Lerp(Quaternion.identity, Quaternion.Euler(0, 90, 0), 1) == "
       "Quaternion.Euler(0, 90, 0)",
       "true"},
      {"math.floor(Quaternion.Angle(Quaternion.identity, Quaternion.Euler(0, 90, "
       "0)) + 0.5)",
       "90"},
  });
}

TEST_F(MathBindingsTest, ColorPresetsAndOperators) {
  // The operators treat alpha like the other channels and do not limit the result to 1: red plus
  // blue has alpha 1 + 1 = 2, and doubling a colour with alpha 1 gives 2 as well. Black and clear
  // differ in alpha alone.
  ExpectAll({
      {"Color.white", "RGBA(1, 1, 1, 1)"},
      {"Color.black", "RGBA(0, 0, 0, 1)"},
      {"Color.red", "RGBA(1, 0, 0, 1)"},
      {"Color.green", "RGBA(0, 1, 0, 1)"},
      {"Color.blue", "RGBA(0, 0, 1, 1)"},
      {"Color.clear", "RGBA(0, 0, 0, 0)"},
      {"Color(0.5, 0.5, 0.5, 1) * 2", "RGBA(1, 1, 1, 2)"},
      {"Color.white * Color(0.5, 0.25, 1, 1)", "RGBA(0.5, 0.25, 1, 1)"},
      {"Color.red + Color.blue", "RGBA(1, 0, 1, 2)"},
      {"Color.Lerp(Color.black, Color.white, 0.5)", "RGBA(0.5, 0.5, 0.5, 1)"},
      {"Color.red == Color(1, 0, 0, 1)", "true"},
  });
}

TEST_F(MathBindingsTest, MisuseRaisesErrorsNamingTheOperation) {
  struct Misuse {
    const char* code;
    const char* error;
  };
  // A vector times a vector is refused, since it could mean more than one product; the message
  // says "table" because that is what these values are in Lua. A missing argument is reported by
  // its position, as with the second one of AngleAxis. Calling Ray directly is reported under the
  // name Ray.New.
  const Misuse cases[] = {
      {"return Vector3.one + 1", "Vector3 +: Vector3 expected, got number"},
      {"return Vector3.one * Vector3.one", "Vector3 *: number expected, got table"},
      {"return Quaternion.identity * 2", "Quaternion *: Quaternion or Vector3 expected"},
      {"return Quaternion.Euler('a', 0, 0)", "Quaternion.Euler: bad argument #1"},
      {"return Quaternion.AngleAxis(90)", "Quaternion.AngleAxis: bad argument #2"},
      {"return Ray(Vector3.zero, 1)", "Ray.New: Vector3 expected"},
  };
  for (const Misuse& m : cases) {
    // Only part of the message is compared, so text around it, such as the chunk position, does
    // not matter.
    EXPECT_THAT(ErrorOf(state, m.code), ::testing::HasSubstr(m.error)) << m.code;
  }
}

TEST_F(MathBindingsTest, ValuesCrossToCppAndBack) {
  // Eval turns the Lua table into a C++ struct, the opposite way to the Invoke further down, which
  // pushes a struct as an argument.
  EXPECT_EQ(Eval<platform::Vector2>(state, "Vector2(1, 2) * 2"), (platform::Vector2{2, 4}));
  EXPECT_EQ(Eval<platform::Vector4>(state, "Vector4(1, 2, 3, 4)"), (platform::Vector4{1, 2, 3, 4}));
  // The metatable test proves that a value pushed from C++ is a full Vector2 and not a bare table.
  // With another metatable the function would return false and never reach the magnitude, which is
  // 5 for (3, 4).
  state.DoString(
      "function describe(v) return getmetatable(v) == Vector2 and tostring(v.magnitude) end",
      "setup");
  EXPECT_EQ(state.GetFunction("describe").Invoke<std::string>(platform::Vector2{3, 4}), "5");
  // The direction has length 5 but the point at distance 2 is (0, 0, 2), not (0, 0, 10): the ray
  // works with a direction of length 1.
  ExpectAll({{"Ray(Vector3.zero, Vector3(0, 0, 5)):GetPoint(2)", "(0, 0, 2)"}});
}

}  // namespace
}  // namespace qorvale::lua::testing
