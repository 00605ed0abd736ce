#pragma once

// The background decode worker: a small pool of threads that take archives from one queue,
// decode them into their output files and record each output path as done (or failed). Jobs
// start in queue order; a second one starts beside a running one only while the memory of all
// running decodes stays within the budget, and a job that needs more than the whole budget runs
// alone. With one thread this is one job at a time in queue order. The owner thread submits jobs
// and collects results by polling; each thread is a polling loop whose idle pause the owner can
// shorten while somebody waits on it.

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

// One job starting, as the pool's start observer sees it.
struct DecodeStart {
  std::string name;
  std::uint64_t memory = 0;       // what this decode allocates
  std::uint64_t memoryInUse = 0;  // of every running decode, this one included
  int running = 0;                // decodes running, this one included
};

struct DecodePoolOptions {
  int workers = 1;
  std::uint64_t memoryBudget = 64ull << 20;
  // Called on the starting thread under the queue's lock, in start order; it must not call the
  // worker. For tests.
  std::function<void(const DecodeStart&)> onStart;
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
  std::uint64_t sequence = 0;  // queue order, kept when an abandoned job goes back
  std::uint64_t memory = 0;    // what decoding it allocates
};

// Every member except the log sink runs on the owner thread; the pool's threads only take jobs,
// decode and record outcomes. Destroying the worker stops its threads first.
class DecodeWorker {
 public:
  enum class SubmitResult { Queued, RefusedRepeatedName };
  // Receives one line per failed job, on the worker thread. Must not throw.
  using LogSink = std::function<void(std::string)>;

  DecodeWorker(std::uint64_t memoryLimit, LogSink log, DecodePauses pauses = {},
               DecodePoolOptions pool = {});
  DecodeWorker(const DecodeWorker&) = delete;
  DecodeWorker& operator=(const DecodeWorker&) = delete;
  ~DecodeWorker();

  // Starts the threads if none runs (even when the job is then refused). A name is accepted once
  // for the worker's lifetime, whatever the output path. An existing `outFile` is deleted before
  // the job is queued.
  SubmitResult Submit(const std::string& name, std::vector<std::uint8_t> bytes,
                      const std::string& outFile);

  // True while a job is queued or being decoded, and until the short pause after the last one
  // running is recorded.
  bool HasQueuedDecode() const;
  // Whether `outFile` is in the done set; the entry stays.
  bool TestDecodeDone(const std::string& outFile) const;
  // Removes `outFile` from the done set; false if it was not there.
  bool RemoveDecodeDone(const std::string& outFile);
  // Done or Failed removes the entry (collects it); Pending leaves everything as it is.
  DecodeOutcome TakeOutcome(const std::string& outFile);

  // Takes effect at each thread's next idle pause.
  void SetSleepInterval(int milliseconds);

  // Stops every thread: sleeps end at once, decodes in progress are abandoned between two chunks
  // (their partial output removed) and their jobs put back at the head of the queue in queue
  // order. Queue, done set, failed set and history stay; the next Submit starts new threads that
  // work on the queue.
  void Close();
  bool IsRunning() const;

  // Archives decoded completely so far, and the time their decodes took, summed over threads.
  std::uint64_t DecodedCount() const { return decodedCount_.load(); }
  std::chrono::nanoseconds DecodeTime() const {
    return std::chrono::nanoseconds(decodeNanoseconds_.load());
  }

  // Idle pauses begun by any worker thread so far; lets tests know the worker is asleep.
  std::uint64_t IdlePausesBegun() const { return idlePausesBegun_.load(); }

 private:
  void CreateDecodeThread();
  void DecodeLoop(platform::WorkerThread& thread, std::stop_token stop);
  void IdlePause(platform::WorkerThread& thread, const std::stop_token& stop, int& lastDecodeCount);
  // Waits while the first job does not fit beside the running ones; false when there is none to
  // take or a stop came.
  bool TakeJob(platform::WorkerThread& thread, const std::stop_token& stop, DecodeData& job);
  bool Fits(const DecodeData& job) const;
  void Release(const DecodeData& job);
  void WakeAll();
  void PutBack(DecodeData job);
  // False when the decode was abandoned by a stop request.
  bool Decode(const DecodeData& job, const std::stop_token& stop);
  void RecordDone(const std::string& outFile);
  void RecordFailed(const DecodeData& job, const std::string& reason);

  const std::uint64_t memoryLimit_;
  const LogSink log_;
  const DecodePauses pauses_;
  const DecodePoolOptions pool_;

  std::deque<DecodeData> decodeQueue_;  // in sequence order
  std::mutex decodeQueueLock_;          // guards the queue and the four fields after it
  std::uint64_t nextSequence_ = 0;
  std::uint64_t memoryInUse_ = 0;
  int running_ = 0;
  bool closing_ = false;  // no job starts while Close stops the threads one by one
  std::atomic<std::size_t> queuedCount_{0};  // the queue's length, for checks without the lock

  std::set<std::string> decodeDone_;
  std::map<std::string, std::string> decodeFailed_;  // output path -> reason
  mutable std::mutex decodeDoneLock_;                // guards both

  // Threads holding a job, from before it leaves the queue until the short pause after it.
  std::atomic<int> decoding_{0};
  std::unordered_set<std::string> decodeHistory_;  // owner thread only
  std::atomic<int> sleepInterval_;
  std::atomic<std::uint64_t> idlePausesBegun_{0};
  std::atomic<std::uint64_t> decodedCount_{0};
  std::atomic<std::int64_t> decodeNanoseconds_{0};

  std::vector<platform::WorkerThread> threads_;
};

}  // namespace qorvale::codec
