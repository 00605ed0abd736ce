/*
 * Turns manifest text into checked numbers and names, and does the small sums the update shows or
 * decides with. The parsers return nothing unless the whole text is readable, so the fallback
 * value is the caller's choice. The display factor takes the other way: ReadDisplayFactor and
 * ShownBytes both pass through UsableDisplayFactor, which puts 1 in place of a factor it cannot
 * use. No state is kept between calls.
 */
#include "update/ManifestText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/files/SafeName.h"

namespace qorvale::manifest {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

template <class T>
std::optional<T> ParseInteger(std::string_view text) {
  text = Trim(text);
  // from_chars takes a minus but no plus, so the plus is cut off below. Without this test "+-5"
  // would lose its plus and read as -5.
  if (text.starts_with("+-")) {
    return std::nullopt;
  }
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end must be reached, or "12x" would read as 12.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// A file time counts 100-nanosecond ticks: 86,400 seconds times 10,000,000.
constexpr std::int64_t kFileTimePerDay = 864'000'000'000;

}  // namespace

std::optional<std::int32_t> ParseInt32(std::string_view text) {
  return ParseInteger<std::int32_t>(text);
}

std::optional<std::int32_t> ParseInt32(const char* text) {
  while (IsBlank(*text)) {
    ++text;
  }
  const bool negative = *text == '-';
  if (*text == '+' || *text == '-') {
    ++text;
  }
  if (!IsDigit(*text)) {
    return std::nullopt;
  }
  // Leading zeros must not use up the ten digits: "00000000012" is 12. For "0" no digit is left
  // and the value stays 0.
  while (*text == '0') {
    ++text;
  }
  // Ten digits cannot overflow the wide accumulator; more are out of range anyway.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t value = 0;
  for (int digits = 1; IsDigit(*text); ++text, ++digits) {
    if (digits > 10) {
      return std::nullopt;
    }
    value = value * 10 + (*text - '0');
  }
  // The limit is 2147483648, the magnitude of the lowest int32. It passes here and is refused
  // below unless a minus came first.
  if (value > kLimit) {
    return std::nullopt;
  }
  while (IsBlank(*text)) {
    ++text;
  }
  if (*text != '\0' || (!negative && value == kLimit)) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

std::optional<std::int64_t> ParseInt64(std::string_view text) {
  return ParseInteger<std::int64_t>(text);
}

std::optional<double> ParseDecimal(std::string_view text) {
  text = Trim(text);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

double UsableDisplayFactor(double factor) {
  // NaN fails both comparisons and so gives 1 as well.
  return factor > 0 && factor <= kMaxDisplayFactor ? factor : 1.0;
}

double ReadDisplayFactor(std::string_view text) {
  // The 0 for unreadable text is itself unusable, so it ends as 1.
  return UsableDisplayFactor(ParseDecimal(text).value_or(0));
}

std::int64_t ShownBytes(std::int64_t bytes, double factor) {
  // 2^63 is exact in a double; a product at or beyond it has no int64 value.
  constexpr double kLimit = 9223372036854775808.0;
  const double shown = static_cast<double>(bytes) * UsableDisplayFactor(factor);
  if (shown >= kLimit) {
    return std::numeric_limits<std::int64_t>::max();
  }
  // -2^63 itself fits an int64, so the test is strict here while the upper one is not.
  if (shown < -kLimit) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(shown);
}

std::optional<std::string> UnsafeNameReason(std::string_view name) {
  const auto fault = platform::CheckRelativeName(name);
  if (!fault) {
    return std::nullopt;
  }
  switch (*fault) {
    case platform::NameFault::Empty:
      return "empty name";
    case platform::NameFault::Absolute:
      return "absolute path";
    case platform::NameFault::Backslash:
      return "backslash in name";
    case platform::NameFault::Nul:
      return "NUL in name";
    case platform::NameFault::EmptyPart:
      return "empty part in name";
    case platform::NameFault::DotPart:
      return "'.' in name";
    case platform::NameFault::DotDotPart:
      return "'..' in name";
  }
  return platform::NameFaultText(*fault);
}

std::int64_t FirstStartAgeDays(const std::string& firstGameTime, std::int64_t nowFileTime) {
  const auto first = ParseInt64(firstGameTime);
  // An unreadable start, or one later than now because the clock was set back, counts as day 0
  // rather than a negative age.
  if (!first || *first > nowFileTime) {
    return 0;
  }
  return (nowFileTime - *first) / kFileTimePerDay;
}

}  // namespace qorvale::manifest
