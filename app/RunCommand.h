#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/RunSummary.h"
#include "app/ScreenCaptures.h"

namespace qorvale::app {

struct RunOptions {
  std::filesystem::path configFile;
  std::optional<long> frames;
  std::optional<double> seconds;
  bool logFile = false;
  bool assumeYes = false;  // answer every message box of the loading screen with its button
  bool strict = false;     // the first script error ends the run (also `[run] strict`)
  // For a caller that tells its own story (the demo): the log lines are not printed but
  // handed to `observeLine` as they come, and the closing summary goes to `summary`.
  bool quiet = false;
  std::function<void(const std::string&)> observeLine;
  RunSummary* summary = nullptr;
  ScreenOptions screen;  // --screenshot, --screenshot-every, --window
};

// Exit codes of `qorvale run`.
enum ExitCode : int {
  kExitOk = 0,
  // The launch failed (core bundles, main script), or a script error under --strict.
  kExitScriptFailed = 1,
  kExitUsage = 2,  // bad command line or configuration
  kExitBadConfig = 2,
  kExitNotStarted = 3,  // the bound was reached before Main_OnGameStart ran
  kExitInterrupted = 130,
};

// What `qorvale run --help` says about the exit codes.
inline constexpr const char* kRunExitCodes =
    "Exit codes:\n"
    "  0    the run ended normally (scripts quit, or the bound after the game started)\n"
    "  1    the launch failed (a core bundle or the main script), or with --strict the first\n"
    "       script error\n"
    "  2    bad command line or configuration, or --window without a display\n"
    "  3    --frames or --seconds was reached before Main_OnGameStart ran (stuck update)\n"
    "  130  interrupted (Ctrl-C or SIGTERM)";

// Runs frames until the scripts quit, a bound is reached or the user interrupts.
int Run(const RunOptions& options);

}  // namespace qorvale::app
