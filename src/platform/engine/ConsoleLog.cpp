/*
 * Sends each line to the output at once, on the writing thread, and then raises it as an event on
 * the main thread, by way of a queue if it came from another thread.
 */
#include "platform/engine/ConsoleLog.h"

#include <utility>

namespace qorvale::platform {

const char* LogTypeName(LogType type) {
  switch (type) {
    case LogType::Error:
      return "error";
    case LogType::Assert:
      return "assert";
    case LogType::Warning:
      return "warning";
    case LogType::Log:
      return "log";
    case LogType::Exception:
      return "exception";
  }
  // Reached only by a value outside the enumerators.
  return "log";
}

ConsoleLog::ConsoleLog() : mainThread_(std::this_thread::get_id()) {}

void ConsoleLog::SetOutput(Output output) {
  std::lock_guard lock(outputLock_);
  output_ = std::move(output);
  // An empty output does not end the buffering; the first real one does, for good.
  if (output_ && !outputSet_) {
    outputSet_ = true;
    for (const Line& line : early_) {
      output_(line.type, line.message, line.stackTrace);
    }
    early_.clear();
    early_.shrink_to_fit();
  }
}

void ConsoleLog::Write(LogType type, const std::string& message, const std::string& stackTrace) {
  {
    // The lock ends with this block, before delivery, so a handler may log again without
    // deadlocking.
    std::lock_guard lock(outputLock_);
    if (output_) {
      output_(type, message, stackTrace);
    } else if (!outputSet_ && early_.size() < kMaxEarlyLines) {
      early_.push_back({type, message, stackTrace});
    }
  }
  if (std::this_thread::get_id() != mainThread_) {
    pending_.Post({type, message, stackTrace});
    return;
  }
  // Queued lines go first, ahead of this newer one.
  DeliverPending();
  Deliver({type, message, stackTrace});
}

void ConsoleLog::DeliverPending() {
  pending_.Drain([this](const Line& line) { Deliver(line); });
}

void ConsoleLog::Deliver(const Line& line) {
  if (delivering_) {
    return;
  }
  delivering_ = true;
  try {
    logMessageReceived_.Emit(line.message, line.stackTrace, line.type);
  } catch (...) {
    // Reset before rethrowing, or no later line would be raised.
    delivering_ = false;
    throw;
  }
  delivering_ = false;
}

}  // namespace qorvale::platform
