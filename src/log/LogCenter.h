#pragma once

#include <memory>
#include <optional>
#include <string>

#include "log/LogTrace.h"
#include "platform/engine/ConsoleLog.h"

namespace qorvale {

class Runtime;

// The hub's per-runtime state. Destroying it releases the current sink (so no writer thread
// outlives the runtime) and unsubscribes from the engine console.
struct LogCenterState {
  explicit LogCenterState(Runtime& owner) : runtime(owner) {}
  LogCenterState(const LogCenterState&) = delete;
  LogCenterState& operator=(const LogCenterState&) = delete;
  ~LogCenterState();

  Runtime& runtime;
  std::unique_ptr<LogTrace> m_CurTrace;
  std::optional<platform::ConsoleLog::MessageSignal::Id> m_Subscription;
};

// The log hub: captures the engine console and lines pushed to it directly, and hands each
// to the one current sink (captured lines only when the sink takes them). Without a sink
// every line is dropped. Main thread only.
class LogCenter {
 public:
  // Subscribes Log2 to the engine console; a second call while subscribed does nothing.
  static void Create();
  static void Release();
  static void Update();
  static void OnGUI();

  static void Log2(const std::string& msg, const std::string& stackTrace, platform::LogType type);
  static void Push(platform::LogType type, const std::string& msg,
                   std::optional<std::string> stackTrace);

  static bool OpenTrace(LogTraceType type);
  // Initialises a sink made by the caller and, if that succeeds, makes it current.
  static bool OpenTrace(std::unique_ptr<LogTrace> trace);
  static bool IsOpen();
  static void Close();

  static void Log(const std::string& msg);
  static void LogWarning(const std::string& msg);
  static void LogError(const std::string& msg);
};

}  // namespace qorvale
