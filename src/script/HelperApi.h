#pragma once

#include "platform/lua/State.h"

namespace qorvale {

class Helper;

// Helper's utility routines, device queries and forwards to the hot update.
void RegisterHelperRoutines(lua::ClassBuilder<Helper>& helper);

}  // namespace qorvale
