#pragma once

#include "platform/lua/State.h"

// The web client cannot see the binding layer, so its script-visible types are registered here.
namespace qorvale::platform::web {

// WebForm; after the engine's types, as it derives from Object.
void Register(lua::State& state);

}  // namespace qorvale::platform::web
