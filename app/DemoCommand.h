#pragma once

#include <filesystem>
#include <optional>

#include "app/ScreenCaptures.h"

namespace qorvale::app {

struct DemoOptions {
  std::filesystem::path content = "content";  // the sample game: pack.toml and its sources
  // Where everything goes: missing, empty, or the folder of an earlier demo (emptied first).
  // Unset: a temporary folder, removed at the end unless `keep`.
  std::optional<std::filesystem::path> work;
  double seconds = 60;  // the whole session's bound
  bool keep = false;
  ScreenOptions screen;  // --screenshot, --screenshot-every, --window
};

// Exit codes of `qorvale demo`.
enum DemoExitCode : int {
  kDemoOk = 0,
  kDemoStageFailed = 1,  // a stage did not do what it should; the last lines name it
  kDemoUsage = 2,        // bad command line, sample or work folder
  kDemoInterrupted = 130,
};

// `qorvale demo`: the sample game from an installation to a finished session. In fresh
// folders it packs an older built-in set and a newer, signed server set; serves them on
// 127.0.0.1 from an update host behind one that refuses connections, with a file mirror that
// lost a file, a step-report collector, the game server and the SDK simulator; runs the shell
// on them, whose sample scripts play a scripted session (login, server list over HTTP,
// connect, clock, messages, UI, web image, on-demand pack); and tells what each stage did,
// checking it. Prints one line per stage in English and exits 0 only when all did well.
int RunDemo(const DemoOptions& options);

}  // namespace qorvale::app
