#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/Runtime.h"
#include "support/TempDir.h"

namespace qorvale::testing {

// A fresh runtime on a manual clock with its persistent folder in a temp directory,
// and every console line it logs. `onStart` runs on every new runtime before the test sees it.
class RuntimeFixture : public ::testing::Test {
 protected:
  explicit RuntimeFixture(platform::Config config = {},
                          std::function<void(Runtime&)> onStart = nullptr)
      : onStart_(std::move(onStart)) {
    config.persistentDataPath = dir.path() / "persistent";
    if (config.builtinPath == ".") {
      config.builtinPath = dir.path() / "builtin";
    }
    config_ = config;
    Start();
  }

  // A second start on the same device: a new runtime on the same folders and settings.
  void Restart() {
    runtime.reset();
    console.clear();
    Start();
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

 private:
  void Start() {
    runtime = std::make_unique<Runtime>(config_, std::make_unique<platform::ManualClock>());
    if (onStart_) {
      onStart_(*runtime);
    }
    runtime->engine().console().logMessageReceived().Connect(
        [this](const std::string& message, const std::string&, platform::LogType type) {
          console.push_back(std::string(platform::LogTypeName(type)) + ": " + message);
        });
  }

  platform::Config config_;
  std::function<void(Runtime&)> onStart_;
};

}  // namespace qorvale::testing
