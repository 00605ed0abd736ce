/*
 * Takes the shell from its configuration to the closing summary and gives back the exit code. Run
 * checks the configuration and the trusted keys, sets up the interrupt watcher and the terminal,
 * then builds the runtime in an inner block and loads the first scene. Its loop asks
 * EndBeforeFrame before each engine tick whether the run is over. The order of declarations
 * matters: later objects refer to earlier ones and are destroyed first, so the terminal and the
 * interrupt are still there while the runtime shuts down.
 */
#include "app/RunCommand.h"

#include <chrono>
#include <iostream>
#include <optional>

#include "app/InterruptSignals.h"
#include "app/RunSummary.h"
#include "app/TerminalScreen.h"
#include "boot/Bootstrap.h"
#include "boot/FirstScene.h"
#include "boot/LuaManager.h"
#include "boot/ScreenFitting.h"
#include "codec/ZIPWrapper.h"
#include "core/ShellSettings.h"
#include "log/LogCenter.h"
#include "log/LogConsoleTrace.h"
#include "platform/android/DesktopActivity.h"
#include "platform/android/SdkControlPort.h"
#include "platform/android/SdkSimulator.h"
#include "platform/lua/ScriptInterrupt.h"
#include "platform/render/Renderer.h"
#include "platform/runtime/Runtime.h"
#include "platform/window/Window.h"
#include "update/SignedManifests.h"

namespace qorvale::app {

namespace {

// Console lines and the hub's console sink print alike, each line once.
void PrintLogLines(platform::Engine& engine, Terminal& terminal, bool hubConsole) {
  // The callback keeps a reference to `terminal`, which therefore has to outlive the engine's
  // console. An empty trace is passed on as none.
  engine.console().SetOutput(
      [&terminal](platform::LogType type, const std::string& message, const std::string& trace) {
        terminal.Print(FormatConsoleLine(static_cast<std::uint8_t>(type), message,
                                         trace.empty() ? std::nullopt : std::optional(trace),
                                         std::chrono::system_clock::now()));
      });
  if (hubConsole) {
    LogCenter::OpenTrace(std::make_unique<LogConsoleTrace>(
        [&terminal](const std::string& text) { terminal.Print(text); },
        std::chrono::system_clock::now, LogConsoleTrace::ConsoleLines::LeaveToConsole));
  }
}

// What ends the run before the next frame.
struct RunLimits {
  const RunOptions& options;
  bool strict;
  const InterruptWatcher& interrupts;
};

// The exit code when the run ends before frame number `frame`, with its line on the terminal.
std::optional<int> EndBeforeFrame(const RunLimits& limits, long frame, platform::Engine& engine,
                                  const Bootstrap* bootstrap, Terminal& terminal) {
  // The order decides which code wins when several ends come together: an interrupt beats a failed
  // launch, which beats a strict script error, and a quit request comes before the bounds. So
  // scripts that quit with none of those errors give kExitOk even if loading was not over.
  if (limits.interrupts.interrupted()) {
    terminal.Print("qorvale: interrupted; shutting down (interrupt again to end at once)\n");
    return kExitInterrupted;
  }
  if (bootstrap != nullptr && bootstrap->launchFailed()) {
    terminal.Print("qorvale: the launch failed; see the error above\n");
    return kExitScriptFailed;
  }
  if (limits.strict && LuaManager::Instance().scriptErrorCount() > 0) {
    terminal.Print("qorvale: a script error ended the run (strict); see the error above\n");
    return kExitScriptFailed;
  }
  if (engine.quitRequested()) {
    return kExitOk;
  }
  const RunOptions& options = limits.options;
  // `frame` counts the ticks already done, so --frames 3 runs frames 0, 1 and 2 and ends when
  // asked about 3. The bound in seconds is also looked at between frames, so a long tick can
  // overrun it.
  if ((options.frames && frame >= *options.frames) ||
      (options.seconds && engine.time().realtimeSinceStartup() >= *options.seconds)) {
    if (bootstrap == nullptr || !bootstrap->loading_over) {
      terminal.Print("qorvale: the game did not start within the bound\n");
      return kExitNotStarted;
    }
    return kExitOk;
  }
  return std::nullopt;
}

// The simulated SDK answers the desktop activity's calls; the control port takes callbacks
// from outside. Both address the boot object, which carries the SDK component.
struct SdkSide {
  std::shared_ptr<platform::android::DesktopActivity> activity;
  std::unique_ptr<platform::android::SdkSimulator> simulator;
  std::unique_ptr<platform::android::SdkControlPort> controlPort;

  SdkSide(Runtime& runtime, std::optional<platform::android::SdkSimulation> simulation) {
    auto& engine = runtime.engine();
    activity = std::dynamic_pointer_cast<platform::android::DesktopActivity>(
        runtime.androidPlayer().currentActivity());
    if (simulation && activity != nullptr) {
      simulator = std::make_unique<platform::android::SdkSimulator>(engine, kBootObjectName,
                                                                    std::move(*simulation));
      // The listener holds `this`, so the object must stay where it was built; that is why copying
      // is deleted, and moving with it.
      activity->SetCallListener([this](const std::string& method) { simulator->OnCall(method); });
    }
    if (const std::uint16_t port = runtime.config().sdk.controlPort; port != 0) {
      controlPort = std::make_unique<platform::android::SdkControlPort>(engine.messages(),
                                                                        kBootObjectName, port);
      engine.console().Log("SDK control port: 127.0.0.1:" + std::to_string(port));
    }
  }
  SdkSide(const SdkSide&) = delete;
  SdkSide& operator=(const SdkSide&) = delete;
  // The activity is shared with the runtime and can outlive this object, so the listener is taken
  // off before the simulator it calls is destroyed.
  ~SdkSide() {
    if (activity != nullptr) {
      activity->SetCallListener(nullptr);
    }
  }
};

}  // namespace

int Run(const RunOptions& options) {
  std::optional<core::BuildConfiguration> build;
  std::optional<platform::android::SdkSimulation> simulation;
  try {
    build = core::BuildConfiguration::Load(options.configFile);
    if (build->settings.dev) {
      build->config.fadeLogo = false;
    }
    if (build->config.sdk.simulator) {
      simulation = platform::android::SdkSimulation::Load(*build->config.sdk.simulator);
    }
  } catch (const platform::ConfigError& error) {
    std::cerr << "qorvale: " << error.what() << "\n";
    return kExitBadConfig;
  }
  try {
    // The parsed keys are dropped here: the call is made for its error, so a malformed setting
    // ends the run before a runtime exists.
    update::ParseTrustedKeySetting(build->settings.trustedKeys);
  } catch (const manifest::TrustedKeyError& error) {
    std::cerr << "qorvale: " << options.configFile.string() << ": " << error.what() << "\n";
    return kExitBadConfig;
  }
  const bool hubConsole = build->settings.logConsole && !options.logFile;
  const bool strict = options.strict || build->settings.strict;

  // The interrupt and its watcher outlive the runtime: a second interrupt still ends a
  // shutdown that hangs.
  lua::ScriptInterrupt interrupt;
  // An interrupt shows up in two places: the frame loop reads it from the watcher, and Request
  // reaches the object that LuaManager is given below.
  const InterruptWatcher interrupts([&interrupt] { interrupt.Request(); });
  int exitCode = kExitOk;
  // Outlives the runtime: the shutdown's log lines print through it.
  const std::unique_ptr<TerminalIo> io = OpenStdioTerminal();
  Terminal terminal(*io, DetectTerminalOptions(options.assumeYes));
  {
    // `build` is emptied in two steps, the configuration here and the settings on the next line.
    // Neither may be read from it afterwards; later code asks runtime.config() or
    // core::Settings().
    Runtime runtime(std::move(build->config));
    core::InstallSettings(runtime, std::move(build->settings));
    auto& engine = runtime.engine();
    if (!options.quiet) {
      PrintLogLines(engine, terminal, hubConsole);
    }
    if (options.observeLine) {
      engine.console().logMessageReceived().Connect(
          [&options](const std::string& message, const std::string&, platform::LogType) {
            options.observeLine(message);
          });
    }
    if (options.logFile) {
      LogCenter::OpenTrace(LogTraceType::File);
    }
    LuaManager::Instance().SetInterrupt(&interrupt);
    // Declared outside the try so that it lives to the end of the run, and built in place because
    // it cannot be moved.
    std::optional<SdkSide> sdk;
    try {
      sdk.emplace(runtime, std::move(simulation));
    } catch (const platform::android::ControlPortError& error) {
      terminal.Print(std::string("qorvale: ") + error.what() + "\n");
      return kExitBadConfig;
    }
    ScreenFitting::OnGameInit();
    RegisterFirstScene(engine);
    engine.LoadScene(kFirstSceneName);

    // Has to come before the window is made, which dereferences the renderer.
    if (options.screen.wanted() && runtime.renderer() == nullptr) {
      terminal.Print(
          "qorvale: this build has no renderer; --screenshot, --screenshot-every and "
          "--window are unavailable\n");
      return kExitUsage;
    }
    std::unique_ptr<platform::window::Window> window;
    if (options.screen.window) {
      try {
        window = std::make_unique<platform::window::Window>(engine, *runtime.renderer(), "qorvale");
      } catch (const platform::window::WindowError& error) {
        terminal.Print(std::string("qorvale: --window: ") + error.what() + "\n");
        return kExitUsage;
      }
    }
    const ScreenCaptures captures(engine, options.screen.screenshots, options.screen.every);

    // Looked up after the first scene was loaded, and may be null, so the uses below test for it.
    // Without it a reached bound ends in kExitNotStarted, as nothing can tell that the game
    // started.
    Bootstrap* bootstrap = Bootstrap::Find();
    const TerminalScreen screen(
        engine, terminal,
        bootstrap != nullptr ? bootstrap->loadingUI : platform::Ref<ScreenFitting>(), bootstrap);
    const RunLimits limits{options, strict, interrupts};
    RunSummary summary;
    summary.hotUpdate = core::Settings().hotUpdate;
    for (long frame = 0;; ++frame) {
      // Asked before the tick, so with --frames 0 no frame runs.
      if (const std::optional<int> end =
              EndBeforeFrame(limits, frame, engine, bootstrap, terminal)) {
        exitCode = *end;
        break;
      }
      engine.Tick();
      // Noted once, after the tick in which loading_over is first seen true, so the time includes
      // that whole frame.
      if (!summary.startedAfter && bootstrap != nullptr && bootstrap->loading_over) {
        summary.startedAfter = engine.time().realtimeSinceStartup();
      }
    }
    if (bootstrap != nullptr) {
      summary.fetched = bootstrap->fetched();
    }
    summary.archivesUnpacked = ZIPWrapper::DecodedCount();
    summary.unpackTime = ZIPWrapper::DecodeTime();
    if (options.summary != nullptr) {
      *options.summary = summary;
    } else {
      terminal.Print(FormatRunSummary(summary));
    }
    // Printed even when the caller took the summary. With --frames 10, a capture for frame 12 is
    // listed and one for frame 10 is not.
    for (const ScreenshotAt& missed : captures.Missed()) {
      terminal.Print("qorvale: no screenshot " + missed.file.string() +
                     ": the run ended before frame " + std::to_string(missed.frame) + "\n");
    }
  }
  // The inner block has ended by now, so the runtime has shut down and printed its last lines
  // before the code goes back.
  return exitCode;
}

}  // namespace qorvale::app
