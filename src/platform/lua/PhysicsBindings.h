#pragma once

#include "platform/engine/Engine.h"
#include "platform/lua/State.h"

namespace qorvale::platform::engine {

// LayerMask, the collider types, and Physics with its ray casts against `engine`'s world
// (which must outlive the state). A hit reaches scripts as a table {point, normal,
// distance, collider, transform, gameObject}; Physics.Raycast gives whether it hit and the
// hit (nil for a miss).
void RegisterPhysics(lua::State& state, Engine& engine);

}  // namespace qorvale::platform::engine
