/*
 * Exercises handles to Lua functions: finding them by dotted path, calling them with converted
 * arguments and results, and releasing them. A lookup that finds no function gives an empty
 * handle, not an exception, so callers test the handle before they call. Copies share one registry
 * reference, which is checked by counting registry entries before and after many rounds. Disposing
 * of a state empties the handles taken from it, including one that outlives the State object.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "platform/lua/LuaTestSupport.h"
#include "platform/lua/State.h"

namespace qorvale::lua {
namespace {

using testing::ErrorOf;
using testing::Eval;

struct Host {};

// Walks the whole registry with lua_next. The nil is the key that starts the walk; each round pops
// the value but keeps the key, which the next step needs. The last lua_next pops that key and
// pushes nothing, so the stack ends as it began.
int RegistrySize(lua_State* L) {
  int count = 0;
  lua_pushnil(L);
  while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
    lua_pop(L, 1);
    ++count;
  }
  return count;
}

TEST(FunctionRefTest, GetFunctionFollowsGlobalPaths) {
  State state;
  state.Class<Host>("Host").StaticMethod("Ping", [] { return 1; });
  state.DoString(
      "function Main_Update() end\n"
      "LoginModule = {LoginOK = function() end, name = 'x', Deep = {Er = {Fn = function() end}}}\n"
      "number = 5",
      "setup");
  // The failing paths break at different points: at the first name, at a link in the middle, at
  // the last field, or in the shape of the path itself. None of them may throw, since that would
  // end the loop early.
  const struct {
    const char* path;
    bool found;
  } cases[] = {
      {"Main_Update", true},
      {"LoginModule.LoginOK", true},
      {"LoginModule.Deep.Er.Fn", true},
      {"Host.Ping", true},              // a registered class's static function
      {"Missing", false},               // no such global
      {"Missing.LoginOK", false},       // missing table
      {"LoginModule.Logout", false},    // missing field
      {"number.field", false},          // a link that is no table
      {"LoginModule.name", false},      // not a function
      {"LoginModule", false},           // a table
      {"LoginModule..LoginOK", false},  // empty segment
      {".Main_Update", false},
      {"Main_Update.", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<bool>(state.GetFunction(c.path)), c.found) << c.path;
  }
  EXPECT_EQ(state.Top(), 0);
}

// Repeated lookups of one path always see what the path names now.
TEST(FunctionRefTest, RepeatedLookupsFollowChanges) {
  State state;
  state.DoString(
      "function One() return 1 end function Two() return 2 end\n"
      "M = {F = One} G = One",
      "setup");
  // The steps run in one state and build on each other. After "G = Two" M.F still gives 1 while G
  // gives 2; after "M = 5" the path M.F meets a number and finds nothing, and the last step must
  // find a function there again after two failed lookups. The empty first change sets the
  // baseline.
  const struct {
    const char* change;
    int m_f;  // what M.F returns; 0: no function there
    int g;
  } steps[] = {
      {"", 1, 1},
      {"M.F = Two", 2, 1},
      {"M = {F = One}", 1, 1},
      {"G = Two", 1, 2},
      {"M = 5", 0, 2},
      {"M = {F = 'text'}", 0, 2},
      {"M = {F = Two} G = nil", 2, 0},
  };
  for (const auto& step : steps) {
    state.DoString(step.change, "step");
    for (const auto& [path, expected] : {std::pair{"M.F", step.m_f}, std::pair{"G", step.g}}) {
      FunctionRef function = state.GetFunction(path);
      // An empty handle must not be invoked, so it is tested first and counted as 0. One and Two
      // return 1 and 2, so 0 can't be mistaken for a result.
      EXPECT_EQ(function ? function.Invoke<int>() : 0, expected) << step.change << " " << path;
    }
  }
  EXPECT_EQ(state.Top(), 0);
}

TEST(FunctionRefTest, CallAndInvokeConvertArgumentsAndResults) {
  State state;
  state.DoString(
      "function Join(a, b, c) return a .. b .. tostring(c) end\n"
      "function Nothing() end\n"
      "function Nil() return nil end\n"
      "function Text() return 'text' end\n"
      "function Store(v) stored = v end",
      "setup");
  // Join shows the types that arrive: the number 1 concatenates as "1", and true must be a boolean
  // for tostring to give "true", hence "a1true".
  EXPECT_EQ(state.GetFunction("Join").Invoke<std::string>("a", 1, true), "a1true");
  // A missing result and a nil both convert to the empty value of the asked type, 0 or "". Asking
  // for std::optional is the way to tell nil from a real value.
  EXPECT_EQ(state.GetFunction("Nothing").Invoke<int>(), 0);
  EXPECT_EQ(state.GetFunction("Nil").Invoke<std::string>(), "");
  EXPECT_EQ(state.GetFunction("Nil").Invoke<std::optional<int>>(), std::nullopt);
  state.GetFunction("Store").Call(42);
  EXPECT_EQ(Eval<int>(state, "stored"), 42);
  try {
    // The script itself succeeds; it is the conversion of its result that fails, so the exception
    // is a TypeError.
    state.GetFunction("Text").Invoke<int>();
    ADD_FAILURE() << "no error";
  } catch (const TypeError& error) {
    EXPECT_STREQ(error.what(), "bad result (number expected, got string)");
  }
  EXPECT_EQ(state.Top(), 0);
}

TEST(FunctionRefTest, CopiesShareOneReferenceReleasedWithTheLast) {
  State state;
  // Every lookup finds a new function, so no earlier handle can be reused.
  state.DoString("function Renew() F = function() return 1 end end", "setup");
  // This handle lives through the whole test, so its own reference is in both counts.
  FunctionRef renew = state.GetFunction("Renew");
  renew.Call();
  state.GetFunction("F").Release();
  lua_pushnumber(state.L(), 1);  // makes sure the registry's free list exists
  luaL_unref(state.L(), LUA_REGISTRYINDEX, luaL_ref(state.L(), LUA_REGISTRYINDEX));
  // The count is taken after one full round of take and release. From here a leak of one entry per
  // round would show up as 1000 more at the end.
  const int before = RegistrySize(state.L());
  for (int i = 0; i < 1000; ++i) {
    renew.Call();
    FunctionRef a = state.GetFunction("F");
    FunctionRef b = a;
    FunctionRef c;
    c = b;
    // Releasing a empties that handle alone. b and c still share the reference, so the call
    // through c must work.
    a.Release();
    EXPECT_TRUE(a.IsNone());
    EXPECT_EQ(c.Invoke<int>(), 1);  // the others still hold the function
    EXPECT_TRUE(b.SameFunction(c));
    // d comes from a value on the stack, not from a path, which covers the other way to get a
    // handle. The value is popped at once, so the handle can't depend on that stack slot.
    lua_getglobal(state.L(), "F");
    FunctionRef d = Convert<FunctionRef>::Get(state.L(), -1);
    lua_pop(state.L(), 1);
  }
  EXPECT_EQ(RegistrySize(state.L()), before);
}

TEST(FunctionRefTest, SameFunctionComparesTheFunctionValues) {
  State state;
  state.DoString("function F() end G = F function H() end", "setup");
  // G is a second name for the value of F, so different paths can give equal handles. H has the
  // same empty body but is a function of its own.
  EXPECT_TRUE(state.GetFunction("F").SameFunction(state.GetFunction("G")));
  EXPECT_FALSE(state.GetFunction("F").SameFunction(state.GetFunction("H")));
  EXPECT_FALSE(state.GetFunction("F").SameFunction(FunctionRef()));
  EXPECT_TRUE(FunctionRef().SameFunction(FunctionRef()));
}

TEST(FunctionRefTest, HandlesDieWithTheState) {
  // Declared outside the block so that it is still there when the State object has been destroyed.
  FunctionRef survivor;
  {
    State state;
    state.DoString("function F() end", "setup");
    FunctionRef held = state.GetFunction("F");
    survivor = held;
    state.Dispose();
    EXPECT_FALSE(state.alive());
    EXPECT_TRUE(held.IsNone());
    EXPECT_FALSE(held);
    // A dead handle throws in C++ before any Lua code could run; the Lua state it pointed into is
    // gone.
    EXPECT_THROW(held.Call(), std::logic_error);
    EXPECT_FALSE(state.GetFunction("F"));
    state.Dispose();  // idempotent
  }
  EXPECT_TRUE(survivor.IsNone());
  FunctionRef copy = survivor;
  EXPECT_TRUE(copy.IsNone());
  EXPECT_THROW(FunctionRef().Invoke<int>(), std::logic_error);
}

TEST(FunctionRefTest, TheStateCannotBeDisposedByTheScriptItRuns) {
  State state;
  // Dispose is called here from inside DoString, with the interpreter still on the C++ stack.
  // Closing the state then would pull it away from under the running script, so the call must fail
  // as an ordinary script error and leave the state alive.
  state.Class<Host>("Host").StaticMethod("Dispose", [&state] { state.Dispose(); });
  EXPECT_NE(ErrorOf(state, "Host.Dispose()").find("cannot be disposed while a script runs"),
            std::string::npos);
  EXPECT_TRUE(state.alive());
}

}  // namespace
}  // namespace qorvale::lua
