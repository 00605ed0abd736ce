#pragma once

#include <functional>

#include "platform/engine/SceneObject.h"

namespace qorvale::resources {

// What makes a loaded creature model pickable: the pick components live above this module,
// so their module sets the hook. Without one, a creature loads like any other model.
using CreaturePickHook =
    std::function<void(platform::SceneObject& parent, platform::SceneObject& model)>;

// For the current runtime.
void SetCreaturePickHook(CreaturePickHook hook);
// Hands a model loaded under `parent` to the hook, if one is set.
void HandCreatureToPick(platform::SceneObject& parent, platform::SceneObject& model);

}  // namespace qorvale::resources
