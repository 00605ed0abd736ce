/*
 * Checks which sink the static LogCenter hub holds after an open, a refused or failed open, a
 * close and a release, and which lines reach that sink. Lines come in two ways: pushed through the
 * hub's own calls, or logged on the engine console, which reaches the hub only between Create and
 * Release. To see what a sink received, the tests open the Screen type and read its drawn labels
 * back through the fixture; `printed` shows what the console itself put out. The hub's state
 * belongs to the current runtime, so the tests do not affect one another.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/LogCenter.h"
#include "log/LogFixture.h"

namespace qorvale {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LogCenterTest : public testing::LogFixture {};

// A sink that cannot start, standing in for one whose resources are missing.
class UnstartableTrace : public LogTrace {
 public:
  // The type is chosen per instance because the hub names it in its report when Init fails.
  explicit UnstartableTrace(LogTraceType type) : type_(type) {}
  LogTraceType Type() const override { return type_; }
  bool Init() override { return false; }

 private:
  LogTraceType type_;
};

TEST_F(LogCenterTest, WithoutASinkEveryLineIsDroppedAndNothingIsBuffered) {
  LogCenter::Create();
  EXPECT_FALSE(LogCenter::IsOpen());
  LogCenter::Log("l");
  LogCenter::LogWarning("w");
  LogCenter::LogError("e");
  // The console prints its own line whether or not the hub has a sink, so this is the one entry
  // expected in `printed`.
  console().Log("from console");
  LogCenter::Update();
  EXPECT_THAT(Draw(), IsEmpty());
  EXPECT_THAT(printed, ElementsAre("log: from console"));

  // Opening a sink afterwards shows that the four earlier lines were dropped, not held back for
  // the first sink to come.
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::Screen));
  EXPECT_THAT(Draw(), IsEmpty());
}

TEST_F(LogCenterTest, DirectLinesGoToTheSinkOnlyNotToTheConsole) {
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::Screen));
  LogCenter::Log("l");
  LogCenter::LogWarning("w");
  LogCenter::LogError("e");
  EXPECT_THAT(DrawnTexts(), ElementsAre("l", "w", "e"));
  EXPECT_THAT(printed, IsEmpty());
  EXPECT_THAT(raised, IsEmpty());
}

TEST_F(LogCenterTest, OpenTraceMakesEachKnownSinkCurrent) {
  for (LogTraceType type :
       {LogTraceType::Screen, LogTraceType::File, LogTraceType::Control, LogTraceType::Console}) {
    // Each pass replaces the sink of the pass before without a Close in between.
    EXPECT_TRUE(LogCenter::OpenTrace(type)) << LogTraceTypeName(type);
    EXPECT_TRUE(LogCenter::IsOpen());
  }
  LogCenter::Close();
  EXPECT_FALSE(LogCenter::IsOpen());
  EXPECT_THAT(printed, IsEmpty());
}

TEST_F(LogCenterTest, UnknownTypeIsRefusedSilentlyAndKeepsTheCurrentSink) {
  // With the hub subscribed, a complaint logged on the console would show up both in `printed` and
  // among the drawn rows, so both checks below guard the silence.
  LogCenter::Create();
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::Screen));
  LogCenter::Log("kept");
  for (LogTraceType type : {LogTraceType::Base, LogTraceType::Max, static_cast<LogTraceType>(7),
                            static_cast<LogTraceType>(-5)}) {
    EXPECT_FALSE(LogCenter::OpenTrace(type)) << LogTraceTypeName(type);
  }
  EXPECT_THAT(printed, IsEmpty());
  EXPECT_THAT(DrawnTexts(), ElementsAre("kept"));
}

TEST_F(LogCenterTest, FailedInitIsReportedByTypeNameAndKeepsTheCurrentSink) {
  const struct {
    LogTraceType type;
    const char* line;
  } cases[] = {
      {LogTraceType::Screen, "LogCenter::OpenTrace init error, type=Screen"},
      {LogTraceType::File, "LogCenter::OpenTrace init error, type=File"},
      {LogTraceType::Control, "LogCenter::OpenTrace init error, type=Control"},
  };
  // Needed for the last check: the report is logged on the console and gets back to the current
  // sink only through this subscription.
  LogCenter::Create();
  for (const auto& c : cases) {
    // Reopening empties the screen, so the rows of one case do not carry over into the next.
    ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::Screen));
    LogCenter::Log("before");
    printed.clear();
    EXPECT_FALSE(LogCenter::OpenTrace(std::make_unique<UnstartableTrace>(c.type)));
    EXPECT_THAT(printed, ElementsAre(std::string("error: ") + c.line));
    // The report reached the sink that stayed current.
    EXPECT_THAT(DrawnTexts(), ElementsAre("before", c.line));
  }
}

TEST_F(LogCenterTest, ReopeningTheCurrentTypeStartsAFreshSink) {
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::Screen));
  LogCenter::Log("old");
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::Screen));
  EXPECT_THAT(Draw(), IsEmpty());
  LogCenter::Log("new");
  EXPECT_THAT(DrawnTexts(), ElementsAre("new"));
}

TEST_F(LogCenterTest, CloseThenOpenGivesAnEmptyConsoleLaidOutForTheCurrentScreen) {
  engine().screen().SetResolution(1920, 1080);
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::Screen));
  LogCenter::Log("old");
  LogCenter::Close();
  EXPECT_FALSE(LogCenter::IsOpen());
  EXPECT_THAT(Draw(), IsEmpty());

  engine().screen().SetResolution(800, 600);
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::Screen));
  EXPECT_THAT(Draw(), IsEmpty());
  // More lines than fit, so the number of labels is set by the layout and not by how much was
  // logged.
  for (int i = 0; i < 40; ++i) {
    LogCenter::Log("line");
  }
  const auto labels = Draw();
  // 600 * 0.8333333 / 14 = 35.7 rows, starting 50 pixels down.
  ASSERT_EQ(labels.size(), 35u);
  EXPECT_NEAR(labels.front().rect.y, 50, 1e-3);
  // 800 pixels less 40. The old 1920 pixel layout would have given 1880.
  EXPECT_FLOAT_EQ(labels.front().rect.width, 760);
}

TEST_F(LogCenterTest, ConsoleLinesArriveBetweenCreateAndRelease) {
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::Screen));
  console().Log("before create");
  LogCenter::Create();
  LogCenter::Create();  // a second subscription would show every line twice
  console().Log("a");
  console().LogWarning("b");
  console().LogError("c");
  EXPECT_THAT(DrawnTexts(), ElementsAre("a", "b", "c"));

  // Close keeps the subscription.
  LogCenter::Close();
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::Screen));
  console().Log("after close");
  EXPECT_THAT(DrawnTexts(), ElementsAre("after close"));

  // Unlike Close, Release also ends the subscription. A sink can still be opened afterwards, but
  // it gets direct lines only.
  LogCenter::Release();
  EXPECT_FALSE(LogCenter::IsOpen());
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::Screen));
  console().Log("after release");
  LogCenter::Log("direct");
  EXPECT_THAT(DrawnTexts(), ElementsAre("direct"));
}

TEST_F(LogCenterTest, EachRuntimeHasItsOwnHub) {
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::Screen));
  runtime.reset();
  // Declared before the second runtime so that the directory is still there while that runtime is
  // destroyed.
  testing::TempDir other;
  platform::Config config;
  config.persistentDataPath = other.path();
  Runtime fresh(config, std::make_unique<platform::ManualClock>());
  EXPECT_FALSE(LogCenter::IsOpen());
}

}  // namespace
}  // namespace qorvale
