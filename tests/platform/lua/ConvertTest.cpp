/*
 * Checks the conversion of values between C++ and Lua in both directions. Values are pushed
 * directly or as arguments of Invoke and read back with Get or Eval, and a value that does not fit
 * must raise a TypeError whose text tells what was expected. Further tests look at the Lua form of
 * pushed values, at the value types shared with the base scripts and at script functions wrapped
 * as std::function. The identity function defined by the fixture carries the round trips.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/engine/Math.h"
#include "platform/lua/LuaTestSupport.h"
#include "platform/lua/State.h"

namespace qorvale::lua {
namespace {

using platform::Color;
using platform::Quaternion;
using platform::Rect;
using platform::Vector3;
using testing::Eval;
using testing::Probe;

enum class NetResult { Success = 1, Failed = 2 };
enum class Channel { None = 0 };

class ConvertTest : public ::testing::Test {
 protected:
  // Two enums and two classes are registered so that a value of one can be offered where the other
  // is wanted.
  ConvertTest() {
    state.Enum<NetResult>("NetResult").Value("Success", NetResult::Success);
    state.Enum<Channel>("Channel").Value("None", Channel::None);
    state.Class<Probe>("Probe");
    state.Class<testing::Other>("Other");
    state.DoString("function identity(...) return ... end", "setup");
  }

  // Pushes the value into Lua, passes it through a Lua function and reads it back.
  template <class T>
  T ThroughLua(const T& value) {
    // The result is read as the same type that was pushed, so a loss in either direction shows up
    // as a difference.
    return state.GetFunction("identity").Invoke<T>(value);
  }

  State state;
};

TEST_F(ConvertTest, ValuesSurviveTheTripThroughLua) {
  auto probe = std::make_shared<Probe>("p");
  // Mostly the limits of each integer type. The 64-bit cases stop at 2^53, up to which a double
  // holds every integer exactly. The smallest int32 is written as a subtraction because 2147483648
  // does not fit an int, and the string with a zero byte needs its length of 9 or it would end
  // after "with".
  const auto values = std::make_tuple(
      true, false, std::int8_t{-128}, std::int8_t{127}, std::uint8_t{255}, std::int16_t{-32768},
      std::uint16_t{65535}, std::int32_t{-2147483647 - 1}, std::uint32_t{4294967295u},
      std::int64_t{-(std::int64_t{1} << 53)}, std::uint64_t{std::uint64_t{1} << 53}, 0.25f, -1e300,
      std::string("text"), std::string("with\0zero", 9), std::vector<std::uint8_t>{0, 1, 0, 255, 0},
      std::optional<int>(7), NetResult::Failed, Vector3{1, -2, 3.5f},
      Quaternion{0.5f, 0.5f, 0.5f, 0.5f}, Color{0.1f, 0.2f, 0.3f, 0.4f}, Rect{1, 2, 30, 40});
  auto check = [&](const auto& value) { EXPECT_EQ(ThroughLua(value), value); };
  // Unpacks the tuple and checks each element with its own type.
  std::apply([&](const auto&... value) { (check(value), ...); }, values);
  // Objects must come back as the same address and not as a copy; an empty optional and a null
  // pointer come back empty and null.
  EXPECT_EQ(ThroughLua(probe.get()), probe.get());
  EXPECT_EQ(ThroughLua(platform::Ref<Probe>(probe)).Get(), probe.get());
  EXPECT_EQ(ThroughLua(std::optional<int>()), std::nullopt);
  EXPECT_EQ(ThroughLua(static_cast<Probe*>(nullptr)), nullptr);
}

TEST_F(ConvertTest, ValuesAreTheLuaValuesScriptsExpect) {
  state.DoString("function describe(v) return type(v) .. ':' .. tostring(v) end", "setup");
  FunctionRef describe = state.GetFunction("describe");
  // 2^40 has 13 digits, which Lua's default number format of 14 significant digits prints in full
  // and without an exponent.
  EXPECT_EQ(describe.Invoke<std::string>(std::int64_t{1} << 40), "number:1099511627776");
  EXPECT_EQ(describe.Invoke<std::string>(std::string_view("view")), "string:view");
  EXPECT_EQ(describe.Invoke<std::string>("chars"), "string:chars");
  EXPECT_EQ(describe.Invoke<std::string>(nullptr), "nil:nil");
  EXPECT_EQ(describe.Invoke<std::string>(NetResult::Success), "userdata:Success");
  EXPECT_EQ(describe.Invoke<std::string>(Vector3{1, 2, 3}), "table:(1, 2, 3)");

  // Lua counts bytes from 1, so byte 4 is the 200; the length of 4 shows that zero bytes do not
  // cut the string short.
  state.DoString("function bytes(s) return #s .. ':' .. s:byte(1) .. ',' .. s:byte(4) end",
                 "setup");
  EXPECT_EQ(state.GetFunction("bytes").Invoke<std::string>(std::vector<std::uint8_t>{0, 7, 0, 200}),
            "4:0,200");
  EXPECT_EQ(Eval<std::vector<std::uint8_t>>(state, "'\\0a\\0'"),
            (std::vector<std::uint8_t>{0, 'a', 0}));
  // A number is accepted where a string is wanted, but not the reverse: reading '1' as a float is
  // refused further down.
  EXPECT_EQ(Eval<std::string>(state, "42"), "42");
  EXPECT_EQ(Eval<std::string>(state, "1.5"), "1.5");
  // A plain number is accepted for an enum by its value.
  EXPECT_EQ(Eval<NetResult>(state, "2"), NetResult::Failed);
}

// The base scripts' value types work on values that C++ pushed.
TEST_F(ConvertTest, PushedValueTypesBehaveLikeTheBaseScriptTypes) {
  // A failed assert in the script raises a Lua error, so the Invoke below would not return its
  // text. The metatables must be the very ones of the base scripts, since the operators come from
  // them.
  state.DoString(
      "function check(v, q, c, r)\n"
      "  assert(getmetatable(v) == Vector3 and getmetatable(q) == Quaternion)\n"
      "  assert(getmetatable(c) == Color and getmetatable(r) == Rect)\n"
      "  assert(v + v == Vector3.New(2, 4, 6) and v - v == Vector3.New(0, 0, 0))\n"
      "  assert(v * 2 == 2 * v and (v * 2).z == 6)\n"
      "  assert(Vector3.New(3, 4, 0):Magnitude() == 5)\n"
      "  assert(q * Vector3.New(1, 0, 0) == Vector3.New(1, 0, 0))\n"
      "  return tostring(v) .. ' ' .. tostring(r) .. ' ' .. c.a .. ' ' .. r.width\n"
      "end",
      "setup");
  // The default Quaternion must be the identity, as the script expects it to leave (1, 0, 0)
  // unchanged.
  EXPECT_EQ(state.GetFunction("check").Invoke<std::string>(Vector3{1, 2, 3}, Quaternion{},
                                                           Color{1, 0, 0, 0.5f}, Rect{1, 2, 3, 4}),
            "(1, 2, 3) (x:1, y:2, width:3, height:4) 0.5 3");
  EXPECT_EQ(Eval<Vector3>(state, "Vector3.New(1, 2, 3) + Vector3.New(1, 1, 1)"),
            (Vector3{2, 3, 4}));
  EXPECT_EQ(Eval<Rect>(state, "Rect.New(5, 6, 7, 8)"), (Rect{5, 6, 7, 8}));
}

// Hides the target type behind a function, so conversions to different types fit into one array.
struct BadValue {
  const char* expression;
  std::function<void(lua_State*)> get;
  const char* message;
};

// Reads the value on top of the stack and drops the result; only the exception matters.
template <class T>
std::function<void(lua_State*)> GetAs() {
  return [](lua_State* L) { Convert<T>::Get(L, -1); };
}

TEST_F(ConvertTest, WrongValuesAreRefusedWithClearMessages) {
  auto other = std::make_shared<testing::Other>("o");
  lua_State* L = state.L();
  Convert<testing::Other*>::Push(L, other.get());
  lua_setglobal(L, "other");
  // The numbers lie just outside their ranges: 256 for a byte, 2^31 for an int32. 2^63 needs care
  // because the largest int64 rounds up to exactly that value as a double. Channel.None is refused
  // for NetResult because a boxed value keeps its enum type, whereas a bare number does not carry
  // one.
  const BadValue cases[] = {
      {"'x'", GetAs<int>(), "number expected, got string"},
      {"nil", GetAs<int>(), "number expected, got nil"},
      {"1.5", GetAs<int>(), "integer expected, got 1.5"},
      {"256", GetAs<std::uint8_t>(), "integer 256 out of range (0..255)"},
      {"-1", GetAs<std::uint32_t>(), "integer -1 out of range (0..4294967295)"},
      {"-129", GetAs<std::int8_t>(), "integer -129 out of range (-128..127)"},
      {"2^31", GetAs<std::int32_t>(), "integer 2147483648 out of range"},
      {"2^63", GetAs<std::int64_t>(), "out of range (-9223372036854775808..9223372036854775807)"},
      {"2^64", GetAs<std::uint64_t>(), "out of range (0..18446744073709551615)"},
      {"1/0", GetAs<std::int64_t>(), "integer inf out of range"},
      {"'1'", GetAs<float>(), "number expected, got string"},
      {"1", GetAs<bool>(), "boolean expected, got number"},
      {"{}", GetAs<std::string>(), "string expected, got table"},
      {"5", GetAs<std::vector<std::uint8_t>>(), "byte string expected, got number"},
      {"{x = 1, y = 2}", GetAs<Vector3>(), "Vector3 expected, got table without number field 'z'"},
      {"5", GetAs<Color>(), "Color expected, got number"},
      {"5", GetAs<FunctionRef>(), "function expected, got number"},
      {"0", GetAs<std::nullptr_t>(), "nil expected, got number"},
      {"'x'", GetAs<std::optional<int>>(), "number expected, got string"},
      {"'x'", GetAs<NetResult>(), "NetResult expected, got string"},
      {"Channel.None", GetAs<NetResult>(), "NetResult expected, got Channel"},
      {"0.5", GetAs<NetResult>(), "integer expected, got 0.5"},
      {"other", GetAs<Probe*>(), "Probe expected, got Other"},
      {"{}", GetAs<Probe*>(), "Probe expected, got table"},
      {"Channel.None", GetAs<platform::Ref<Probe>>(), "Probe expected, got Channel"},
  };
  for (const BadValue& c : cases) {
    SCOPED_TRACE(c.expression);
    state.DoString(std::string("bad = ") + c.expression, "case");
    lua_getglobal(L, "bad");
    // Only TypeError is caught, so an exception of another kind ends the test as a failure.
    try {
      c.get(L);
      ADD_FAILURE() << "accepted";
    } catch (const TypeError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    // Runs whether or not the conversion threw, so each case starts with an empty stack.
    lua_settop(L, 0);
  }
}

TEST_F(ConvertTest, DelegatesCallTheScriptUntilTheStateIsGone) {
  state.DoString("calls = 0 function add(a, b) calls = calls + 1 return a + b end", "setup");
  lua_getglobal(state.L(), "add");
  // The delegate must hold its own reference to the function, because the stack is cleared before
  // the first call.
  auto add = Convert<std::function<int(int, int)>>::Get(state.L(), -1);
  lua_settop(state.L(), 0);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(Eval<int>(state, "calls"), 1);

  state.DoString("function fail() error('delegate failed') end", "setup");
  lua_getglobal(state.L(), "fail");
  auto fail = Convert<std::function<void()>>::Get(state.L(), -1);
  lua_settop(state.L(), 0);
  // An error raised in the script reaches the C++ caller as an exception.
  EXPECT_THROW(fail(), LuaError);

  // Once the state is disposed a delegate no longer runs the script: add returns a default 0
  // instead of 5, and fail returns quietly instead of throwing.
  state.Dispose();
  EXPECT_EQ(add(2, 3), 0);
  EXPECT_NO_THROW(fail());
}

}  // namespace
}  // namespace qorvale::lua
