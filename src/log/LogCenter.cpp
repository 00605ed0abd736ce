/*
 * Routes log lines to a single replaceable sink. Create connects Log2 to the engine console, while
 * Log, LogWarning and LogError enter directly; both ways meet in Push, which wraps the line in a
 * node for the current sink. OpenTrace and Close change the sink without touching the
 * subscription, and Release ends both. Update and OnGUI have to be called from outside for the
 * sink to get its turns.
 */
#include "log/LogCenter.h"

#include <utility>

#include "log/LogConsoleTrace.h"
#include "log/LogControlTrace.h"
#include "log/LogFileTrace.h"
#include "log/LogScreenTrace.h"
#include "platform/runtime/Runtime.h"

namespace qorvale {
namespace {

LogCenterState& State() {
  return Runtime::Current().State<LogCenterState>();
}

std::unique_ptr<LogTrace> MakeTrace(LogTraceType type) {
  switch (type) {
    case LogTraceType::Control:
      return std::make_unique<LogControlTrace>();
    case LogTraceType::File:
      return std::make_unique<LogFileTrace>();
    case LogTraceType::Screen:
      return std::make_unique<LogScreenTrace>();
    case LogTraceType::Console:
      return std::make_unique<LogConsoleTrace>();
    // OpenTrace takes this null as a failure and keeps the current sink.
    default:
      return nullptr;
  }
}

// Takes the sink out before releasing it, so nothing pushed meanwhile reaches a dying sink.
void ReleaseCurrent(LogCenterState& state) {
  std::unique_ptr<LogTrace> trace = std::move(state.m_CurTrace);
  if (trace) {
    trace->Release();
  }
}

void Unsubscribe(LogCenterState& state) {
  if (state.m_Subscription) {
    state.runtime.engine().console().logMessageReceived().Disconnect(*state.m_Subscription);
    // Emptying the id makes a second call harmless and lets Create subscribe again.
    state.m_Subscription.reset();
  }
}

}  // namespace

LogCenterState::~LogCenterState() {
  // Unsubscribing comes first, so console lines logged while the sink is released no longer arrive
  // here.
  Unsubscribe(*this);
  ReleaseCurrent(*this);
}

void LogCenter::Create() {
  LogCenterState& state = State();
  if (state.m_Subscription) {
    return;
  }
  state.m_Subscription = state.runtime.engine().console().logMessageReceived().Connect(
      [](const std::string& msg, const std::string& stackTrace, platform::LogType type) {
        Log2(msg, stackTrace, type);
      });
}

void LogCenter::Release() {
  LogCenterState& state = State();
  Unsubscribe(state);
  ReleaseCurrent(state);
}

void LogCenter::Update() {
  if (LogTrace* trace = State().m_CurTrace.get()) {
    trace->Update();
  }
}

void LogCenter::OnGUI() {
  if (LogTrace* trace = State().m_CurTrace.get()) {
    trace->OnGUI();
  }
}

void LogCenter::Log2(const std::string& msg, const std::string& stackTrace,
                     platform::LogType type) {
  // Lets the sink refuse console lines only; lines pushed directly still reach it. With no sink,
  // Push does the dropping.
  const LogTrace* trace = State().m_CurTrace.get();
  if (trace != nullptr && !trace->TakesConsoleLines()) {
    return;
  }
  // The console has no null trace: it delivers "no trace" as empty text.
  Push(type, msg, stackTrace.empty() ? std::nullopt : std::optional<std::string>(stackTrace));
}

void LogCenter::Push(platform::LogType type, const std::string& msg,
                     std::optional<std::string> stackTrace) {
  LogTrace* trace = State().m_CurTrace.get();
  if (trace == nullptr) {
    return;
  }
  trace->AddLog(LogTraceNode{static_cast<std::uint8_t>(type), msg, std::move(stackTrace)});
}

bool LogCenter::OpenTrace(LogTraceType type) {
  return OpenTrace(MakeTrace(type));
}

bool LogCenter::OpenTrace(std::unique_ptr<LogTrace> trace) {
  if (!trace) {
    return false;
  }
  // The new sink is initialised while the old one is still current, so a failure leaves the old
  // one in place.
  if (!trace->Init()) {
    Runtime::Current().engine().console().LogError("LogCenter::OpenTrace init error, type=" +
                                                   LogTraceTypeName(trace->Type()));
    return false;
  }
  LogCenterState& state = State();
  ReleaseCurrent(state);
  state.m_CurTrace = std::move(trace);
  return true;
}

bool LogCenter::IsOpen() {
  return State().m_CurTrace != nullptr;
}

void LogCenter::Close() {
  // An existing subscription stays, so console lines can flow again as soon as another sink is
  // opened.
  ReleaseCurrent(State());
}

void LogCenter::Log(const std::string& msg) {
  Push(platform::LogType::Log, msg, std::nullopt);
}

void LogCenter::LogWarning(const std::string& msg) {
  Push(platform::LogType::Warning, msg, std::nullopt);
}

void LogCenter::LogError(const std::string& msg) {
  Push(platform::LogType::Error, msg, std::nullopt);
}

}  // namespace qorvale
