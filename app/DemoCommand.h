#pragma once

#include <filesystem>
#include <optional>

#include "app/ScreenCaptures.h"

namespace qorvale::app {

struct DemoOptions {
  std::filesystem::path content = "content";  // the sample game: pack.toml and its sources
  std::filesystem::path work;                 // server set, built-in set, device data
  std::optional<double> seconds;
  bool fresh = false;  // start as a new device: forget what an earlier demo downloaded
  bool assumeYes = false;
  ScreenOptions screen;
};

// `qorvale demo`: packs the sample game into a server set and a built-in set, serves the
// server set from an update server inside this process on 127.0.0.1, and runs the shell
// against it with hot update on, so one command shows the whole start: manifest check,
// downloads, unpacking, the core bundles and the game's scripts. Returns the run's exit code
// (see RunCommand.h), or 2 when the sample cannot be packed or served.
int RunDemo(const DemoOptions& options);

}  // namespace qorvale::app
