#include "platform/lua/ScriptFramePump.h"

#include "platform/engine/Engine.h"
#include "platform/lua/State.h"

namespace qorvale::lua {

ScriptFramePump::ScriptFramePump(State& state) {
  state.DoString(
      "__qorvale_frame_event = function(name, ...)\n"
      "  local f = rawget(_G, name)\n"
      "  if type(f) == 'function' then return f(...) end\n"
      "end",
      "=frame pump");
  raise_ = state.GetFunction("__qorvale_frame_event");
  lua_pushnil(state.L());
  lua_setglobal(state.L(), "__qorvale_frame_event");
}

void ScriptFramePump::Update() {
  if (!raise_) {
    return;
  }
  const auto& time = engine().time();
  fixedTime_ += time.deltaTime();
  // The tolerance keeps float error from dropping a step when frames are whole
  // multiples of the fixed step.
  while (fixedTime_ + 1e-9 >= kFixedDeltaTime && raise_) {
    fixedTime_ -= kFixedDeltaTime;
    try {
      raise_.Call(std::string("FixedUpdate"), kFixedDeltaTime);
    } catch (...) {
      // The steps still owed are dropped: a handler that fails for a while would otherwise
      // owe more every frame and get them all in one burst once it works again.
      fixedTime_ = 0;
      throw;
    }
  }
  if (raise_) {
    raise_.Call(std::string("Update"), time.deltaTime(), time.unscaledDeltaTime());
  }
}

void ScriptFramePump::LateUpdate() {
  if (raise_) {
    raise_.Call(std::string("LateUpdate"));
  }
}

}  // namespace qorvale::lua
