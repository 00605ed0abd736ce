#pragma once

// Shared by the binding layer's sources; not part of its interface.

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/engine/Object.h"
#include "platform/lua/LuaApi.h"
#include "platform/lua/LuaError.h"
#include "platform/lua/Registry.h"
#include "platform/lua/StackGuard.h"

namespace qorvale::lua::detail {

// Registry and metatable keys: addresses used as light userdata.
extern const char kTypeKey;         // metatable field -> TypeInfo*
extern const char kStateKey;        // registry -> State*
extern const char kObjectCacheKey;  // registry -> object address -> userdata (weak values)
extern const char kValueTypeKeys[kValueTypeCount];  // registry -> metatable, in ValueType order

// Script name of a value type, in ValueType order, and its number fields.
const char* ValueTypeName(ValueType type);
std::span<const char* const> ValueTypeFields(ValueType type);

struct ObjectBox {
  std::weak_ptr<platform::Object> object;
  std::shared_ptr<platform::Object> owner;  // set when the script owns the object
  const ClassInfo* info;
};

struct EnumBox {
  const EnumInfo* info;
  std::int64_t value;
};

inline int AbsIndex(lua_State* L, int index) {
  return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
}

// The registered type whose metatable the value carries, if any.
const TypeInfo* TypeOf(lua_State* L, int index);
Registry& RegistryOf(lua_State* L);
const ClassInfo* ClassOfBox(lua_State* L, int index);  // object userdata only
const EnumBox* EnumBoxAt(lua_State* L, int index);

void SetObjectMetamethods(lua_State* L, int metatable);
void PushEnumBox(lua_State* L, const EnumInfo& info, std::int64_t value);
void SetEnumMetamethods(lua_State* L, int metatable);

// Pushes "<where>: <member>: <message>" as the error to raise.
void PushEntryError(lua_State* L, const char* member, std::string_view message);

// Runs an entry point's body under the stack guard and turns any exception into a
// pushed error message; false means: raise it. Kept out of line so that the frame
// calling lua_error holds no C++ objects.
template <class Body>
[[gnu::noinline]] bool RunEntry(lua_State* L, const char* member, const Body& body, int& results) {
  StackGuard guard(L, member);
  try {
    results = guard.Returning(body());
    return true;
  } catch (const LuaError& error) {
    PushEntryError(L, member, error.message());
  } catch (const std::exception& error) {
    PushEntryError(L, member, error.what());
  }
  return false;
}

template <class Body>
int Entry(lua_State* L, const char* member, const Body& body) {
  int results = 0;
  if (!RunEntry(L, member, body, results)) return lua_error(L);
  return results;
}

}  // namespace qorvale::lua::detail
