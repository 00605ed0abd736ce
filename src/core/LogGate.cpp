/*
 * Writes log lines to the engine console while the gate is open, and expands numbered
 * placeholders. The log functions all end in Write, which tests the gate anew for each line, so a
 * change to needMix or ZoneChannel counts from the next one. The format variants expand their text
 * before that test, so a malformed format throws even while the gate is shut.
 */
#include "core/LogGate.h"

#include <stdexcept>

#include "core/GameGlobal.h"
#include "core/SharedValues.h"
#include "platform/runtime/Runtime.h"

namespace qorvale {

namespace core {

namespace {

bool GateOpen() {
  return !(GameGlobal::needMix() && Shared().ZoneChannel != 0);
}

void Write(platform::LogType type, const std::string& message) {
  if (GateOpen()) {
    Runtime::Current().engine().console().Write(type, message, {});
  }
}

}  // namespace

void Log(const std::string& message) {
  Write(platform::LogType::Log, message);
}
void LogWarning(const std::string& message) {
  Write(platform::LogType::Warning, message);
}
void LogError(const std::string& message) {
  Write(platform::LogType::Error, message);
}

void LogFormat(std::string_view format, std::span<const std::string> args) {
  Log(FormatNumbered(format, args));
}
void LogWarningFormat(std::string_view format, std::span<const std::string> args) {
  LogWarning(FormatNumbered(format, args));
}
void LogErrorFormat(std::string_view format, std::span<const std::string> args) {
  LogError(FormatNumbered(format, args));
}

}  // namespace core

std::string FormatNumbered(std::string_view format, std::span<const std::string> args) {
  std::string out;
  out.reserve(format.size());
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '}') {
      if (i + 1 < format.size() && format[i + 1] == '}') {
        out += '}';
        ++i;
        continue;
      }
      throw std::invalid_argument("format: unmatched '}'");
    }
    if (c != '{') {
      out += c;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    const std::size_t close = format.find('}', i);
    if (close == std::string_view::npos || close == i + 1) {
      throw std::invalid_argument("format: malformed placeholder");
    }
    std::size_t index = 0;
    // Builds the index digit by digit: "{12}" gives 1, then 1 * 10 + 2 = 12. The bound is tested
    // before each multiplication, so the index stays at or below 10,000,009 and cannot overflow.
    for (std::size_t k = i + 1; k < close; ++k) {
      if (format[k] < '0' || format[k] > '9' || index > 1'000'000) {
        throw std::invalid_argument("format: malformed placeholder");
      }
      index = index * 10 + static_cast<std::size_t>(format[k] - '0');
    }
    if (index >= args.size()) {
      throw std::invalid_argument("format: placeholder {" + std::to_string(index) +
                                  "} has no argument");
    }
    // The inserted text is not scanned again, so braces inside a value come out unchanged.
    out += args[index];
    // Leaves i on the closing brace; the loop's own increment steps past it.
    i = close;
  }
  return out;
}

}  // namespace qorvale
