#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "update/UpdateState.h"

namespace qorvale::app {

// What one start of the shell did about updates, for its last console line.
struct RunSummary {
  bool hotUpdate = true;
  update::FetchTally fetched;
  std::uint64_t archivesUnpacked = 0;
  std::chrono::nanoseconds unpackTime{0};
  // Seconds from the first frame until the game's scripts took over; none: they never did.
  std::optional<double> startedAfter;
};

// One line, ending in a newline: "update: fetched 23 files, 84.0 MiB (from 127.0.0.1:8081 20,
// 127.0.0.1:8082 3); unpacked 20 archives (1.9 s of work); the game started after 3.2 s".
std::string FormatRunSummary(const RunSummary& summary);

}  // namespace qorvale::app
