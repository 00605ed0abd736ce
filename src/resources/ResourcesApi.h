#pragma once

#include "platform/lua/State.h"

namespace qorvale {

class Helper;

// Script-visible members of HotResManager, and the asset classes its readers hand out.
void RegisterResourcesApi(lua::State& state);
// Helper's model pool and its forwards to the resource readers.
void RegisterResourceHelperMembers(lua::ClassBuilder<Helper>& helper);

}  // namespace qorvale
