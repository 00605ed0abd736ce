/*
 * Checks the date and time types that scripts use, by evaluating Lua expressions and comparing
 * their text. The fixture adds these bindings to the engine state and sets a global moment t,
 * which the tests read but never change, since each operation gives a new value.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/lua/DateTimeBindings.h"
#include "platform/lua/EngineBindingsSupport.h"

namespace qorvale::lua::testing {
namespace {

using ::testing::HasSubstr;

class DateTimeBindingsTest : public EngineBindingsTest {
 protected:
  DateTimeBindingsTest() {
    platform::engine::RegisterDateTime(state);
    // A leap day in the afternoon with single-digit parts and a few milliseconds, so padding, the
    // 12-hour clock and the step into March all show.
    state.DoString("t = DateTime(2024, 2, 29, 13, 5, 9):AddMilliseconds(42)", "setup");
  }
};

TEST_F(DateTimeBindingsTest, FieldsAndFormats) {
  // Doubled letters pad with a zero, single ones do not. Quoted text is copied as it stands, and
  // the backslash, escaped once for C++ and once for Lua, makes the H literal. Day 60 is 31 days
  // of January plus 29.
  ExpectAll({
      {"t:ToString('yyyy-MM-dd HH:mm:ss')", "2024-02-29 13:05:09"},
      {"t:ToString()", "2024/2/29 13:05:09"},
      {"t:ToString('yy/M/d h:mm tt')", "24/2/29 1:05 PM"},
      {"t:ToString('HH:mm:ss.fff')", "13:05:09.042"},
      {"t:ToString(\"yyyy'年'M'月'd'日' \\\\H\")", "2024年2月29日 H"},
      {"t:ToString('ddd dddd MMM MMMM')", "Thu Thursday Feb February"},
      {"t.Year .. '-' .. t.Month .. '-' .. t.Day", "2024-2-29"},
      {"t.Hour .. ':' .. t.Minute .. ':' .. t.Second .. '.' .. t.Millisecond", "13:5:9.42"},
      {"t.DayOfWeek", "4"},
      {"t.DayOfYear", "60"},
      {"DateTime(1970, 1, 1).Ticks == 621355968000000000", "true"},
      {"DateTime(1, 1, 1).Ticks", "0"},
  });
}

TEST_F(DateTimeBindingsTest, ArithmeticAndSpans) {
  // Subtracting a moment gives a span, subtracting a span gives a moment. 3725.5 seconds split
  // into 1 hour, 2 minutes, 5 seconds and 500 milliseconds. Ticks of this size exceed 2^53, where
  // doubles lie 128 apart; a whole second is 10000000 ticks, a multiple of 128, and so stays
  // exact.
  ExpectAll({
      {"t:AddSeconds(90):ToString('HH:mm:ss')", "13:06:39"},
      {"t:AddDays(1):ToString('MM-dd')", "03-01"},
      {"t:AddHours(-14):ToString('dd HH')", "28 23"},
      {"t:AddSeconds(90):Subtract(t).TotalSeconds", "90"},
      {"t:Subtract(t:AddMinutes(2)).TotalMinutes", "-2"},
      {"t:Subtract(TimeSpan(1, 0, 0)):ToString('HH')", "12"},
      {"TimeSpan.FromSeconds(3725.5).Hours", "1"},
      {"TimeSpan.FromSeconds(3725.5).Minutes", "2"},
      {"TimeSpan.FromSeconds(3725.5).Seconds", "5"},
      {"TimeSpan.FromSeconds(3725.5).Milliseconds", "500"},
      {"TimeSpan.FromDays(1.5).TotalHours", "36"},
      // Whole seconds survive the trip through a Lua number; finer ticks round.
      {"DateTime(2024, 2, 29):Equals(DateTime(DateTime(2024, 2, 29).Ticks))", "true"},
      {"math.abs(DateTime(t.Ticks):Subtract(t).TotalMilliseconds) < 0.02", "true"},
      {"t:ToString('yyyy') == DateTime(2024, 1, 1):ToString('yyyy')", "true"},
  });
}

TEST_F(DateTimeBindingsTest, NowAndUtcNowDifferByTheLocalOffset) {
  // Local offsets reach at most 14 hours. In the last line the left moment is read first, so the
  // difference cannot be positive unless the clock is set back.
  ExpectAll({{"DateTime.Now.Year >= 2024", "true"},
             {"math.abs(DateTime.Now:Subtract(DateTime.UtcNow).TotalHours) <= 14", "true"},
             {"DateTime.UtcNow:Subtract(DateTime.UtcNow).TotalSeconds <= 0", "true"}});
}

TEST_F(DateTimeBindingsTest, InvalidMomentsAreErrors) {
  EXPECT_THAT(ErrorOf(state, "DateTime(2023, 2, 29)"),
              HasSubstr("2023-2-29 0:0:0 is no valid moment"));
  EXPECT_THAT(ErrorOf(state, "DateTime(2024, 1, 1, 24, 0, 0)"), HasSubstr("no valid moment"));
  EXPECT_THAT(ErrorOf(state, "DateTime(1, 1, 1):AddSeconds(-1)"),
              HasSubstr("outside the years 1 to 9999"));
  EXPECT_THAT(ErrorOf(state, "t:Subtract(5)"), HasSubstr("no overload of 'DateTime.Subtract'"));
}

}  // namespace
}  // namespace qorvale::lua::testing
