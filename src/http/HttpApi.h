#pragma once

#include "http/HttpRequestHelper.h"
#include "platform/lua/State.h"

namespace qorvale::http {

// Script-visible HttpRequestHelper; its requests reach the script state and the boot
// controller through `host`.
void Register(lua::State& state, Host host);

}  // namespace qorvale::http
