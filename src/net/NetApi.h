#pragma once

#include "platform/lua/State.h"

namespace qorvale::net {

// Script-visible networking: NetResult, Network, Network.ReconnectStatus and Premier.
void Register(lua::State& state);

}  // namespace qorvale::net
