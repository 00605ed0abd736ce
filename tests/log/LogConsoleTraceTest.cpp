/*
 * Checks the console sink in two parts: the text FormatConsoleLine builds for a record, and which
 * records the sink writes. The sink takes a writer function and a clock, so the tests collect its
 * output in `written` and stamp every line with the same fixed time. Its ConsoleLines mode decides
 * whether lines that came from the engine console are written too or left to the console.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "log/LogCenter.h"
#include "log/LogConsoleTrace.h"
#include "log/LogFixture.h"

namespace qorvale {
namespace {

using platform::LogType;
using ::testing::ElementsAre;

// 09:05:07.042 local time on some day.
std::chrono::system_clock::time_point MorningTime() {
  // Built from local calendar fields, so the formatted time of day is the same in whatever time
  // zone the test runs. tm_year counts from 1900 and tm_mon from 0, which makes this 14 March.
  std::tm local{};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 14;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 7;
  // A negative value lets mktime work out whether daylight saving applies; a wrong fixed value
  // could shift the hour.
  local.tm_isdst = -1;
  // time_t holds whole seconds here, so the milliseconds are added after the conversion.
  return std::chrono::system_clock::from_time_t(std::mktime(&local)) +
         std::chrono::milliseconds(42);
}

// A stack trace follows on a new line, and a final newline is added only if the trace lacks one:
// "at A\n" and "at A" would both end in a single newline. An empty trace counts as none and adds
// no blank line.
TEST(FormatConsoleLineTest, TimeOfDayLevelTextAndTrace) {
  const struct {
    LogType type;
    const char* msg;
    std::optional<std::string> trace;
    const char* line;
  } cases[] = {
      {LogType::Error, "e", std::nullopt, "09:05:07.042 [error] e\n"},
      {LogType::Assert, "a", std::nullopt, "09:05:07.042 [assert] a\n"},
      {LogType::Warning, "w", std::nullopt, "09:05:07.042 [warning] w\n"},
      {LogType::Log, "l", std::nullopt, "09:05:07.042 [log] l\n"},
      {LogType::Exception, "x", "at A\nat B", "09:05:07.042 [exception] x\nat A\nat B\n"},
      {LogType::Exception, "x", "at A\n", "09:05:07.042 [exception] x\nat A\n"},
      {LogType::Log, "two\nlines", std::string(), "09:05:07.042 [log] two\nlines\n"},
      {LogType::Log, "", std::nullopt, "09:05:07.042 [log] \n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatConsoleLine(static_cast<std::uint8_t>(c.type), c.msg, c.trace, MorningTime()),
              c.line);
  }
}

class LogConsoleTraceTest : public testing::LogFixture {
 protected:
  std::unique_ptr<LogConsoleTrace> Sink(LogConsoleTrace::ConsoleLines consoleLines) {
    return std::make_unique<LogConsoleTrace>(
        [this](const std::string& text) { written.push_back(text); }, MorningTime, consoleLines);
  }
  std::vector<std::string> written;
};

// The engine console prints its own lines (the fixture's `printed`); the sink adds the lines
// pushed to the hub, which nothing printed before, so every line shows exactly once.
TEST_F(LogConsoleTraceTest, BesideAPrintingConsoleEachLineShowsOnce) {
  // Subscribing matters here: without it the console line would not reach the hub, and its absence
  // from `written` would prove nothing.
  LogCenter::Create();
  ASSERT_TRUE(LogCenter::OpenTrace(Sink(LogConsoleTrace::ConsoleLines::LeaveToConsole)));
  console().LogWarning("from the console");
  LogCenter::LogError("pushed error");
  LogCenter::LogWarning("pushed warning");
  LogCenter::Log("pushed line");
  EXPECT_THAT(printed, ElementsAre("warning: from the console"));
  EXPECT_THAT(written, ElementsAre("09:05:07.042 [error] pushed error\n",
                                   "09:05:07.042 [warning] pushed warning\n",
                                   "09:05:07.042 [log] pushed line\n"));
}

TEST_F(LogConsoleTraceTest, OnItsOwnItPrintsConsoleLinesToo) {
  LogCenter::Create();
  ASSERT_TRUE(LogCenter::OpenTrace(Sink(LogConsoleTrace::ConsoleLines::Print)));
  // The trace travels with the console line through the hub and is written below the message.
  console().LogException("thrown", "at Run");
  LogCenter::Log("pushed");
  EXPECT_THAT(written, ElementsAre("09:05:07.042 [exception] thrown\nat Run\n",
                                   "09:05:07.042 [log] pushed\n"));
}

TEST_F(LogConsoleTraceTest, TheConsoleTypeOpensASinkOnStderr) {
  LogCenter::Create();
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::Console));
  ::testing::internal::CaptureStderr();
  LogCenter::LogError("to stderr");
  console().Log("captured");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // This sink uses the real clock, so only the shape of the stamp is matched: 09:05:07.042 is 12
  // characters. The second line shows that a sink opened by type prints console lines as well.
  EXPECT_THAT(err, ::testing::MatchesRegex("[0-9:.]{12} \\[error\\] to stderr\n"
                                           "[0-9:.]{12} \\[log\\] captured\n"));
}

}  // namespace
}  // namespace qorvale
