/*
 * Turns each log node into a timestamped line and passes it to a writer function; writer and clock
 * can be supplied by the caller, and the default constructor picks stderr and the system clock.
 */
#include "log/LogConsoleTrace.h"

#include <fmt/format.h>

#include <ctime>
#include <iostream>
#include <utility>

#include "platform/engine/ConsoleLog.h"

namespace qorvale {

std::string FormatConsoleLine(std::uint8_t type, std::string_view msg,
                              const std::optional<std::string>& stackTrace,
                              std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Adding 1000 before the second remainder keeps the field within 0 to 999 for times before the
  // epoch: -1 becomes 999, while 5123 gives 123.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  std::string line = fmt::format("{:02}:{:02}:{:02}.{:03} [{}] {}\n", local.tm_hour, local.tm_min,
                                 local.tm_sec, (millis + 1000) % 1000,
                                 platform::LogTypeName(static_cast<platform::LogType>(type)), msg);
  if (stackTrace && !stackTrace->empty()) {
    line += *stackTrace;
    // A newline is added only if the trace lacks one, so the next entry starts on its own line
    // without a blank one between.
    if (stackTrace->back() != '\n') {
      line += '\n';
    }
  }
  return line;
}

LogConsoleTrace::LogConsoleTrace()
    : LogConsoleTrace([](const std::string& text) { std::cerr << text << std::flush; },
                      std::chrono::system_clock::now, ConsoleLines::Print) {}

LogConsoleTrace::LogConsoleTrace(Writer writer, Clock clock, ConsoleLines consoleLines)
    : writer_(std::move(writer)), clock_(std::move(clock)), consoleLines_(consoleLines) {}

void LogConsoleTrace::AddLog(const LogTraceNode& node) {
  writer_(FormatConsoleLine(node.type, node.msg, node.stackTrace, clock_()));
}

}  // namespace qorvale
