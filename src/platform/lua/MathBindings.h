#pragma once

#include "platform/lua/State.h"

namespace qorvale::platform::engine {

// The statics, operators and members of Vector2, Vector3, Vector4, Quaternion and Color,
// and the Ray value type. Values stay Lua tables: every read of a static or a property
// gives a new one, so a script changing its copy changes nothing else.
void RegisterMath(lua::State& state);

}  // namespace qorvale::platform::engine
