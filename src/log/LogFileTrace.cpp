/*
 * Collects log records from the main thread in a mutex-guarded queue and lets one writer thread
 * append them to an HTML page, with a coloured element for each recorded level. Init works out the
 * path and starts Run, which writes batches until a stop is requested, then drains the queue,
 * refuses further records and closes the page. Release stops and joins that thread, and the
 * destructor calls it so that the thread is gone before the members it uses.
 */
#include "log/LogFileTrace.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <system_error>

#include "platform/runtime/Runtime.h"

namespace qorvale {
namespace {

constexpr std::string_view kHeader =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" "
    "/><title>Log</title></head><body>";
constexpr std::string_view kFooter = "</body></html>";
constexpr std::string_view kElementEnd = "</div>";
// Bounds the work done under one hold of the lock: 70 queued records go out as batches of 30, 30
// and 10, and AddLog can get in between them.
constexpr std::size_t kMaxBatch = 30;
constexpr std::chrono::milliseconds kWakeInterval{1};

// The opening tag for a level, or empty for levels the file does not record.
std::string_view ElementStart(std::uint8_t type) {
  switch (type) {
    case 0:
      return "<div style=\"color:#FF0000\">";
    case 2:
      return "<div style=\"color:#FF00FF\">";
    case 3:
      return "<div style=\"color:#0000FF\">";
    default:
      return {};
  }
}

// Message text may carry markup of its own (colour tags); written raw it would break the file.
void WriteEscaped(std::ostream& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '&':
        entity = "&amp;";
        break;
      default:
        continue;
    }
    // Writes the plain run before the special character, then its entity. For a&b this writes a
    // and the entity; the write after the loop adds b.
    out << text.substr(start, i - start) << entity;
    start = i + 1;
  }
  out << text.substr(start);
}

}  // namespace

LogFileTrace::~LogFileTrace() {
  Release();
}

bool LogFileTrace::Init() {
  // Set before the thread starts, because Run reads it without taking the lock.
  m_szFilePath = Runtime::Current().config().persistentDataPath.string();
  try {
    return m_LogThread.Start([this](std::stop_token stop) { Run(stop); });
  } catch (const std::system_error&) {
    return false;
  }
}

void LogFileTrace::Release() {
  m_LogThread.Stop();
}

void LogFileTrace::AddLog(const LogTraceNode& node) {
  std::lock_guard lock(m_guard);
  if (!m_bWriterEnded) {
    m_LogList.push_back(node);
  }
}

std::size_t LogFileTrace::QueuedCount() const {
  std::lock_guard lock(m_guard);
  return m_LogList.size();
}

void LogFileTrace::Run(const std::stop_token& stop) {
  m_Writer.open(m_szFilePath + "//Log.html", std::ios::binary | std::ios::trunc);
  m_Writer << kHeader;
  m_Writer.flush();
  // A failed open leaves the stream failed, so this one test covers open, header and flush. When
  // it is false both loops are skipped and the queue is discarded.
  bool written = static_cast<bool>(m_Writer);
  bool more = true;
  while (written && m_LogThread.SleepFor(stop, kWakeInterval)) {
    written = WriteBatch(more);
  }
  // Producers run on the owner's thread, which stops this one: what they queued before the
  // stop is all there is, and none of it is lost.
  more = true;
  // Drains without the wake interval; an empty queue sets more to false and ends the loop.
  while (written && more) {
    written = WriteBatch(more);
  }
  StopAccepting();
  if (written) {
    m_Writer << kFooter;
  }
  m_Writer.close();
}

bool LogFileTrace::WriteBatch(bool& more) {
  std::lock_guard lock(m_guard);
  const std::size_t count = std::min(m_LogList.size(), kMaxBatch);
  more = m_LogList.size() > count;
  if (count == 0) {
    return true;
  }
  for (std::size_t i = 0; i < count; ++i) {
    WriteElement(m_LogList.front());
    m_LogList.pop_front();
  }
  m_Writer.flush();
  return static_cast<bool>(m_Writer);
}

void LogFileTrace::WriteElement(const LogTraceNode& node) {
  const std::string_view start = ElementStart(node.type);
  if (start.empty()) {
    return;
  }
  m_Writer << start;
  WriteEscaped(m_Writer, node.msg);
  m_Writer << kElementEnd;
}

void LogFileTrace::StopAccepting() {
  std::lock_guard lock(m_guard);
  m_bWriterEnded = true;
  m_LogList.clear();
}

}  // namespace qorvale
