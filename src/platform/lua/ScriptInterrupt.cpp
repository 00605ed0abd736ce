#include "platform/lua/ScriptInterrupt.h"

#include "platform/lua/State.h"

namespace qorvale::lua {

namespace {

void RaiseInterrupted(lua_State* L, lua_Debug* /*where*/) {
  luaL_error(L, "interrupted");
}

}  // namespace

void ScriptInterrupt::Attach(State& state) {
  std::lock_guard lock(lock_);
  L_ = state.L();
  luaJIT_setmode(L_, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
  if (requested_) {
    Arm();
  }
}

void ScriptInterrupt::Detach() {
  std::lock_guard lock(lock_);
  L_ = nullptr;
}

void ScriptInterrupt::Request() {
  std::lock_guard lock(lock_);
  requested_ = true;
  if (L_ != nullptr) {
    Arm();
  }
}

// lua_sethook is made to be called while the state runs (Lua's own interpreter calls it from
// its signal handler): it only swaps the hook fields and the interpreter's dispatch table.
void ScriptInterrupt::Arm() {
  lua_sethook(L_, RaiseInterrupted, LUA_MASKCOUNT, 1);
}

}  // namespace qorvale::lua
