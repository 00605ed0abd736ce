/*
 * Sends log nodes on to the engine console by level, without their stack trace. As LogCenter can
 * capture that console, a flag drops lines that come back while one is being forwarded.
 */
#include "log/LogControlTrace.h"

#include "platform/runtime/Runtime.h"

namespace qorvale {
namespace {

class ForwardingScope {
 public:
  explicit ForwardingScope(bool& flag) : flag_(flag) { flag_ = true; }
  ForwardingScope(const ForwardingScope&) = delete;
  ForwardingScope& operator=(const ForwardingScope&) = delete;
  // Clears the flag even when the console call throws; otherwise the sink would drop every later
  // line.
  ~ForwardingScope() { flag_ = false; }

 private:
  bool& flag_;
};

}  // namespace

void LogControlTrace::AddLog(const LogTraceNode& node) {
  if (m_bForwarding) {
    return;
  }
  platform::ConsoleLog& console = Runtime::Current().engine().console();
  const ForwardingScope scope(m_bForwarding);
  switch (node.type) {
    case 0:
      console.LogError(node.msg);
      break;
    case 2:
      console.LogWarning(node.msg);
      break;
    case 3:
      console.Log(node.msg);
      break;
    default:
      break;
  }
}

}  // namespace qorvale
