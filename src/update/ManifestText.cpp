#include "update/ManifestText.h"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace qorvale::manifest {

namespace {

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

template <class T>
std::optional<T> ParseInteger(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

constexpr std::int64_t kFileTimePerDay = 864'000'000'000;

}  // namespace

std::optional<std::int32_t> ParseInt32(std::string_view text) {
  return ParseInteger<std::int32_t>(text);
}

std::optional<std::int64_t> ParseInt64(std::string_view text) {
  return ParseInteger<std::int64_t>(text);
}

std::optional<double> ParseDecimal(std::string_view text) {
  text = Trim(text);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> UnsafeNameReason(std::string_view name) {
  if (name.empty()) {
    return "empty name";
  }
  if (name.front() == '/') {
    return "absolute path";
  }
  if (name.find('\\') != std::string_view::npos) {
    return "backslash in name";
  }
  if (name.find('\0') != std::string_view::npos) {
    return "NUL in name";
  }
  if (name.find("..") != std::string_view::npos) {
    return "'..' in name";
  }
  return std::nullopt;
}

std::int64_t FirstStartAgeDays(const std::string& firstGameTime, std::int64_t nowFileTime) {
  const auto first = ParseInt64(firstGameTime);
  if (!first || *first > nowFileTime) {
    return 0;
  }
  return (nowFileTime - *first) / kFileTimePerDay;
}

}  // namespace qorvale::manifest
