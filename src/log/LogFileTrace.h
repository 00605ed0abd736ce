#pragma once

#include <cstddef>
#include <deque>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <string>

#include "log/LogTrace.h"
#include "platform/threads/WorkerThread.h"

namespace qorvale {

// Writes errors, warnings and plain messages as an HTML file "Log.html" in the persistent
// data folder, from a writer thread of its own. Producers are main-thread code.
class LogFileTrace : public LogTrace {
 public:
  LogFileTrace() = default;
  ~LogFileTrace() override;

  LogTraceType Type() const override { return LogTraceType::File; }
  bool Init() override;
  // Stops the writer thread and waits for it: every record accepted before and the footer
  // are on disk when this returns.
  void Release() override;
  void AddLog(const LogTraceNode& node) override;

  // Records accepted and not yet taken by the writer thread.
  std::size_t QueuedCount() const;

 private:
  void Run(const std::stop_token& stop);
  // Writes one batch under m_guard; false when the file could not be written. `more` tells
  // whether records are left in the queue.
  bool WriteBatch(bool& more);
  void WriteElement(const LogTraceNode& node);
  void StopAccepting();

  mutable std::mutex m_guard;
  std::deque<LogTraceNode> m_LogList;
  // Set once the writer has ended (after an error or after Release): from then on records
  // are dropped at once, so nothing piles up in m_LogList with no reader. Guarded.
  bool m_bWriterEnded = false;
  std::ofstream m_Writer;
  std::string m_szFilePath;
  // Last, so that it is joined before the members it writes go.
  platform::WorkerThread m_LogThread;
};

}  // namespace qorvale
