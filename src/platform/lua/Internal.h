#pragma once

// Shared by the binding layer's sources; not part of its interface.

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/engine/Object.h"
#include "platform/lua/EntryPoint.h"
#include "platform/lua/LuaApi.h"
#include "platform/lua/LuaError.h"
#include "platform/lua/Registry.h"

namespace qorvale::lua::detail {

// Registry and metatable keys: addresses used as light userdata.
extern const char kTypeKey;         // metatable field -> TypeInfo*
extern const char kStateKey;        // registry -> State*
extern const char kObjectCacheKey;  // registry -> object address -> userdata (weak values)
extern const char kValueTypeKeys[kValueTypeCount];  // registry -> metatable, in ValueType order

// Script name of a value type, in ValueType order, and its number fields.
const char* ValueTypeName(ValueType type);
std::span<const char* const> ValueTypeFields(ValueType type);

// The userdata of an object reference. `tag` tells it from other userdata of the same
// size without a look at the metatable.
extern const char kObjectBoxTag;
struct ObjectBox {
  const char* tag = &kObjectBoxTag;
  std::weak_ptr<platform::Object> object;
  std::shared_ptr<platform::Object> owner;  // set when the script owns the object
  const ClassInfo* info = nullptr;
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

}  // namespace qorvale::lua::detail
