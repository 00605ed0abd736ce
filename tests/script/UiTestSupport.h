#pragma once

#include <gtest/gtest.h>

#include <string>

#include "boot/LuaManager.h"
#include "platform/assets/ObjectTemplate.h"
#include "platform/lua/State.h"
#include "support/ScriptFixture.h"

namespace qorvale::testing {

// A script state with the script API, and UI trees built from template descriptions.
class UiScriptFixture : public ScriptFixture {
 protected:
  void SetUp() override {
    engine().screen().SetResolution(800, 600);
    ASSERT_TRUE(LuaManager::Instance().Create());
  }

  lua::State& state() { return *LuaManager::Instance().LuaState_(); }

  // Instantiates the description (one root object) and publishes the root as a global.
  platform::SceneObject* Build(const std::string& global, const std::string& description) {
    const auto bytes = std::as_bytes(std::span(description.data(), description.size()));
    const auto tree = platform::ObjectTemplate::Parse(
        global + ".json", {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    platform::SceneObject* root = tree->Instantiate(engine(), runtime->components());
    lua::Push(state().L(), root);
    lua_setglobal(state().L(), global.c_str());
    return root;
  }

  // Runs a test script; its failed asserts are script errors.
  void Check(const std::string& code) {
    SCOPED_TRACE(code);
    EXPECT_NO_THROW(Run(code));
  }
};

}  // namespace qorvale::testing
