#pragma once

#include "platform/lua/State.h"
#include "platform/registry/ComponentRegistry.h"

namespace qorvale::components {

// The display helpers (RawImageAssist, RawHotTexture, TextAssist, SpriteAnimationComp, AniComp,
// Move) for templates and AddComponent, with their designer fields; a registry that knows
// them already is left as it is.
void RegisterDisplayHelpers(platform::ComponentRegistry& registry);
// The same, and their script-visible classes and members.
void RegisterDisplayHelpers(lua::State& state, platform::ComponentRegistry& registry);

}  // namespace qorvale::components
