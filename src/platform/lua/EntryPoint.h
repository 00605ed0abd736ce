#pragma once

#include <exception>
#include <string_view>

#include "platform/lua/LuaApi.h"
#include "platform/lua/LuaError.h"
#include "platform/lua/StackGuard.h"

// How C functions called from scripts turn C++ failures into Lua errors.
namespace qorvale::lua::detail {

// Pushes "<where>: <member>: <message>" as the error to raise.
void PushEntryError(lua_State* L, const char* member, std::string_view message);

// Runs an entry point's body under the stack guard and turns any exception into a
// pushed error message; false means: raise it. Kept out of line so that the frame
// calling lua_error holds no C++ objects.
// The body of RunEntry, for an entry point that keeps no C++ objects of its own alive
// when it calls lua_error, and so may hold the try block itself. `base` is the stack top
// on entry.
template <class Body>
[[gnu::always_inline]] inline bool RunEntryInline(lua_State* L, const char* member,
                                                  [[maybe_unused]] int base, const Body& body,
                                                  int& results) {
  StackGuard guard(L, member, StackGuard::Mode::kReport, base);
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
[[gnu::noinline]] bool RunEntry(lua_State* L, const char* member, int base, const Body& body,
                                int& results) {
  return RunEntryInline(L, member, base, body, results);
}

template <class Body>
bool RunEntry(lua_State* L, const char* member, const Body& body, int& results) {
#ifdef QORVALE_STACK_CHECKS
  return RunEntry(L, member, lua_gettop(L), body, results);
#else
  return RunEntry(L, member, 0, body, results);
#endif
}

template <class Body>
int Entry(lua_State* L, const char* member, const Body& body) {
  int results = 0;
  if (!RunEntry(L, member, body, results)) return lua_error(L);
  return results;
}

}  // namespace qorvale::lua::detail
