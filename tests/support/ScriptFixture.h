#pragma once

#include <fstream>
#include <string>

#include "support/RuntimeFixture.h"

namespace qorvale::testing {

// A runtime whose built-in folder holds the scripts a test writes.
class ScriptFixture : public RuntimeFixture {
 protected:
  void WriteScript(const std::string& name, const std::string& text) {
    const auto file = runtime->config().builtinPath / "Lua" / (name + ".lua");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
};

}  // namespace qorvale::testing
