#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qorvale {

enum class LogTraceType : std::int32_t {
  Base = -1,
  Screen = 0,
  File = 1,
  Control = 2,
  Console = 3,
  Max = 4
};

inline std::string LogTraceTypeName(LogTraceType type) {
  switch (type) {
    case LogTraceType::Base:
      return "Base";
    case LogTraceType::Screen:
      return "Screen";
    case LogTraceType::File:
      return "File";
    case LogTraceType::Control:
      return "Control";
    case LogTraceType::Console:
      return "Console";
    case LogTraceType::Max:
      return "Max";
  }
  return std::to_string(static_cast<std::int32_t>(type));
}

// One log line on its way to a sink. `type` is the level in the engine console's numbering.
struct LogTraceNode {
  std::uint8_t type = 0;
  std::string msg;
  std::optional<std::string> stackTrace;  // none for lines pushed directly to the hub
};

// A destination of the log hub. The base accepts everything and does nothing with it.
class LogTrace {
 public:
  LogTrace() = default;
  LogTrace(const LogTrace&) = delete;
  LogTrace& operator=(const LogTrace&) = delete;
  virtual ~LogTrace() = default;

  virtual LogTraceType Type() const { return LogTraceType::Base; }
  virtual bool Init() { return true; }
  virtual void AddLog(const LogTraceNode& /*node*/) {}
  virtual void Update() {}
  virtual void OnGUI() {}
  virtual void Release() {}
  // Whether the lines the hub captures from the engine console reach this sink; pushed lines
  // always do.
  virtual bool TakesConsoleLines() const { return true; }
};

}  // namespace qorvale
