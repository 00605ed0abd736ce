#pragma once

#include "platform/lua/State.h"

namespace qorvale {

class Runtime;

// Registers every script-visible class in a new script state, one module a line: the
// engine types first, since the shell's classes derive from them, then each module's own.
// The runtime must outlive the state.
void RegisterScriptApi(lua::State& state, Runtime& runtime);

}  // namespace qorvale
