/*
 * Builds the one-line summary of a run from its counters: Fetched and Unpacked supply a clause
 * each, and FormatRunSummary joins them with the start time.
 */
#include "app/RunSummary.h"

#include <fmt/format.h>

#include "app/ByteCount.h"

namespace qorvale::app {

namespace {

std::string Fetched(const update::FetchTally& fetched) {
  if (fetched.files == 0) {
    return "fetched nothing";
  }
  std::string hosts;
  // An empty `hosts` marks the first entry, so no comma leads the list.
  for (const auto& [host, files] : fetched.filesByHost) {
    hosts += fmt::format("{}{} {}", hosts.empty() ? "" : ", ", host, files);
  }
  // The byte count is held at 0 or more before it becomes unsigned; -1 would otherwise turn into
  // 18446744073709551615.
  return fmt::format(
      "fetched {} file{}, {} (from {})", fetched.files, fetched.files == 1 ? "" : "s",
      ByteCount(static_cast<std::uint64_t>(std::max<std::int64_t>(fetched.bytes, 0))), hosts);
}

std::string Unpacked(const RunSummary& summary) {
  if (summary.archivesUnpacked == 0) {
    return "unpacked nothing";
  }
  // The nanoseconds become fractional seconds: 1,900,000,000 ns prints as 1.9 s.
  return fmt::format("unpacked {} archive{} ({:.1f} s of work)", summary.archivesUnpacked,
                     summary.archivesUnpacked == 1 ? "" : "s",
                     std::chrono::duration<double>(summary.unpackTime).count());
}

}  // namespace

std::string FormatRunSummary(const RunSummary& summary) {
  const std::string started =
      summary.startedAfter ? fmt::format("the game started after {:.1f} s", *summary.startedAfter)
                           : std::string("the game did not start");
  // With updates off the tallies are left out, whatever they hold.
  if (!summary.hotUpdate) {
    return fmt::format("update: off (hot_update = false); {}\n", started);
  }
  return fmt::format("update: {}; {}; {}\n", Fetched(summary.fetched), Unpacked(summary), started);
}

}  // namespace qorvale::app
