/*
 * Checks the sink that draws log lines as GUI labels: their colour, how messages and traces split
 * into rows, where the rows are placed, and how old rows scroll away. Each test sets a resolution,
 * opens the sink, pushes lines and reads the labels of one drawing pass. The layout is fixed when
 * the sink opens, and Update drops surplus rows, so a test that never calls Update sees the oldest
 * rows first. Opening again gives an empty screen, which the tables of cases use to start over.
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

using platform::Color;
using platform::LogType;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class LogScreenTraceTest : public testing::LogFixture {
 protected:
  // The resolution must be set before the sink opens, as the layout is worked out then and not
  // changed later. A failed ASSERT in here leaves only this helper, not the calling test.
  void Open(int width, int height) {
    engine().screen().SetResolution(width, height);
    ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::Screen));
  }
};

constexpr Color kRed{1, 0, 0, 1};
constexpr Color kYellow{1, 1, 0, 1};
constexpr Color kGreen{0, 1, 0, 1};

TEST_F(LogScreenTraceTest, EachLevelIsDrawnInItsStyle) {
  const struct {
    LogType type;
    std::optional<Color> color;  // none: the default style
  } cases[] = {{LogType::Error, kRed},
               {LogType::Assert, std::nullopt},
               {LogType::Warning, kYellow},
               {LogType::Log, kGreen},
               {LogType::Exception, kRed}};
  Open(1280, 720);
  for (const auto& c : cases) {
    // The level's name serves as the text, so each label can be matched to its case by position.
    LogCenter::Push(c.type, platform::LogTypeName(c.type), std::nullopt);
  }
  const auto labels = Draw();
  ASSERT_EQ(labels.size(), std::size(cases));
  for (std::size_t i = 0; i < labels.size(); ++i) {
    SCOPED_TRACE(labels[i].text);
    EXPECT_EQ(labels[i].text, platform::LogTypeName(cases[i].type));
    // Checked first with ASSERT, since the lines below read the style's fields only when one
    // exists.
    ASSERT_EQ(labels[i].style.has_value(), cases[i].color.has_value());
    if (cases[i].color) {
      EXPECT_EQ(labels[i].style->textColor, *cases[i].color);
      EXPECT_EQ(labels[i].style->fontSize, 14);
      EXPECT_FALSE(labels[i].style->hasBackground);
    }
  }
}

TEST_F(LogScreenTraceTest, MessagesAreSplitIntoOneRowPerLine) {
  // A message gives one row more than it has newlines: "a\nb\n" has two and gives three rows, the
  // last one empty, and an empty message still takes a row.
  const struct {
    const char* msg;
    std::vector<std::string> rows;
  } cases[] = {
      {"a\nb\n", {"a", "b", ""}}, {"", {""}}, {"\n", {"", ""}}, {"\n\nx", {"", "", "x"}},
      {"one line", {"one line"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    Open(1280, 720);
    LogCenter::LogWarning(c.msg);
    const auto labels = Draw();
    std::vector<std::string> texts;
    for (const auto& label : labels) {
      texts.push_back(label.text);
      ASSERT_TRUE(label.style.has_value());
      EXPECT_EQ(label.style->textColor, kYellow);
    }
    EXPECT_EQ(texts, c.rows);
  }
}

TEST_F(LogScreenTraceTest, OnlyNonScriptExceptionsShowTheirStackTrace) {
  // A trace is shown only for exceptions whose message does not start with "LuaException". It is
  // split into rows like the message and drawn in the same colour. The last case has the name
  // further on in the text, so its trace stays.
  const struct {
    const char* name;
    LogType type;
    const char* msg;
    std::optional<std::string> trace;
    std::vector<std::string> rows;
    Color color;
  } cases[] = {
      {"script exception",
       LogType::Exception,
       "LuaException: boom\nat chunk",
       "t1\nt2",
       {"LuaException: boom", "at chunk"},
       kRed},
      {"other exception",
       LogType::Exception,
       "NullReference",
       "at A\nat B",
       {"NullReference", "at A", "at B"},
       kRed},
      {"exception pushed directly", LogType::Exception, "Direct", std::nullopt, {"Direct"}, kRed},
      {"error with trace", LogType::Error, "err", "at A", {"err"}, kRed},
      {"log with trace", LogType::Log, "msg", "at A", {"msg"}, kGreen},
      {"name only mid-text",
       LogType::Exception,
       "not LuaException",
       "at A",
       {"not LuaException", "at A"},
       kRed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(1280, 720);
    LogCenter::Push(c.type, c.msg, c.trace);
    std::vector<std::string> texts;
    for (const auto& label : Draw()) {
      texts.push_back(label.text);
      ASSERT_TRUE(label.style.has_value());
      EXPECT_EQ(label.style->textColor, c.color);
    }
    EXPECT_EQ(texts, c.rows);
  }
}

TEST_F(LogScreenTraceTest, EngineExceptionsWithoutATraceShowNoEmptyRow) {
  LogCenter::Create();
  Open(1280, 720);
  // An empty trace adds no row, while "at Run\n" is split by the usual rule and ends in an empty
  // one.
  console().LogException("thrown", "");
  console().LogException("Failure", "at Run\n");
  EXPECT_THAT(DrawnTexts(), ElementsAre("thrown", "Failure", "at Run", ""));
}

// Rows fill five sixths of the screen height at 14 pixels each, rounded down, and start one
// twelfth down: 720 gives 600 / 14, so 42 rows from y = 60. For a height of 10000 the count stops
// at 255; cut to 8 bits, 595 would have become 83.
TEST_F(LogScreenTraceTest, RowsAreLaidOutFromTheScreenSize) {
  const struct {
    int width, height;
    std::size_t rows;
    float firstY;
  } cases[] = {
      {1920, 1080, 64, 90},         // 899.99 / 14 = 64.28
      {1280, 720, 42, 60},          // 600 / 14 = 42.86
      {640, 28, 1, 2.333f},         // 23.3 / 14 = 1.67
      {640, 16, 0, 0},              // less than one row
      {1000, 10000, 255, 833.33f},  // 595 rows fit; the count is held in 8 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    Open(c.width, c.height);
    // 300 lines exceed the largest row count in the table, so the layout is always what limits the
    // labels.
    for (int i = 0; i < 300; ++i) {
      LogCenter::Log("row " + std::to_string(i));
    }
    const auto labels = Draw();
    ASSERT_EQ(labels.size(), c.rows);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      EXPECT_EQ(labels[i].text, "row " + std::to_string(i));
      EXPECT_FLOAT_EQ(labels[i].rect.x, 20);
      EXPECT_NEAR(labels[i].rect.y, c.firstY + 14.0f * static_cast<float>(i), 0.01);
      // 20 pixels are left free on either side.
      EXPECT_FLOAT_EQ(labels[i].rect.width, static_cast<float>(c.width - 40));
      EXPECT_FLOAT_EQ(labels[i].rect.height, 14);
    }
  }
}

TEST_F(LogScreenTraceTest, LayoutStaysAsItWasAtOpen) {
  Open(1920, 1080);
  engine().screen().SetResolution(640, 100);
  for (int i = 0; i < 100; ++i) {
    LogCenter::Log("x");
  }
  const auto labels = Draw();
  // The values of the 1920 by 1080 layout: 64 rows, 1920 - 40 pixels wide. The later 640 by 100
  // would have given five rows of 600.
  ASSERT_EQ(labels.size(), 64u);
  EXPECT_FLOAT_EQ(labels.back().rect.width, 1880);
}

TEST_F(LogScreenTraceTest, AtMostSevenOldLinesScrollAwayPerFrame) {
  // 100 * 0.8333333 / 14 = 5.95: five rows.
  const struct {
    int pushed;
    int frames;
    int firstShown;
  } cases[] = {
      {5, 3, 0},                           // fits: nothing dropped
      {6, 1, 1},  {12, 1, 7}, {13, 1, 7},  // seven per frame at most
      {13, 2, 8}, {30, 0, 0}, {30, 3, 21}, {30, 4, 25}, {30, 9, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pushed) + " lines, " + std::to_string(c.frames) + " frames");
    Open(640, 100);
    for (int i = 0; i < c.pushed; ++i) {
      LogCenter::Log(std::to_string(i));
    }
    for (int f = 0; f < c.frames; ++f) {
      LogCenter::Update();
    }
    std::vector<std::string> expected;
    // Up to five rows from the first one shown, fewer if the lines run out: 12 lines after one
    // frame leave 7 to 11.
    for (int i = c.firstShown; i < c.pushed && i < c.firstShown + 5; ++i) {
      expected.push_back(std::to_string(i));
    }
    EXPECT_THAT(DrawnTexts(), ElementsAreArray(expected));
  }
}

TEST_F(LogScreenTraceTest, UnknownLevelIsDrawnWithTheDefaultStyle) {
  Open(1280, 720);
  // A value outside the five levels tested above; the line is still drawn, not dropped.
  LogCenter::Push(static_cast<LogType>(9), "odd", std::nullopt);
  const auto labels = Draw();
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_FALSE(labels[0].style.has_value());
}

}  // namespace
}  // namespace qorvale
