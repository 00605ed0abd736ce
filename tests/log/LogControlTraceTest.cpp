/*
 * Checks the sink that forwards hub lines to the engine console. Once Create has subscribed the
 * hub, a forwarded line is raised by the console and handed back to the same sink, so the tests
 * look for lines that are repeated or lost on this round trip.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "log/LogCenter.h"
#include "log/LogFixture.h"

namespace qorvale {
namespace {

using platform::LogType;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class LogControlTraceTest : public testing::LogFixture {};

TEST_F(LogControlTraceTest, ForwardsEachLevelOnceAtItsOwnLevel) {
  // An empty list means the level is not forwarded at all: Assert and Exception leave no trace on
  // the console.
  const struct {
    LogType type;
    std::vector<std::string> printed;
  } cases[] = {
      {LogType::Error, {"error: m"}}, {LogType::Assert, {}},    {LogType::Warning, {"warning: m"}},
      {LogType::Log, {"log: m"}},     {LogType::Exception, {}},
  };
  // Subscribed, so every forwarded line comes straight back to the sink through the console.
  LogCenter::Create();
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::Control));
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::LogTypeName(c.type));
    printed.clear();
    raised.clear();
    LogCenter::Push(c.type, "m", std::nullopt);
    EXPECT_THAT(printed, ElementsAreArray(c.printed));
    // One entry per forwarded line; a line that went round again would appear here more than once.
    EXPECT_THAT(raised, ElementsAreArray(c.printed));
  }
}

TEST_F(LogControlTraceTest, DirectHelpersReachTheConsole) {
  LogCenter::Create();
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::Control));
  LogCenter::Log("l");
  LogCenter::LogWarning("w");
  LogCenter::LogError("e");
  EXPECT_THAT(printed, ElementsAre("log: l", "warning: w", "error: e"));
}

TEST_F(LogControlTraceTest, ConsoleLinesDoNotCirculate) {
  LogCenter::Create();
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::Control));
  console().LogWarning("from console");
  EXPECT_THAT(raised, ElementsAre("warning: from console"));
  // The sink still forwards lines after handling an echo.
  raised.clear();
  // A sink that went on ignoring lines after the echo would lose this one.
  LogCenter::Log("next");
  EXPECT_THAT(raised, ElementsAre("log: next"));
}

}  // namespace
}  // namespace qorvale
