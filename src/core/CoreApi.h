#pragma once

#include "platform/lua/State.h"

namespace qorvale::core {

// Script-visible build settings: GameGlobal.
void Register(lua::State& state);

}  // namespace qorvale::core
