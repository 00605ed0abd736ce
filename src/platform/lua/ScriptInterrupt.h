#pragma once

#include <atomic>
#include <mutex>

#include "platform/lua/LuaApi.h"

namespace qorvale::lua {

class State;

// Stops a running script from another thread. Request() arms a count hook that raises the
// error "interrupted" at the next instruction of any coroutine, and at every one after it, so
// that a script that loops for ever (or swallows the error with pcall and loops on) gives
// control back to its C++ caller. Compiled traces never run hooks, so an attached state runs
// on the interpreter only.
//
// Attach and Detach are called on the state's thread; Detach must come before the state is
// closed. Request and requested are safe on any thread.
class ScriptInterrupt {
 public:
  ScriptInterrupt() = default;
  ScriptInterrupt(const ScriptInterrupt&) = delete;
  ScriptInterrupt& operator=(const ScriptInterrupt&) = delete;

  // A request made before the state was attached arms the hook at once.
  void Attach(State& state);
  void Detach();
  void Request();
  bool requested() const { return requested_.load(); }

 private:
  void Arm();  // with lock_ held

  std::mutex lock_;
  lua_State* L_ = nullptr;  // guarded by lock_
  std::atomic<bool> requested_{false};
};

}  // namespace qorvale::lua
