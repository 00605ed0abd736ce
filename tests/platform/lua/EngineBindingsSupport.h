/*
 * Provides the common ground for tests of the engine bindings: a Lua state wired to an engine,
 * settings in a temporary directory, an empty config and a component registry. The constructor
 * fills the registry before handing it to the scene bindings. Derived fixtures add their own
 * bindings in their constructors, which run after this one.
 */
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "platform/config/Config.h"
#include "platform/engine/Engine.h"
#include "platform/lua/EngineBindings.h"
#include "platform/lua/LuaTestSupport.h"
#include "platform/lua/MathBindings.h"
#include "platform/lua/PhysicsBindings.h"
#include "platform/lua/SceneBindings.h"
#include "platform/lua/State.h"
#include "platform/physics/Register.h"
#include "platform/registry/ComponentRegistry.h"
#include "platform/registry/EngineComponents.h"
#include "platform/storage/StoredSettings.h"
#include "support/TempDir.h"

namespace qorvale::lua::testing {

// A state with the engine types registered over a headless engine.
class EngineBindingsTest : public ::testing::Test {
 protected:
  EngineBindingsTest() {
    platform::engine::Register(components);
    platform::physics::Register(components);
    platform::engine::Register(state, {engine, settings, config});
    platform::engine::RegisterMath(state);
    platform::engine::RegisterScene(state, components);
    platform::engine::RegisterPhysics(state, engine);
  }

  // The value of a Lua expression as text (tostring).
  std::string Text(const std::string& expression) {
    // Going through tostring lets nil, booleans and numbers be compared in one way.
    return Eval<std::string>(state, "tostring(" + expression + ")");
  }

  struct Case {
    std::string expression;
    std::string expected;  // tostring of the value
  };
  void ExpectAll(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      EXPECT_EQ(Text(c.expression), c.expected) << c.expression;
    }
  }

  // Must come before settings, which places its file in it and has to be destroyed before the
  // directory.
  qorvale::testing::TempDir dir;
  platform::Engine engine{std::make_unique<platform::ManualClock>()};
  platform::StoredSettings settings{dir / "settings.db"};
  platform::Config config;
  platform::ComponentRegistry components;
  // Declared last so that it is destroyed first, while the engine, settings and registry given to
  // its bindings still exist.
  State state;
};

}  // namespace qorvale::lua::testing
