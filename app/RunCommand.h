#pragma once

#include <filesystem>
#include <optional>

namespace qorvale::app {

struct RunOptions {
  std::filesystem::path configFile;
  std::optional<long> frames;
  std::optional<double> seconds;
  bool logFile = false;
  bool assumeYes = false;  // answer every message box of the loading screen with its button
};

// Exit codes of `qorvale run`.
enum ExitCode : int {
  kExitOk = 0,
  kExitScriptFailed = 1,  // the launch failed: the core bundles or the main script
  kExitUsage = 2,         // bad command line or configuration
  kExitBadConfig = 2,
  kExitInterrupted = 130,
};

// Runs frames until the scripts quit, a bound is reached or the user interrupts.
int Run(const RunOptions& options);

}  // namespace qorvale::app
