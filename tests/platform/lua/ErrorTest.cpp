/*
 * Sends failures across the boundary between C++ and Lua in both directions. Exceptions thrown
 * inside bound functions must turn into Lua errors, and Lua errors must arrive in C++ as LuaError
 * with a message and a traceback. The fixture registers static functions that throw, call back
 * into a script or return a badly converted value, and the tests set them off from short chunks.
 * Stack tops are compared with 0 after failures, because values left behind would shift what later
 * calls find.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/lua/LuaTestSupport.h"
#include "platform/lua/State.h"

namespace qorvale::lua {

// A value whose conversion is broken: it leaves two values instead of one.
struct Leaky {};
template <>
struct Convert<Leaky> {
  // The specialization sits outside the unnamed namespace because C++ wants it in a namespace that
  // encloses the primary template. It also has to come before the fixture's Leak lambda, whose
  // binding uses it.
  static void Push(lua_State* L, const Leaky&) {
    lua_pushnil(L);
    lua_pushnil(L);
  }
};

namespace {

using testing::ErrorOf;
using testing::Eval;

struct Api {};

class ErrorTest : public ::testing::Test {
 protected:
  ErrorTest() {
    // Throw declares an int result it never delivers while Logic deduces void, so both a
    // value-returning and a void binding are seen to throw. Call takes a script function, which
    // puts a C++ frame between two script frames.
    state.Class<Api>("Api")
        .StaticMethod("Throw",
                      [](const std::string& what) -> int { throw std::runtime_error(what); })
        .StaticMethod("Logic", [] { throw std::logic_error("not now"); })
        .StaticMethod("Call", [](FunctionRef f) { f.Call(); })
        .StaticMethod("Leak", [] { return Leaky{}; });
  }
  State state;
};

TEST_F(ErrorTest, CppExceptionsBecomeScriptErrorsWithTheMemberName) {
  // The messages are searched for as substrings. In the Call case error() has already put "test:1:
  // " before "inner", and the binding then puts "Api.Call: " before that whole text.
  const struct {
    const char* code;
    const char* message;
  } cases[] = {
      {"Api.Throw('out of disk')", "test:1: Api.Throw: out of disk"},
      {"Api.Logic()", "Api.Logic: not now"},
      // A script error inside a script callback goes back through the C++ frame.
      {"Api.Call(function() error('inner') end)", "Api.Call: test:1: inner"},
  };
  for (const auto& c : cases) {
    const std::string message = ErrorOf(state, c.code);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.code << " -> " << message;
  }
  // Scripts can catch them like any other error.
  EXPECT_EQ(Eval<std::string>(state, "select(2, pcall(Api.Throw, 'caught'))"), "Api.Throw: caught");
  EXPECT_EQ(state.Top(), 0);
}

TEST_F(ErrorTest, ScriptErrorsReachCppWithMessageAndTraceback) {
  // Each function has its own line so that the expected line numbers are fixed. Outer stores the
  // result in v before returning it: "return Inner()" would be a tail call, which drops Outer's
  // frame and with it "Main.lua:2" from the traceback.
  state.DoString(
      "function Inner() local x = nil; return x.field end\n"
      "function Outer() local v = Inner() return v end\n"
      "function Raise(value) error(value) end",
      "Main.lua");
  try {
    state.GetFunction("Outer").Call();
    ADD_FAILURE() << "no error";
  } catch (const LuaError& error) {
    EXPECT_EQ(error.message(), "Main.lua:1: attempt to index local 'x' (a nil value)");
    EXPECT_NE(error.traceback().find("stack traceback:"), std::string::npos);
    EXPECT_NE(error.traceback().find("in function 'Inner'"), std::string::npos);
    EXPECT_NE(error.traceback().find("Main.lua:2"), std::string::npos);
    EXPECT_EQ(std::string(error.what()), error.message() + "\n" + error.traceback());
  }
  const struct {
    const char* value;
    const char* message;
  } values[] = {
      {"{}", "(error object is a table value)"},
      {"setmetatable({}, {__tostring = function() return 'described' end})", "described"},
      {"42", "Main.lua:3: 42"},
  };
  for (const auto& v : values) {
    state.DoString(std::string("function RaiseIt() Raise(") + v.value + ") end", "case");
    try {
      state.GetFunction("RaiseIt").Call();
      ADD_FAILURE() << v.value;
    } catch (const LuaError& error) {
      EXPECT_EQ(error.message(), v.message);
    }
  }
  EXPECT_EQ(state.Top(), 0);
}

TEST_F(ErrorTest, CompileErrorsNameTheChunkAndLine) {
  try {
    state.DoString("local a = 1\nlocal b = = 2", "Broken.lua");
    ADD_FAILURE() << "no error";
  } catch (const LuaError& error) {
    EXPECT_NE(error.message().find("Broken.lua:2:"), std::string::npos) << error.message();
  }
  EXPECT_EQ(state.Top(), 0);
}

TEST_F(ErrorTest, EntryPointsThatUnbalanceTheStackAreReported) {
  std::vector<std::string> reports;
  // The bad call is reported through the handler and not thrown: DoString has no try around it, so
  // an exception would fail the test.
  state.SetStackFailureHandler([&](const std::string& report) { reports.push_back(report); });
  state.DoString("Api.Leak()", "test");
#ifdef QORVALE_STACK_CHECKS
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("Api.Leak"), std::string::npos) << reports[0];
#else
  EXPECT_TRUE(reports.empty());
#endif
}

#ifdef QORVALE_STACK_CHECKS
TEST_F(ErrorTest, TheCallGuardThrowsOnImbalance) {
  lua_State* L = state.L();
  // The guard complains as it leaves its scope, where one nil too many is on the stack. The top is
  // 0 afterwards, so the surplus value is gone even though the guard threw.
  EXPECT_THROW(
      {
        StackGuard guard(L, "test", StackGuard::Mode::kThrow);
        lua_pushnil(L);
      },
      std::logic_error);
  EXPECT_EQ(state.Top(), 0);
  EXPECT_NO_THROW({
    StackGuard guard(L, "test", StackGuard::Mode::kThrow);
    lua_pushnil(L);
    lua_pop(L, 1);
  });
}
#endif

TEST_F(ErrorTest, CheckTopWarnsAndResets) {
  std::vector<std::string> warnings;
  state.SetWarningSink([&](const std::string& line) { warnings.push_back(line); });
  // A matching top gives true and no warning, which is why exactly one warning is counted below.
  // The two nils then make the second check fail, and it cuts the stack back to the expected 0.
  EXPECT_TRUE(state.CheckTop(0, "start"));
  lua_pushnil(state.L());
  lua_pushnil(state.L());
  EXPECT_FALSE(state.CheckTop(0, "Main_Update"));
  EXPECT_EQ(state.Top(), 0);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Lua stack at Main_Update: expected 0 values, found 2");
}

}  // namespace
}  // namespace qorvale::lua
