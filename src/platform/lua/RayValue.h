/*
 * Moves rays between C++ and Lua as plain tables, leaving both fields to the Vector3 conversion;
 * Get throws on a wrong shape, while Is only tests it and restores the stack.
 */
#pragma once

#include "platform/engine/Math.h"
#include "platform/lua/Convert.h"

namespace qorvale::lua {

namespace detail {
extern const char kRayKey;  // registry -> metatable of Ray, set by the math bindings
}

// A ray travels as a table {origin = Vector3, direction = Vector3}.
template <>
struct Convert<platform::Ray> {
  static constexpr const char* kScriptType = "Ray";
  static void Push(lua_State* L, const platform::Ray& ray) {
    lua_createtable(L, 0, 2);
    Convert<platform::Vector3>::Push(L, ray.origin);
    lua_setfield(L, -2, "origin");
    Convert<platform::Vector3>::Push(L, ray.direction);
    lua_setfield(L, -2, "direction");
    lua_pushlightuserdata(L, const_cast<char*>(&detail::kRayKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    // With no metatable stored under the key, the lookup gives nil, which is popped so that the
    // bare table is still the one result.
    if (lua_istable(L, -1)) {
      lua_setmetatable(L, -2);
    } else {
      lua_pop(L, 1);
    }
  }
  static platform::Ray Get(lua_State* L, int index) {
    if (!lua_istable(L, index)) detail::ThrowExpected(L, index, "Ray");
    return platform::Ray(Field(L, index, "origin"), Field(L, index, "direction"));
  }
  static bool Is(lua_State* L, int index) {
    if (!lua_istable(L, index)) return false;
    lua_getfield(L, index, "origin");
    // The first field now lies on top, so a negative index must reach one further down: -1 becomes
    // -2.
    lua_getfield(L, index < 0 ? index - 1 : index, "direction");
    const bool is = Convert<platform::Vector3>::Is(L, -1) && Convert<platform::Vector3>::Is(L, -2);
    lua_pop(L, 2);
    return is;
  }

 private:
  // Pops the field on both paths, so a relative index stays right for Get's second call.
  static platform::Vector3 Field(lua_State* L, int index, const char* name) {
    lua_getfield(L, index, name);
    try {
      platform::Vector3 value = Convert<platform::Vector3>::Get(L, -1);
      lua_pop(L, 1);
      return value;
    } catch (...) {
      lua_pop(L, 1);
      throw TypeError(std::string("Ray expected, got table without Vector3 field '") + name + "'");
    }
  }
};

}  // namespace qorvale::lua
