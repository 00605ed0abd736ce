#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Runtime.h"
#include "support/TempDir.h"

namespace qorvale::testing {

// A fresh runtime on a manual clock with its persistent folder in a temp directory,
// and every console line it logs.
class RuntimeFixture : public ::testing::Test {
 protected:
  explicit RuntimeFixture(platform::Config config = {}) {
    config.persistentDataPath = dir.path() / "persistent";
    if (config.builtinPath == ".") {
      config.builtinPath = dir.path() / "builtin";
    }
    config.hotUpdate = false;
    runtime =
        std::make_unique<Runtime>(std::move(config), std::make_unique<platform::ManualClock>());
    runtime->engine().console().logMessageReceived().Connect(
        [this](const std::string& message, const std::string&, platform::LogType type) {
          console.push_back(std::string(platform::LogTypeName(type)) + ": " + message);
        });
  }

  platform::Engine& engine() { return runtime->engine(); }

  bool Logged(const std::string& line) const {
    for (const auto& l : console) {
      if (l == line) {
        return true;
      }
    }
    return false;
  }

  TempDir dir;
  std::vector<std::string> console;
  std::unique_ptr<Runtime> runtime;
};

}  // namespace qorvale::testing
