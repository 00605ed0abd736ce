#pragma once

#include "fx/FxManager.h"
#include "platform/lua/State.h"
#include "platform/registry/ComponentRegistry.h"

namespace qorvale::fx {

// FxComp, FollowEffectComp and AttachComp for templates, with the fields their authors set;
// a registry that already knows them is left as it is.
void Register(platform::ComponentRegistry& registry);
// Script-visible FxManager, FxComp, FollowEffectComp and AttachComp. Also registers the
// component types for the runtime's templates, keeps `hooks` and lets the model cache reset
// the attach component of a pooled model.
void Register(lua::State& state, FxHooks hooks);

}  // namespace qorvale::fx
