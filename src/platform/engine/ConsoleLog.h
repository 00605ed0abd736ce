#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/Signal.h"
#include "platform/threads/MainThreadQueue.h"

namespace qorvale::platform {

// Log levels in the console's numbering.
enum class LogType : std::uint8_t { Error = 0, Assert = 1, Warning = 2, Log = 3, Exception = 4 };

const char* LogTypeName(LogType type);

// The engine's console log. Every line goes to the output (stderr in the app) and is
// raised as the log-message event with (message, stack trace, level).
//
// The event is always raised on the main thread: lines written on other threads are
// queued and raised when the main thread next calls DeliverPending (start of each
// frame). A line written by a handler while the event is being raised goes to the
// output but is not raised again, so a handler that logs cannot feed itself.
class ConsoleLog {
 public:
  using Output =
      std::function<void(LogType, const std::string& message, const std::string& stackTrace)>;
  using MessageSignal = Signal<const std::string&, const std::string&, LogType>;

  ConsoleLog();

  void Log(const std::string& message) { Write(LogType::Log, message, {}); }
  void LogWarning(const std::string& message) { Write(LogType::Warning, message, {}); }
  void LogError(const std::string& message) { Write(LogType::Error, message, {}); }
  void LogException(const std::string& message, const std::string& stackTrace) {
    Write(LogType::Exception, message, stackTrace);
  }
  void Write(LogType type, const std::string& message, const std::string& stackTrace);

  MessageSignal& logMessageReceived() { return logMessageReceived_; }

  // Replaces where lines are printed; an empty output prints nothing. Lines written before
  // the first output was set (the runtime's own start, say) are kept, up to 100, and the
  // first output prints them.
  void SetOutput(Output output);
  // Binds the console to the calling thread as its main thread.
  void BindMainThread() { mainThread_ = std::this_thread::get_id(); }
  void DeliverPending();

 private:
  struct Line {
    LogType type;
    std::string message;
    std::string stackTrace;
  };

  void Deliver(const Line& line);

  std::thread::id mainThread_;
  static constexpr std::size_t kMaxEarlyLines = 100;

  std::mutex outputLock_;
  Output output_;
  bool outputSet_ = false;
  std::vector<Line> early_;  // written before the first output
  MainThreadQueue<Line> pending_;
  MessageSignal logMessageReceived_;
  bool delivering_ = false;
};

}  // namespace qorvale::platform
