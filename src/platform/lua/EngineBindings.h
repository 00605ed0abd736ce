#pragma once

#include "platform/config/Config.h"
#include "platform/engine/Engine.h"
#include "platform/lua/State.h"
#include "platform/storage/StoredSettings.h"

// The engine cannot see the binding layer, so its script-visible types are registered here.
namespace qorvale::platform::engine {

// What the engine types' static members reach; each must outlive the script state.
struct ScriptServices {
  Engine& engine;
  StoredSettings& settings;
  const Config& config;
};

// Object, SceneObject, Component, Transform, Camera, Time, Screen, KeyCode, Input,
// Application and StoredSettings, in that order: the shell's classes derive from them.
void Register(lua::State& state, const ScriptServices& services);

}  // namespace qorvale::platform::engine
