#pragma once

#include "platform/engine/Engine.h"
#include "platform/lua/State.h"
#include "platform/registry/ComponentRegistry.h"

namespace qorvale::platform::engine {

// Components by type on scene objects and components (a class table such as `Text`, or a
// type name), layers, and the transform's and camera's geometry. Adds to the classes
// Register made; AddComponent builds through `components`, which must outlive the state.
void RegisterScene(lua::State& state, const ComponentRegistry& components);

}  // namespace qorvale::platform::engine
