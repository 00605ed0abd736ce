#pragma once

#include <memory>

#include "platform/assets/Assets.h"
#include "platform/engine/Object.h"
#include "platform/lua/State.h"

namespace qorvale {

class Helper;

namespace resources {

// Script-visible members of HotResManager, and the asset classes its readers hand out.
void Register(lua::State& state);
// Helper's model pool and its forwards to the resource readers; script/ adds them to Helper.
void RegisterHelperMembers(lua::ClassBuilder<Helper>& helper);
// The atlas a script holds, as ReadAtlas handed it out; null for any other object.
std::shared_ptr<const platform::SpriteAtlas> HeldAtlas(const platform::Object& held);

}  // namespace resources

}  // namespace qorvale
