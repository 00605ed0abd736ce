/*
 * Checks how repeated script errors are condensed: the first report is written in full with its
 * traceback, later ones are only counted, and a summary line follows. Report takes an error with
 * its frame number, Sweep lets quiet errors expire, and Flush writes what is pending. Lines go to
 * a callback that collects them, and frame numbers are passed in directly, so no engine is needed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/ScriptErrorLog.h"

namespace qorvale {
namespace {

using ::testing::ElementsAreArray;

// Text up to the first line break reappears in the summary line; the traceback is written only
// with the full report.
constexpr const char* kBoom = "Main.lua:3: boom\nstack traceback:\n\tMain.lua:3: in Main_Update";
constexpr const char* kOther = "Main.lua:9: other\nstack traceback:\n\tMain.lua:9: in Update";

// One error report in a frame, or a sweep at the start of a frame (text empty).
struct Step {
  std::int64_t frame;
  const char* text;
};

// Repeats are counted in frames, not reports: frames 1, 2, 3, 3, 4 give "3 more frames, the last
// 4". Gaps inside the window do not count, so 1, 3, 5 give 2 more. An error seen in a single frame
// gets no summary, which is why frames 1 and 40 yield two full reports and nothing else.
TEST(ScriptErrorLogTest, EachDistinctErrorIsLoggedOnceAndItsRepeatsCounted) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> lines;  // after the steps and a Flush
  } cases[] = {
      {"one error", {{5, kBoom}}, {std::string("script error: ") + kBoom}},
      {"the same frame twice", {{5, kBoom}, {5, kBoom}}, {std::string("script error: ") + kBoom}},
      {"every frame, still failing at the end",
       {{1, kBoom}, {2, kBoom}, {3, kBoom}, {3, kBoom}, {4, kBoom}},
       {std::string("script error: ") + kBoom,
        "script error repeated in 3 more frames, the last 4: Main.lua:3: boom"}},
      {"every frame, then it stops",
       {{1, kBoom}, {2, kBoom}, {3, {}}, {33, {}}, {34, {}}},
       {std::string("script error: ") + kBoom,
        "script error repeated in 1 more frame, the last 2: Main.lua:3: boom"}},
      {"every other frame counts as repeating",
       {{1, kBoom}, {3, kBoom}, {5, kBoom}},
       {std::string("script error: ") + kBoom,
        "script error repeated in 2 more frames, the last 5: Main.lua:3: boom"}},
      {"back after a quiet second is logged again",
       {{1, kBoom}, {40, kBoom}},
       {std::string("script error: ") + kBoom, std::string("script error: ") + kBoom}},
      {"two errors alternating",
       {{1, kBoom}, {1, kOther}, {2, kOther}, {2, kBoom}, {3, kBoom}},
       {std::string("script error: ") + kBoom, std::string("script error: ") + kOther,
        "script error repeated in 2 more frames, the last 3: Main.lua:3: boom",
        "script error repeated in 1 more frame, the last 2: Main.lua:9: other"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    ScriptErrorLog log([&](const std::string& line) { lines.push_back(line); });
    for (const Step& step : c.steps) {
      // A step written with {} has a null text, and that selects a sweep.
      if (step.text != nullptr) {
        log.Report(step.text, step.frame);
      } else {
        log.Sweep(step.frame);
      }
    }
    // Flush writes the summaries still pending; with two errors they come in the order in which
    // the errors were first reported.
    log.Flush();
    EXPECT_THAT(lines, ElementsAreArray(c.lines));
  }
}

TEST(ScriptErrorLogTest, TheCountLineComesOnceTheErrorHasBeenQuietForTheWholeWindow) {
  std::vector<std::string> lines;
  // The second argument sets the window to 2 frames, which keeps the frame numbers small.
  ScriptErrorLog log([&](const std::string& line) { lines.push_back(line); }, 2);
  log.Report(kBoom, 1);
  log.Report(kBoom, 2);
  // The error was last seen in frame 2. At frame 4 the gap is 2, still within the window; at frame
  // 5 it is 3, and the summary is written.
  log.Sweep(4);
  EXPECT_EQ(lines.size(), 1u) << "two frames without it are still within the window";
  log.Sweep(5);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "script error repeated in 1 more frame, the last 2: Main.lua:3: boom");
  log.Flush();
  EXPECT_EQ(lines.size(), 2u) << "nothing is counted twice";
}

TEST(ScriptErrorLogTest, CountsEveryReport) {
  ScriptErrorLog log([](const std::string&) {});
  EXPECT_EQ(log.count(), 0);
  log.Report(kBoom, 1);
  log.Report(kBoom, 1);
  log.Report(kOther, 2);
  // Unlike the frame count in the summary, this total includes both reports made in frame 1.
  EXPECT_EQ(log.count(), 3);
}

}  // namespace
}  // namespace qorvale
