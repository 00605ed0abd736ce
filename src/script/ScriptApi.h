#pragma once

#include "platform/lua/State.h"

namespace qorvale::script {

// Script-visible Helper, with the members resources/ adds to it, then GameLuaAPI and
// GameLuaAPI.eChannel. The engine types must be registered first.
void Register(lua::State& state);

}  // namespace qorvale::script
