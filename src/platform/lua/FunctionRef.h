#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/lua/Convert.h"
#include "platform/lua/LuaApi.h"
#include "platform/lua/LuaError.h"
#include "platform/lua/StackGuard.h"

namespace qorvale::lua {

class State;

namespace detail {

struct Handle;

// Shared by a state and every function handle made from it, so a handle can tell
// that its state is gone and outlive it safely. Counted without atomics: states and
// their handles belong to the main thread.
struct Anchor {
  lua_State* L = nullptr;  // nullptr once the state is disposed
  State* state = nullptr;
  // Calls that do not nest in another call run on this thread of the state, whose
  // stack keeps the traceback handler at slot 1, so they need not push it.
  lua_State* call_thread = nullptr;
  int traceback_ref = LUA_NOREF;
  int users = 1;    // the state itself plus every live handle
  int running = 0;  // calls into the state under way
  std::string last_traceback;
  std::vector<Handle*> spare;  // released handles, reused so handles cost no allocation

  Anchor() = default;
  Anchor(const Anchor&) = delete;
  Anchor& operator=(const Anchor&) = delete;
  ~Anchor();
};

void DropAnchorUser(Anchor* anchor);

struct Handle {
  Anchor* anchor = nullptr;
  int ref = LUA_NOREF;
  int copies = 0;
};

// One protected call through the state's traceback handler. Construction pushes the
// function (and the handler, for a call nested in another); Run calls with the
// arguments pushed since; destruction pops what the frame pushed. A Lua error leaves
// Run as LuaError. Inline: this is the path of every call into scripts.
class CallFrame {
 public:
  CallFrame(const Handle* handle, const char* where) : CallFrame(Check(handle), where) {
    lua_rawgeti(L_, LUA_REGISTRYINDEX, handle->ref);
  }
  // The caller pushes the function.
  CallFrame(Anchor* anchor, const char* where)
      : anchor_(anchor),
        nested_(anchor->running > 0),
        L_(nested_ ? anchor->L : anchor->call_thread),
        base_(nested_ ? lua_gettop(L_) : 1),
        guard_(L_, where, StackGuard::Mode::kThrow, base_) {
    if (nested_) lua_rawgeti(L_, LUA_REGISTRYINDEX, anchor_->traceback_ref);
  }
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;
  ~CallFrame() noexcept(false) {
    if (results_ < 0) {
      lua_settop(L_, base_);
    } else if (const int pushed = results_ + (nested_ ? 1 : 0); pushed > 0) {
      lua_pop(L_, pushed);
    }
  }

  lua_State* L() const { return L_; }
  void Run(int arguments, int results) {
    ++anchor_->running;
    const int status = lua_pcall(L_, arguments, results, nested_ ? base_ + 1 : 1);
    --anchor_->running;
    if (status != 0) ThrowError();
    results_ = results;
  }
  [[noreturn]] static void ThrowBadResult(const TypeError& error);

 private:
  static Anchor* Check(const Handle* handle) {
    if (handle == nullptr || handle->anchor->L == nullptr) ThrowNone();
    return handle->anchor;
  }
  [[noreturn]] static void ThrowNone();
  [[noreturn]] void ThrowError();

  Anchor* anchor_;
  bool nested_;
  lua_State* L_;
  int base_;
  int results_ = -1;  // until Run completes
  StackGuard guard_;  // declared last: checks after the frame has popped its values
};

}  // namespace detail

// A counted reference to a Lua function. Copies share one registry reference,
// released when the last copy goes; a handle whose state was disposed tests as none
// and may still be copied and destroyed.
class FunctionRef {
 public:
  FunctionRef() = default;
  FunctionRef(const FunctionRef& other) : handle_(other.handle_) {
    if (handle_ != nullptr) ++handle_->copies;
  }
  FunctionRef(FunctionRef&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  FunctionRef& operator=(FunctionRef other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~FunctionRef() { Release(); }

  // A handle on the function at `index` of the stack of a state made by State.
  static FunctionRef FromStack(lua_State* L, int index);

  bool IsNone() const { return handle_ == nullptr || handle_->anchor->L == nullptr; }
  explicit operator bool() const { return !IsNone(); }
  // Drops this copy; the last copy releases the registry reference.
  void Release() {
    detail::Handle* handle = std::exchange(handle_, nullptr);
    if (handle != nullptr && --handle->copies == 0) Free(handle);
  }
  // Whether both handles hold the same function value (raw equality).
  bool SameFunction(const FunctionRef& other) const;
  // Pushes the function onto L, which must belong to the handle's state.
  void PushFunction(lua_State* L) const;

  template <class... A>
  void Call(const A&... args) const {
    detail::CallFrame frame(handle_, "FunctionRef::Call");
    lua::Push(frame.L(), args...);
    frame.Run(static_cast<int>(sizeof...(A)), 0);
  }

  // The first result converted to R; R{} when the function returned nothing or nil.
  template <class R, class... A>
  R Invoke(const A&... args) const {
    static_assert(!std::is_same_v<R, std::string_view> &&
                      (!std::is_pointer_v<R> || kIsObject<std::remove_pointer_t<R>>),
                  "the result is popped before Invoke returns: ask for an owning type");
    detail::CallFrame frame(handle_, "FunctionRef::Invoke");
    lua_State* L = frame.L();
    lua::Push(L, args...);
    frame.Run(static_cast<int>(sizeof...(A)), 1);
    if (detail::IsNil(L, -1)) return R{};
    try {
      return Converter<R>::Get(L, -1);
    } catch (const TypeError& error) {
      detail::CallFrame::ThrowBadResult(error);
    }
  }

 private:
  friend class State;
  explicit FunctionRef(detail::Handle* handle) : handle_(handle) {}
  // Takes over a registry reference to a function.
  static FunctionRef Adopt(detail::Anchor* anchor, int ref);
  static void Free(detail::Handle* handle);

  detail::Handle* handle_ = nullptr;
};

// Script functions passed where C++ expects a callback. The callback calls through
// the protected-call wrapper; once the state is gone it does nothing and returns R{}.
template <class R, class... A>
struct Convert<std::function<R(A...)>> {
  static constexpr const char* kScriptType = "function";
  static std::function<R(A...)> Get(lua_State* L, int index) {
    if (detail::IsNil(L, index)) return {};
    if (lua_type(L, index) != LUA_TFUNCTION) detail::ThrowExpected(L, index, "function");
    return [function = FunctionRef::FromStack(L, index)](A... args) -> R {
      if (function.IsNone()) return R();
      if constexpr (std::is_void_v<R>) {
        function.Call(args...);
      } else {
        return function.template Invoke<R>(args...);
      }
    };
  }
  static bool Is(lua_State* L, int index) {
    return detail::IsNil(L, index) || lua_type(L, index) == LUA_TFUNCTION;
  }
};

}  // namespace qorvale::lua
