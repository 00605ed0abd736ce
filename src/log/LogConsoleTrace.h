#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "log/LogTrace.h"

namespace qorvale {

// One line for a text console: the local time of day to the millisecond, the level and the
// text, then the stack trace, if any ("12:04:05.123 [warning] text\n").
std::string FormatConsoleLine(std::uint8_t type, std::string_view msg,
                              const std::optional<std::string>& stackTrace,
                              std::chrono::system_clock::time_point when);

// Prints every line on a text console (stderr unless told otherwise). Main thread only.
class LogConsoleTrace : public LogTrace {
 public:
  using Writer = std::function<void(const std::string& text)>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Where the engine console prints its own lines on the same console, the lines the hub
  // captures from it are left to it, so that each line shows once.
  enum class ConsoleLines { Print, LeaveToConsole };

  LogConsoleTrace();
  LogConsoleTrace(Writer writer, Clock clock, ConsoleLines consoleLines);

  LogTraceType Type() const override { return LogTraceType::Console; }
  void AddLog(const LogTraceNode& node) override;
  bool TakesConsoleLines() const override { return consoleLines_ == ConsoleLines::Print; }

 private:
  Writer writer_;
  Clock clock_;
  ConsoleLines consoleLines_;
};

}  // namespace qorvale
