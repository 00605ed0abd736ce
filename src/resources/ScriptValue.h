#pragma once

#include "platform/lua/FunctionRef.h"

namespace qorvale {

// Any script value that C++ keeps beyond the call that passed it (the `param` handed back
// to a model read's callback). The value rides as the upvalue of a small function, so it is
// held by a counted function handle and dies with its state like every handle; nil is the
// none handle.
struct ScriptValue {
  lua::FunctionRef holder;
};

}  // namespace qorvale

namespace qorvale::lua {

template <>
struct Convert<ScriptValue> {
  static ScriptValue Get(lua_State* L, int index) {
    if (detail::IsNil(L, index)) {
      return {};
    }
    lua_pushvalue(L, index);
    lua_pushcclosure(L, Held, 1);
    ScriptValue value{FunctionRef::FromStack(L, -1)};
    lua_pop(L, 1);
    return value;
  }
  static void Push(lua_State* L, const ScriptValue& value) {
    if (value.holder.IsNone()) {
      lua_pushnil(L);
      return;
    }
    value.holder.PushFunction(L);
    lua_getupvalue(L, -1, 1);
    lua_remove(L, -2);
  }
  static bool Is(lua_State* /*L*/, int /*index*/) { return true; }

 private:
  static int Held(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    return 1;
  }
};

}  // namespace qorvale::lua
