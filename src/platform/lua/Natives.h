#pragma once

#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/lua/Callable.h"
#include "platform/lua/Internal.h"

// C++ functions behind the script-side value types and the few calls that give scripts
// more than one result: plain Lua functions with the binding layer's argument conversion
// and error messages ("Quaternion.Euler: bad argument #1 ...").
namespace qorvale::lua::detail {

struct NativeBox {
  std::string name;
  std::unique_ptr<Overload> overload;
};

inline int CallNative(lua_State* L) {
  const auto* box = static_cast<const NativeBox*>(lua_touserdata(L, lua_upvalueindex(1)));
  return Entry(L, box->name.c_str(), [&] { return box->overload->Invoke(L, 1); });
}

inline int CollectNative(lua_State* L) {
  static_cast<NativeBox*>(lua_touserdata(L, 1))->~NativeBox();
  return 0;
}

// Pushes `function` as a Lua function; the state owns it from then on.
template <class F>
void PushNative(lua_State* L, std::string_view name, F function) {
  void* memory = lua_newuserdata(L, sizeof(NativeBox));
  new (memory) NativeBox{std::string(name), std::make_unique<FunctionOverload<F>>(function)};
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, CollectNative);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_pushcclosure(L, CallNative, 1);
}

// Sets table[key] = native, the table at `table`.
template <class F>
void SetNative(lua_State* L, int table, const char* key, std::string_view name, F function) {
  table = AbsIndex(L, table);
  PushNative(L, name, std::move(function));
  lua_setfield(L, table, key);
}

// Runs a chunk of the bindings with one argument, the table at the top of the stack (which
// it pops), leaving `results` results. The chunks are ours: a failure is a programming
// error (std::logic_error).
void RunBindingChunk(lua_State* L, std::string_view code, const char* chunk_name, int results = 0);

}  // namespace qorvale::lua::detail
