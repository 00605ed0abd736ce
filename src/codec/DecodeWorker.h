#pragma once

// The background decode worker: a thread that takes archives from a queue, decodes them into
// their output files one at a time in queue order, and records each output path as done (or
// failed). The owner thread submits jobs and collects results by polling; the worker is a
// polling loop whose idle pause the owner can shorten while somebody waits on it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/threads/WorkerThread.h"

namespace qorvale::codec {

// The worker's pauses. Tests shrink them; the defaults are the production values.
struct DecodePauses {
  std::chrono::milliseconds shortPause{10};      // after a job, and between polls right after one
  int shortPauseRounds = 30;                     // polls at the short pause after a job
  std::chrono::milliseconds sleepInterval{500};  // initial idle pause
};

// What became of the job that writes one output path.
struct DecodeOutcome {
  enum class Status { Pending, Done, Failed };
  Status status = Status::Pending;
  std::string error;  // the reason, when Failed
};

// One queued job; owned by the queue until the worker takes it.
struct DecodeData {
  std::string name;  // for the log line when the job fails
  std::vector<std::uint8_t> bytes;
  std::string outFile;
};

// Every member except the log sink runs on the owner thread; the worker thread only takes jobs,
// decodes and records outcomes. Destroying the worker stops its thread first.
class DecodeWorker {
 public:
  enum class SubmitResult { Queued, RefusedRepeatedName };
  // Receives one line per failed job, on the worker thread. Must not throw.
  using LogSink = std::function<void(std::string)>;

  DecodeWorker(std::uint64_t memoryLimit, LogSink log, DecodePauses pauses = {});
  DecodeWorker(const DecodeWorker&) = delete;
  DecodeWorker& operator=(const DecodeWorker&) = delete;
  ~DecodeWorker();

  // Starts the thread if none runs (even when the job is then refused). A name is accepted once
  // for the worker's lifetime, whatever the output path. An existing `outFile` is deleted before
  // the job is queued.
  SubmitResult Submit(const std::string& name, std::vector<std::uint8_t> bytes,
                      const std::string& outFile);

  // True while a job is queued or being decoded, and until the short pause after it is recorded.
  bool HasQueuedDecode() const;
  // Whether `outFile` is in the done set; the entry stays.
  bool TestDecodeDone(const std::string& outFile) const;
  // Removes `outFile` from the done set; false if it was not there.
  bool RemoveDecodeDone(const std::string& outFile);
  // Done or Failed removes the entry (collects it); Pending leaves everything as it is.
  DecodeOutcome TakeOutcome(const std::string& outFile);

  // Takes effect at the worker's next idle pause.
  void SetSleepInterval(int milliseconds);

  // Stops the thread: sleeps end at once, a decode in progress is abandoned between two chunks
  // (its partial output removed) and its job put back at the head of the queue. Queue, done set,
  // failed set and history stay; the next Submit starts a new thread that works on the queue.
  void Close();
  bool IsRunning() const { return thread_.running(); }

  // Idle pauses begun by any worker thread so far; lets tests know the worker is asleep.
  std::uint64_t IdlePausesBegun() const { return idlePausesBegun_.load(); }

 private:
  void CreateDecodeThread();
  void DecodeLoop(std::stop_token stop);
  void IdlePause(const std::stop_token& stop);
  void Pause(const std::stop_token& stop, std::chrono::milliseconds duration);
  bool TakeJob(DecodeData& job);
  void PutBack(DecodeData job);
  // False when the decode was abandoned by a stop request.
  bool Decode(const DecodeData& job, const std::stop_token& stop);
  void RecordDone(const std::string& outFile);
  void RecordFailed(const DecodeData& job, const std::string& reason);

  const std::uint64_t memoryLimit_;
  const LogSink log_;
  const DecodePauses pauses_;

  std::deque<DecodeData> decodeQueue_;
  std::mutex decodeQueueLock_;
  std::atomic<std::size_t> queuedCount_{0};  // the queue's length, for checks without the lock

  std::set<std::string> decodeDone_;
  std::map<std::string, std::string> decodeFailed_;  // output path -> reason
  mutable std::mutex decodeDoneLock_;                // guards both

  std::atomic<bool> isDecoding_{false};
  std::unordered_set<std::string> decodeHistory_;  // owner thread only
  std::atomic<int> sleepInterval_;
  int lastDecodeCount_ = 0;  // worker thread only
  std::atomic<std::uint64_t> idlePausesBegun_{0};

  platform::WorkerThread thread_;
};

}  // namespace qorvale::codec
