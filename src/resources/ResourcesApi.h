#pragma once

#include "platform/lua/State.h"

namespace qorvale {

class Helper;

namespace resources {

// Script-visible members of HotResManager, and the asset classes its readers hand out.
void Register(lua::State& state);
// Helper's model pool and its forwards to the resource readers; script/ adds them to Helper.
void RegisterHelperMembers(lua::ClassBuilder<Helper>& helper);

}  // namespace resources

}  // namespace qorvale
