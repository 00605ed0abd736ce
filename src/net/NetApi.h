#pragma once

#include "platform/lua/State.h"

namespace qorvale {

// Script-visible networking: Network, NetResult, Network.ReconnectStatus and Premier.
void RegisterNetApi(lua::State& state);

}  // namespace qorvale
