#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "platform/engine/Object.h"
#include "platform/lua/State.h"

namespace qorvale::lua::testing {

// Engine objects of the tests. Kill() stands for the engine tearing the object down.
class Probe : public platform::Object {
 public:
  using Object::Object;
  const char* TypeName() const override { return "Probe"; }
  void Kill() { MarkDestroyed(); }
  int Twice(int n) const { return 2 * n; }
  int value = 0;
};

class SpecialProbe : public Probe {
 public:
  using Probe::Probe;
  const char* TypeName() const override { return "SpecialProbe"; }
  std::string Special() const { return "special " + name(); }
};

class Other : public platform::Object {
 public:
  using Object::Object;
  const char* TypeName() const override { return "Other"; }
};

// Runs `code` and gives the message of the error it raised, or "" when it ran.
inline std::string ErrorOf(State& state, std::string_view code) {
  try {
    state.DoString(code, "test");
  } catch (const LuaError& error) {
    return error.message();
  }
  return "";
}

// The value of a Lua expression converted to R.
template <class R>
R Eval(State& state, const std::string& expression) {
  state.DoString("function __eval() return " + expression + " end", "eval");
  return state.GetFunction("__eval").Invoke<R>();
}

// Makes the global `Started()`, which sets `started`: a script calls it right before it loops,
// so that a test knows when to stop it.
inline void RegisterStarted(lua_State* L, std::atomic<bool>& started) {
  lua_pushlightuserdata(L, &started);
  lua_pushcclosure(
      L,
      [](lua_State* state) {
        static_cast<std::atomic<bool>*>(lua_touserdata(state, lua_upvalueindex(1)))->store(true);
        return 0;
      },
      1);
  lua_setglobal(L, "Started");
}

}  // namespace qorvale::lua::testing
