/*
 * Installs a pb table with three functions that share one pool of message types per Lua state. The
 * pool hangs on a userdata kept in the registry, and each function also carries it as its first
 * upvalue. A call checks its arguments, then does its work inside Run, which turns a PbError into
 * a failure value plus message and leaves other exceptions to detail::Entry.
 */
#include "platform/lua/pb/PbModule.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/lua/Internal.h"
#include "platform/lua/pb/Codec.h"
#include "platform/lua/pb/ProtoPool.h"

namespace qorvale::lua {

namespace {

// The address is the key, not the value, so it cannot clash with other registry entries.
const char kPoolKey = 0;  // registry -> the state's pool userdata

pb::ProtoPool& PoolOf(lua_State* L) {
  pb::ProtoPool* pool = *static_cast<pb::ProtoPool**>(lua_touserdata(L, lua_upvalueindex(1)));
  // Only a script reaching into the registry can have collected it early.
  if (pool == nullptr) throw std::logic_error("the message types of this state are freed");
  return *pool;
}

int CollectPool(lua_State* L) {
  auto** slot = static_cast<pb::ProtoPool**>(lua_touserdata(L, 1));
  // Clearing the slot makes a second call delete nothing and lets PoolOf notice a collected pool.
  delete std::exchange(*slot, nullptr);
  return 0;
}

// Raises the usual bad-argument error, before any C++ object of the call exists.
std::string_view CheckString(lua_State* L, int arg) {
  // Numbers are refused too, where luaL_checklstring would convert them. The returned view is
  // valid only while the argument stays on the stack.
  if (lua_type(L, arg) != LUA_TSTRING) luaL_typerror(L, arg, "string");
  std::size_t size = 0;
  const char* data = lua_tolstring(L, arg, &size);
  return {data, size};
}

// Runs a pb function whose bad input is answered with `failure` and the message.
template <class Body>
int Run(lua_State* L, const char* member, bool failure_is_false, const Body& body) {
  const int base = lua_gettop(L);
  return detail::Entry(L, member, [&] {
    try {
      return body();
    } catch (const pb::PbError& error) {
      // Drops half-built tables and keys left by the codec but keeps the arguments, so the two
      // results end up on top.
      lua_settop(L, base);
      if (failure_is_false) {
        lua_pushboolean(L, 0);
      } else {
        lua_pushnil(L);
      }
      lua_pushstring(L, error.what());
      return 2;
    }
  });
}

const google::protobuf::Descriptor* FindType(pb::ProtoPool& pool, std::string_view name) {
  const google::protobuf::Descriptor* type = pool.FindMessage(name);
  if (type == nullptr) throw pb::PbError("unknown message type '" + std::string(name) + "'");
  return type;
}

int Load(lua_State* L) {
  const std::string_view bytes = CheckString(L, 1);
  return Run(L, "pb.load", true, [&] {
    PoolOf(L).Load(bytes);
    lua_pushboolean(L, 1);
    return 1;
  });
}

int Encode(lua_State* L) {
  const std::string_view name = CheckString(L, 1);
  luaL_checktype(L, 2, LUA_TTABLE);
  return Run(L, "pb.encode", false, [&] {
    pb::ProtoPool& pool = PoolOf(L);
    const auto message = pool.NewMessage(FindType(pool, name));
    const std::string bytes = pb::Encode(L, 2, *message);
    lua_pushlstring(L, bytes.data(), bytes.size());
    return 1;
  });
}

int Decode(lua_State* L) {
  const std::string_view name = CheckString(L, 1);
  const std::string_view bytes = CheckString(L, 2);
  return Run(L, "pb.decode", false, [&] {
    pb::ProtoPool& pool = PoolOf(L);
    const auto message = pool.NewMessage(FindType(pool, name));
    // Leaves the finished table on top as the single result.
    pb::Decode(L, bytes, *message);
    return 1;
  });
}

// Pushes the state's pool userdata, made on first use.
void PushPool(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kPoolKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_type(L, -1) == LUA_TUSERDATA) return;
  lua_pop(L, 1);
  auto pool = std::make_unique<pb::ProtoPool>();
  auto** slot = static_cast<pb::ProtoPool**>(lua_newuserdata(L, sizeof(pb::ProtoPool*)));
  *slot = nullptr;
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, CollectPool);
  lua_setfield(L, -2, "__gc");
  // The slot is null until the metatable is on, so __gc never sees an unset pointer; only then
  // does the userdata take ownership.
  lua_setmetatable(L, -2);
  *slot = pool.release();
  lua_pushlightuserdata(L, const_cast<char*>(&kPoolKey));
  lua_pushvalue(L, -2);
  // Takes the key and the copy, leaving the userdata on top as in the early return.
  lua_rawset(L, LUA_REGISTRYINDEX);
}

}  // namespace

void OpenPbModule(lua_State* L) {
  const int top = lua_gettop(L);
  PushPool(L);
  const int pool = lua_gettop(L);
  lua_createtable(L, 0, 3);
  const std::pair<const char*, lua_CFunction> functions[] = {
      {"load", Load}, {"encode", Encode}, {"decode", Decode}};
  for (const auto& [name, function] : functions) {
    lua_pushvalue(L, pool);
    lua_pushcclosure(L, function, 1);
    lua_setfield(L, -2, name);
  }
  // This registry table is package.loaded, so require finds the module without searching for a
  // file.
  luaL_findtable(L, LUA_REGISTRYINDEX, "_LOADED", 1);
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, "pb");
  lua_pop(L, 1);
  lua_setglobal(L, "pb");
  lua_settop(L, top);
}

}  // namespace qorvale::lua
