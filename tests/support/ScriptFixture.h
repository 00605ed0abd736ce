#pragma once

#include <fstream>
#include <string>

#include "boot/LuaManager.h"
#include "support/ShellFixture.h"

namespace qorvale::testing {

// A runtime whose built-in folder holds the scripts a test writes.
class ScriptFixture : public ShellFixture {
 protected:
  using ShellFixture::ShellFixture;
  void WriteScript(const std::string& name, const std::string& text) {
    const auto file = runtime->config().builtinPath / "Lua" / (name + ".lua");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // Runs code in the script host's state (created by the test).
  void Run(const std::string& code) { LuaManager::Instance().LuaState_()->DoString(code, "=test"); }
  // The value of a script expression.
  template <class R>
  R Eval(const std::string& expression) {
    Run("function __eval() return " + expression + " end");
    return LuaManager::Instance().InvokeLuaFunction<R>("__eval");
  }
};

}  // namespace qorvale::testing
