/*
 * Gives the log tests a runtime with its own temporary directories and a manual clock, and records
 * what the engine console does with each line. The constructor hooks the console twice, once as
 * its output and once on its event, so tests can compare `printed` with `raised`. Draw and
 * DrawnTexts run a GUI pass over the hub and return what the current sink shows.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ShellSettings.h"
#include "log/LogCenter.h"
#include "platform/runtime/Runtime.h"
#include "support/TempDir.h"

namespace qorvale::testing {

// A fresh runtime on a manual clock, with every line the console prints and every line it
// raises as its log-message event.
class LogFixture : public ::testing::Test {
 protected:
  LogFixture() {
    platform::Config config;
    config.persistentDataPath = dir.path() / "persistent";
    config.builtinPath = dir.path() / "builtin";
    runtime =
        std::make_unique<Runtime>(std::move(config), std::make_unique<platform::ManualClock>());
    core::ShellSettings settings;
    settings.hotUpdate = false;
    core::InstallSettings(*runtime, std::move(settings));
    console().SetOutput([this](platform::LogType type, const std::string& msg, const std::string&) {
      printed.push_back(Line(type, msg));
    });
    console().logMessageReceived().Connect(
        [this](const std::string& msg, const std::string&, platform::LogType type) {
          raised.push_back(Line(type, msg));
        });
  }

  // Gives entries such as "warning: w"; stack traces are not recorded.
  static std::string Line(platform::LogType type, const std::string& msg) {
    return std::string(platform::LogTypeName(type)) + ": " + msg;
  }

  platform::Engine& engine() { return runtime->engine(); }
  platform::ConsoleLog& console() { return engine().console(); }
  std::filesystem::path persistent() const { return runtime->config().persistentDataPath; }

  // One GUI pass of the hub; returns what it drew.
  std::vector<platform::GuiLabel> Draw() {
    // OnGUI has to run inside a pass, because lastPass returns the labels of the one just ended.
    engine().gui().BeginPass();
    LogCenter::OnGUI();
    engine().gui().EndPass();
    return engine().gui().lastPass();
  }

  std::vector<std::string> DrawnTexts() {
    std::vector<std::string> texts;
    for (const auto& label : Draw()) {
      texts.push_back(label.text);
    }
    return texts;
  }

  // Order matters: members are destroyed in reverse, so the runtime goes first, while the lists
  // its console hooks write to and the directory its sinks may still use exist.
  TempDir dir;
  std::vector<std::string> printed;
  std::vector<std::string> raised;
  std::unique_ptr<Runtime> runtime;
};

}  // namespace qorvale::testing
