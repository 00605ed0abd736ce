#pragma once

#include "platform/lua/State.h"

namespace qorvale {

// Script-visible members of HotResManager.
void RegisterResourcesApi(lua::State& state);

}  // namespace qorvale
