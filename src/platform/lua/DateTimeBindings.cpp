/*
 * Gives Lua scripts two value classes, TimeSpan for lengths and DateTime for moments, both thin
 * wrappers around one 64-bit tick count. Moments are built from raw ticks, a calendar date or the
 * system clock, and the DateTime constructor range-checks them all, so arithmetic that leaves the
 * calendar throws. Reading goes the other way: civil() splits the ticks into calendar fields, and
 * ToString feeds those fields through AppendField. Neither class changes its ticks after
 * construction, so arithmetic hands the script a new object. The Register functions at the end
 * attach these types to the script state.
 */
#include "platform/lua/DateTimeBindings.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qorvale::platform::engine {

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerDay = kTicksPerSecond * 86'400;
// Days from 0001-01-01 to 1970-01-01. It shifts between the tick epoch and the std::chrono epoch:
// added in FromCivil and Now, subtracted in civil().
constexpr std::int64_t kDaysTo1970 = 719'162;
constexpr std::int64_t kMaxTicks = 3'155'378'975'999'999'999;  // 9999-12-31 23:59:59.9999999

// Returns its argument so that it can sit in the DateTime initializer list and throw before an
// object exists. Both ends are inclusive: 0 is the first moment of year 1.
std::int64_t Checked(std::int64_t ticks) {
  if (ticks < 0 || ticks > kMaxTicks) {
    throw std::out_of_range("the moment lies outside the years 1 to 9999");
  }
  return ticks;
}

// The product is a double and the cast cuts toward zero, so parts of a tick are lost: 0.00000019 s
// is 1.9 ticks and gives 1, and the negative of it gives -1. The script methods that take
// fractional units convert to seconds first and end up here.
std::int64_t FromSeconds(double seconds) {
  return static_cast<std::int64_t>(seconds * kTicksPerSecond);
}

// A signed length. Unlike DateTime it has no range check, since a difference between two moments
// may well be negative.
class TimeSpan final : public Object {
 public:
  explicit TimeSpan(std::int64_t ticks) : ticks_(ticks) {}
  std::int64_t ticks() const { return ticks_; }
  double total(std::int64_t unit) const { return static_cast<double>(ticks_) / unit; }
  // The component of the span in `unit`, below the next larger unit `wrap`.
  int part(std::int64_t unit, std::int64_t wrap) const {
    // Division and remainder both cut toward zero, so the components of a negative span are
    // negative too. For -90 minutes, hours are -1 % 24 = -1 and minutes are -90 % 60 = -30, which
    // add up to the span again.
    return static_cast<int>((ticks_ / unit) % wrap);
  }
  const char* TypeName() const override { return "TimeSpan"; }

 private:
  std::int64_t ticks_;
};

// The field order matters: civil() fills this struct by position.
struct Civil {
  int year, month, day, hour, minute, second, millisecond, dayOfWeek, dayOfYear;
  std::int64_t subsecond;  // ticks below the second
};

class DateTime final : public Object {
 public:
  // ticks_ is checked and set before the body runs, which ToString relies on because it reads
  // ticks_ through civil(). The default text becomes the object's name.
  explicit DateTime(std::int64_t ticks) : ticks_(Checked(ticks)) { set_name(ToString({})); }
  static std::shared_ptr<DateTime> FromCivil(int year, int month, int day, int hour, int minute,
                                             int second);
  static std::shared_ptr<DateTime> Now(bool utc);

  std::int64_t ticks() const { return ticks_; }
  Civil civil() const;
  std::shared_ptr<DateTime> Add(std::int64_t ticks) const {
    return std::make_shared<DateTime>(ticks_ + ticks);
  }
  // .NET custom format letters (yyyy MM dd HH hh mm ss fff tt, quotes and \ escapes); an
  // empty format gives "yyyy/M/d H:mm:ss".
  std::string ToString(std::string_view format) const;
  const char* TypeName() const override { return "DateTime"; }

 private:
  std::int64_t ticks_;
};

std::shared_ptr<DateTime> DateTime::FromCivil(int year, int month, int day, int hour, int minute,
                                              int second) {
  using namespace std::chrono;
  // Building the date checks nothing by itself; date.ok() below turns down days the month lacks,
  // such as 2023-02-29, before sys_days converts it.
  const year_month_day date{std::chrono::year(year),
                            std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // Second 60 is refused, so a leap second cannot be expressed.
  if (year < 1 || year > 9999 || !date.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    throw std::out_of_range(fmt::format("{}-{}-{} {}:{}:{} is no valid moment", year, month, day,
                                        hour, minute, second));
  }
  // sys_days counts from 1970 and is negative for earlier dates; the shift makes the count start
  // at year 1. For 1970-01-01 00:00:01 the days are 0 + 719162, giving 621355968000000000 ticks,
  // plus 10000000 for the second.
  const std::int64_t days = sys_days(date).time_since_epoch().count() + kDaysTo1970;
  return std::make_shared<DateTime>(days * kTicksPerDay +
                                    (hour * 3600 + minute * 60 + second) * kTicksPerSecond);
}

// Local time is stored as shifted ticks with no mark of its zone. A local and a UTC moment
// therefore compare and subtract as plain numbers, and their difference includes the offset.
std::shared_ptr<DateTime> DateTime::Now(bool utc) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  // 100 nanoseconds make one tick, hence the division.
  const std::int64_t since1970 = duration_cast<nanoseconds>(now.time_since_epoch()).count() / 100;
  std::int64_t offset = 0;
  if (!utc) {
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_gmtoff is the number of seconds east of UTC at this instant, daylight saving included.
    // One hour east adds 36000000000 ticks.
    offset = static_cast<std::int64_t>(local.tm_gmtoff) * kTicksPerSecond;
  }
  return std::make_shared<DateTime>(kDaysTo1970 * kTicksPerDay + since1970 + offset);
}

Civil DateTime::civil() const {
  using namespace std::chrono;
  // Checked keeps ticks_ from being negative, so plain division and remainder give the day and the
  // time within it without any correction for moments before 1970.
  const std::int64_t days = ticks_ / kTicksPerDay;
  const std::int64_t inDay = ticks_ % kTicksPerDay;
  const sys_days date{std::chrono::days(days - kDaysTo1970)};
  const year_month_day ymd{date};
  const auto firstOfYear = sys_days(ymd.year() / January / 1);
  const std::int64_t seconds = inDay / kTicksPerSecond;
  // The values follow the declaration order of Civil. c_encoding() counts from Sunday as 0,
  // matching kDayNames, and dayOfYear gets 1 added so that January 1 is day 1. With 1234567 ticks
  // below the second, millisecond is 123 and subsecond keeps the full 1234567.
  return {static_cast<int>(ymd.year()),
          static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())),
          static_cast<int>(seconds / 3600),
          static_cast<int>(seconds / 60 % 60),
          static_cast<int>(seconds % 60),
          static_cast<int>(inDay % kTicksPerSecond / 10'000),
          static_cast<int>(weekday(date).c_encoding()),
          static_cast<int>((date - firstOfYear).count()) + 1,
          inDay % kTicksPerSecond};
}

constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};

// One run of the same format letter, `count` long.
void AppendField(std::string& out, char letter, int count, const Civil& c) {
  // Pads with zeros to at least `width` and never cuts: 7 at width 2 gives "07", while 12 at width
  // 1 stays "12".
  const auto number = [&](int value, int width) { out += fmt::format("{:0{}}", value, width); };
  switch (letter) {
    case 'y':
      // Only a run of exactly two shortens the year, so 2005 gives "05" for yy but "2005" for y or
      // yyyy.
      count == 2 ? number(c.year % 100, 2) : number(c.year, count);
      return;
    case 'M':
      if (count >= 4)
        out += kMonthNames[c.month - 1];
      else if (count == 3)
        out += std::string_view(kMonthNames[c.month - 1]).substr(0, 3);
      else
        number(c.month, count);
      return;
    case 'd':
      if (count >= 4)
        out += kDayNames[c.dayOfWeek];
      else if (count == 3)
        out += std::string_view(kDayNames[c.dayOfWeek]).substr(0, 3);
      else
        number(c.day, count);
      return;
    case 'H':
      number(c.hour, std::min(count, 2));
      return;
    case 'h':
      // On the 12-hour clock both midnight and noon are 12, and 13 becomes 1.
      number(c.hour % 12 == 0 ? 12 : c.hour % 12, std::min(count, 2));
      return;
    case 'm':
      number(c.minute, std::min(count, 2));
      return;
    case 's':
      number(c.second, std::min(count, 2));
      return;
    case 'f': {
      // Padding to seven digits first keeps the leading zeros of the fraction: 50000 ticks become
      // "0050000", so fff gives "005". Digits are cut, not rounded, and a run longer than seven
      // still gives seven.
      const std::string digits = fmt::format("{:07}", c.subsecond);
      out += digits.substr(0, static_cast<std::size_t>(std::min(count, 7)));
      return;
    }
    case 't':
      out += std::string_view(c.hour < 12 ? "AM" : "PM").substr(0, count == 1 ? 1 : 2);
      return;
    default:
      // Separators such as / and : arrive here and are copied as they stand, as are letters
      // without a meaning.
      out.append(static_cast<std::size_t>(count), letter);
  }
}

// Scans left to right; each pass consumes a quoted piece, an escaped character or a run of one
// repeated character. The default format turns the first second after 1970 began into "1970/1/1
// 0:00:01".
std::string DateTime::ToString(std::string_view format) const {
  if (format.empty()) format = "yyyy/M/d H:mm:ss";
  const Civil c = civil();
  std::string out;
  for (std::size_t i = 0; i < format.size();) {
    const char letter = format[i];
    if (letter == '\'' || letter == '"') {
      const std::size_t end = format.find(letter, i + 1);
      // Quoted text is copied without its quotes. If the closing quote is absent, npos makes
      // substr take the rest of the format and the scan ends.
      out += format.substr(i + 1, end == std::string_view::npos ? end : end - i - 1);
      i = end == std::string_view::npos ? format.size() : end + 1;
      continue;
    }
    // A backslash that ends the format has nothing to escape, so it falls through and is written
    // as an ordinary character.
    if (letter == '\\' && i + 1 < format.size()) {
      out += format[i + 1];
      i += 2;
      continue;
    }
    std::size_t run = 1;
    while (i + run < format.size() && format[i + run] == letter) ++run;
    AppendField(out, letter, static_cast<int>(run), c);
    i += run;
  }
  return out;
}

using SpanPtr = std::shared_ptr<TimeSpan>;
using DatePtr = std::shared_ptr<DateTime>;

SpanPtr Span(std::int64_t ticks) {
  return std::make_shared<TimeSpan>(ticks);
}

void RegisterTimeSpan(lua::State& state) {
  state.Class<TimeSpan>("TimeSpan")
      .Constructor(
          [](std::int64_t ticks) { return Span(ticks); },
          [](int hours, int minutes, int seconds) {
            // Widening hours first keeps that product in 64 bits; in int it would overflow above
            // 596523 hours. The arguments need not be below 60: (0, 90, 0) is a span of one hour
            // and thirty minutes.
            return Span((std::int64_t{hours} * 3600 + minutes * 60 + seconds) * kTicksPerSecond);
          })
      .StaticMethod("FromSeconds", [](double s) { return Span(FromSeconds(s)); })
      .StaticMethod("FromMilliseconds", [](double ms) { return Span(FromSeconds(ms / 1000)); })
      .StaticMethod("FromMinutes", [](double m) { return Span(FromSeconds(m * 60)); })
      .StaticMethod("FromHours", [](double h) { return Span(FromSeconds(h * 3600)); })
      .StaticMethod("FromDays", [](double d) { return Span(FromSeconds(d * 86400)); })
      .Property("Ticks", &TimeSpan::ticks)
      .Property("TotalMilliseconds", [](TimeSpan& t) { return t.total(kTicksPerSecond / 1000); })
      .Property("TotalSeconds", [](TimeSpan& t) { return t.total(kTicksPerSecond); })
      .Property("TotalMinutes", [](TimeSpan& t) { return t.total(kTicksPerSecond * 60); })
      .Property("TotalHours", [](TimeSpan& t) { return t.total(kTicksPerSecond * 3600); })
      .Property("TotalDays", [](TimeSpan& t) { return t.total(kTicksPerDay); })
      .Property("Days", [](TimeSpan& t) { return static_cast<int>(t.ticks() / kTicksPerDay); })
      .Property("Hours", [](TimeSpan& t) { return t.part(kTicksPerSecond * 3600, 24); })
      .Property("Minutes", [](TimeSpan& t) { return t.part(kTicksPerSecond * 60, 60); })
      .Property("Seconds", [](TimeSpan& t) { return t.part(kTicksPerSecond, 60); })
      .Property("Milliseconds", [](TimeSpan& t) { return t.part(kTicksPerSecond / 1000, 1000); });
}

// Each calendar property runs civil() again, since nothing is cached. The Add methods and Subtract
// with a TimeSpan return a new, range-checked DateTime, while Subtract with a DateTime returns a
// TimeSpan, negative when the other moment is later. Equals compares ticks, so two separate
// objects for the same moment are equal.
void RegisterDateTimeClass(lua::State& state) {
  state.Class<DateTime>("DateTime")
      .Constructor([](std::int64_t ticks) { return std::make_shared<DateTime>(ticks); },
                   [](int y, int m, int d) { return DateTime::FromCivil(y, m, d, 0, 0, 0); },
                   [](int y, int m, int d, int h, int mi, int s) {
                     return DateTime::FromCivil(y, m, d, h, mi, s);
                   })
      .StaticProperty("Now", [] { return DateTime::Now(false); })
      .StaticProperty("UtcNow", [] { return DateTime::Now(true); })
      .Property("Ticks", &DateTime::ticks)
      .Property("Year", [](DateTime& t) { return t.civil().year; })
      .Property("Month", [](DateTime& t) { return t.civil().month; })
      .Property("Day", [](DateTime& t) { return t.civil().day; })
      .Property("Hour", [](DateTime& t) { return t.civil().hour; })
      .Property("Minute", [](DateTime& t) { return t.civil().minute; })
      .Property("Second", [](DateTime& t) { return t.civil().second; })
      .Property("Millisecond", [](DateTime& t) { return t.civil().millisecond; })
      .Property("DayOfWeek", [](DateTime& t) { return t.civil().dayOfWeek; })
      .Property("DayOfYear", [](DateTime& t) { return t.civil().dayOfYear; })
      .Method("AddTicks", [](DateTime& t, std::int64_t ticks) { return t.Add(ticks); })
      .Method("AddMilliseconds",
              [](DateTime& t, double ms) { return t.Add(FromSeconds(ms / 1000)); })
      .Method("AddSeconds", [](DateTime& t, double s) { return t.Add(FromSeconds(s)); })
      .Method("AddMinutes", [](DateTime& t, double m) { return t.Add(FromSeconds(m * 60)); })
      .Method("AddHours", [](DateTime& t, double h) { return t.Add(FromSeconds(h * 3600)); })
      .Method("AddDays", [](DateTime& t, double d) { return t.Add(FromSeconds(d * 86400)); })
      .Method(
          "Subtract", [](DateTime& t, DateTime& other) { return Span(t.ticks() - other.ticks()); },
          [](DateTime& t, TimeSpan& span) { return t.Add(-span.ticks()); })
      .Method("Equals", [](DateTime& t, DateTime& other) { return t.ticks() == other.ticks(); })
      .Method(
          "ToString", [](DateTime& t) { return t.ToString({}); },
          [](DateTime& t, const std::string& format) { return t.ToString(format); });
}

}  // namespace

void RegisterDateTime(lua::State& state) {
  RegisterTimeSpan(state);
  RegisterDateTimeClass(state);
}

// FromCivil runs before Push, so an invalid date throws with nothing pushed on the stack.
void PushDateTime(lua_State* L, int year, int month, int day, int hour, int minute, int second) {
  lua::Push(L, DateTime::FromCivil(year, month, day, hour, minute, second));
}

}  // namespace qorvale::platform::engine
