#pragma once

#include "platform/lua/State.h"

namespace qorvale::sdk {

// What scripts see of the SDK bridge besides GameLuaAPI: the class SDK with the token check,
// the login verification and the installation identifier.
void Register(lua::State& state);

}  // namespace qorvale::sdk
