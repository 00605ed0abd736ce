#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "log/LogTrace.h"

namespace qorvale {

// Writes errors, warnings and plain messages as an HTML file "Log.html" in the persistent
// data folder, from a writer thread of its own. Producers are main-thread code.
class LogFileTrace : public LogTrace {
 public:
  LogFileTrace() = default;
  ~LogFileTrace() override;

  LogTraceType Type() const override { return LogTraceType::File; }
  bool Init() override;
  // Stops the writer thread and waits for it: the last batch and the footer are on disk when
  // this returns.
  void Release() override;
  void AddLog(const LogTraceNode& node) override;

  // Records accepted and not yet taken by the writer thread.
  std::size_t QueuedCount() const;

 private:
  void Run();
  // Writes one batch under m_guard; false when the file could not be written.
  bool WriteBatch(bool& lastPass);
  void WriteElement(const LogTraceNode& node);
  void StopAccepting();

  std::atomic<bool> m_bThreadContinue{true};
  mutable std::mutex m_guard;
  std::deque<LogTraceNode> m_LogList;
  // Set once the writer has ended (after an error or after Release): from then on records
  // are dropped at once, so nothing piles up in m_LogList with no reader. Guarded.
  bool m_bWriterEnded = false;
  std::ofstream m_Writer;
  std::thread m_LogThread;
  std::string m_szFilePath;
};

}  // namespace qorvale
