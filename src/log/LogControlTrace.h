#pragma once

#include "log/LogTrace.h"

namespace qorvale {

// Forwards errors, warnings and plain messages to the engine console. Main thread only.
class LogControlTrace : public LogTrace {
 public:
  LogTraceType Type() const override { return LogTraceType::Control; }
  void AddLog(const LogTraceNode& node) override;

 private:
  // The console hands what it is given back to the hub; a line arriving while one is being
  // forwarded is that echo and is dropped, so the sink never feeds itself.
  bool m_bForwarding = false;
};

}  // namespace qorvale
