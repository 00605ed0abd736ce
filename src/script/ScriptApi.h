#pragma once

#include "platform/lua/State.h"

namespace qorvale {

// Registers every script-visible class in a new script state: the engine types the
// shell's classes touch, then the shell's own classes. Each subsystem adds its own
// Register* function to the list in ScriptApi.cpp.
void RegisterScriptApi(lua::State& state);

}  // namespace qorvale
