/*
 * Keeps Lua functions alive for C++ through registry references and reports failed calls as
 * exceptions. FromStack takes a reference and Adopt wraps it in a counted handle; when the last
 * copy goes, Free gives back the reference and keeps the handle for reuse. Each live handle also
 * counts as a user of the anchor, which is deleted with its last user.
 */
#include "platform/lua/FunctionRef.h"

#include <new>
#include <stdexcept>

#include "platform/lua/Internal.h"
#include "platform/lua/State.h"

namespace qorvale::lua {

namespace detail {

Anchor::~Anchor() {
  for (Handle* handle : spare) delete handle;
}

void DropAnchorUser(Anchor* anchor) {
  if (--anchor->users == 0) delete anchor;
}

void CallFrame::ThrowNone() {
  throw std::logic_error("call through a function handle that holds no function");
}

void CallFrame::ThrowError() {
  const char* text = lua_tostring(L_, -1);
  // Copied before the throw, since unwinding the frame pops the message. Error objects such as
  // tables have no text and get the fallback.
  std::string message = text != nullptr ? text : "(error object is not a string)";
  std::string traceback = std::move(anchor_->last_traceback);
  anchor_->last_traceback.clear();
  throw LuaError(std::move(message), std::move(traceback));
}

void CallFrame::ThrowBadResult(const TypeError& error) {
  throw TypeError(std::string("bad result (") + error.what() + ")");
}

}  // namespace detail

FunctionRef FunctionRef::Adopt(detail::Anchor* anchor, int ref) {
  detail::Handle* handle = nullptr;
  if (anchor->spare.empty()) {
    handle = new detail::Handle;
  } else {
    handle = anchor->spare.back();
    anchor->spare.pop_back();
  }
  *handle = detail::Handle{anchor, ref, 1};
  ++anchor->users;
  return FunctionRef(handle);
}

FunctionRef FunctionRef::FromStack(lua_State* L, int index) {
  State* state = State::From(L);
  if (state == nullptr) throw std::logic_error("the Lua state was not made by lua::State");
  // luaL_ref pops its value, so it is given a copy and the caller's stack stays as it was.
  lua_pushvalue(L, index);
  return Adopt(state->anchor(), luaL_ref(L, LUA_REGISTRYINDEX));
}

void FunctionRef::Free(detail::Handle* handle) {
  detail::Anchor* anchor = handle->anchor;
  if (anchor->L != nullptr) luaL_unref(anchor->L, LUA_REGISTRYINDEX, handle->ref);
  // Free runs from destructors, so a failure to grow the list must not escape.
  try {
    anchor->spare.push_back(handle);
  } catch (const std::bad_alloc&) {
    delete handle;
  }
  // Last, because this may delete the anchor, and with it the handle just stored in spare.
  detail::DropAnchorUser(anchor);
}

bool FunctionRef::SameFunction(const FunctionRef& other) const {
  if (IsNone() || other.IsNone()) return IsNone() && other.IsNone();
  if (handle_->anchor != other.handle_->anchor) return false;
  if (handle_ == other.handle_) return true;
  lua_State* L = handle_->anchor->L;
  lua_rawgeti(L, LUA_REGISTRYINDEX, handle_->ref);
  // Taking the same function from the stack twice gives two references, so the values themselves
  // are compared.
  lua_rawgeti(L, LUA_REGISTRYINDEX, other.handle_->ref);
  const bool same = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return same;
}

void FunctionRef::PushFunction(lua_State* L) const {
  if (IsNone()) throw std::logic_error("push of a function handle that holds no function");
  if (State::From(L) != handle_->anchor->state) {
    throw std::logic_error("a function handle was pushed onto another Lua state");
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, handle_->ref);
}

void Convert<FunctionRef>::Push(lua_State* L, const FunctionRef& function) {
  if (function.IsNone()) {
    lua_pushnil(L);
  } else {
    function.PushFunction(L);
  }
}

FunctionRef Convert<FunctionRef>::Get(lua_State* L, int index) {
  if (detail::IsNil(L, index)) return {};
  if (lua_type(L, index) != LUA_TFUNCTION) detail::ThrowExpected(L, index, "function");
  return FunctionRef::FromStack(L, index);
}

bool Convert<FunctionRef>::Is(lua_State* L, int index) {
  return detail::IsNil(L, index) || lua_type(L, index) == LUA_TFUNCTION;
}

}  // namespace qorvale::lua
