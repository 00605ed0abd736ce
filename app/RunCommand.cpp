#include "app/RunCommand.h"

#include <fmt/format.h>

#include <iostream>

#include "app/InterruptSignals.h"
#include "app/TerminalScreen.h"
#include "boot/Bootstrap.h"
#include "boot/FirstScene.h"
#include "boot/ScreenFitting.h"
#include "log/LogCenter.h"
#include "platform/runtime/Runtime.h"
#include "script/Helper.h"

namespace qorvale::app {

namespace {

std::string FormatLine(platform::LogType type, const std::string& message,
                       const std::string& trace) {
  std::string text = fmt::format("[{}] {}\n", platform::LogTypeName(type), message);
  if (!trace.empty()) {
    text += trace;
    if (trace.back() != '\n') {
      text += '\n';
    }
  }
  return text;
}

Bootstrap* FindBootstrap() {
  platform::SceneObject* boot = Helper::mainLogicObj().Get();
  return boot != nullptr ? boot->GetComponent<Bootstrap>() : nullptr;
}

}  // namespace

int Run(const RunOptions& options) {
  platform::Config config;
  try {
    config = platform::Config::Load(options.configFile);
  } catch (const platform::ConfigError& error) {
    std::cerr << "qorvale: " << error.what() << "\n";
    return kExitBadConfig;
  }

  InterruptSignals interrupts;
  int exitCode = kExitOk;
  // Outlives the runtime: the shutdown's log lines print through it.
  const std::unique_ptr<TerminalIo> io = OpenStdioTerminal();
  Terminal terminal(*io, DetectTerminalOptions(options.assumeYes));
  {
    Runtime runtime(std::move(config));
    auto& engine = runtime.engine();
    engine.console().SetOutput(
        [&terminal](platform::LogType type, const std::string& message, const std::string& trace) {
          terminal.Print(FormatLine(type, message, trace));
        });
    if (options.logFile) {
      LogCenter::OpenTrace(LogTraceType::File);
    }
    ScreenFitting::OnGameInit();
    RegisterFirstScene(engine);
    engine.LoadScene(kFirstSceneName);

    Bootstrap* bootstrap = FindBootstrap();
    const TerminalScreen screen(
        engine, terminal,
        bootstrap != nullptr ? bootstrap->loadingUI : platform::Ref<ScreenFitting>(), bootstrap);
    for (long frame = 0;; ++frame) {
      if (bootstrap != nullptr && bootstrap->launchFailed()) {
        terminal.Print("qorvale: the launch failed; see the error above\n");
        exitCode = kExitScriptFailed;
        break;
      }
      if (interrupts.Take()) {
        exitCode = kExitInterrupted;
        break;
      }
      if (engine.quitRequested() || (options.frames && frame >= *options.frames) ||
          (options.seconds && engine.time().realtimeSinceStartup() >= *options.seconds)) {
        break;
      }
      engine.Tick();
    }
  }
  return exitCode;
}

}  // namespace qorvale::app
