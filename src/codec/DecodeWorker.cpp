/*
 * Runs submitted archives through a pool of threads. Submit queues a job, DecodeLoop takes it
 * within the memory budget and decodes it, and the outcome goes into a done set or a failed map
 * that the owner polls. One lock covers the queue and the memory accounting, another the outcomes,
 * and the two are not held together. After Close, a later Submit starts the threads again on
 * whatever is still queued.
 */
#include "codec/DecodeWorker.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include "codec/LzmaArchive.h"

namespace qorvale::codec {

// Creates at least one thread object, even for a worker count of zero or less, but starts none;
// the first Submit does that.
DecodeWorker::DecodeWorker(std::uint64_t memoryLimit, LogSink log, DecodePauses pauses,
                           DecodePoolOptions pool)
    : memoryLimit_(memoryLimit),
      log_(std::move(log)),
      pauses_(pauses),
      pool_(std::move(pool)),
      sleepInterval_(static_cast<int>(pauses.sleepInterval.count())),
      threads_(static_cast<std::size_t>(std::max(1, pool_.workers))) {}

DecodeWorker::~DecodeWorker() {
  Close();
}

DecodeWorker::SubmitResult DecodeWorker::Submit(const std::string& name,
                                                std::vector<std::uint8_t> bytes,
                                                const std::string& outFile) {
  CreateDecodeThread();
  // The insert both checks and records the name. It stays recorded when the job fails, so a retry
  // needs a different name.
  if (!decodeHistory_.insert(name).second) return SubmitResult::RefusedRepeatedName;
  std::error_code ignored;  // a path that cannot be removed fails in the decode, with its reason
  std::filesystem::remove(outFile, ignored);
  {
    // A new job for the path supersedes an earlier failure.
    std::lock_guard lock(decodeDoneLock_);
    decodeFailed_.erase(outFile);
  }
  // Measured before the bytes move into the job, and outside the queue's lock, since it parses the
  // header.
  const std::uint64_t memory = DecodeMemory(bytes, memoryLimit_);
  std::lock_guard lock(decodeQueueLock_);
  decodeQueue_.push_back(DecodeData{name, std::move(bytes), outFile, nextSequence_++, memory});
  ++queuedCount_;
  return SubmitResult::Queued;
}

bool DecodeWorker::HasQueuedDecode() const {
  return decoding_ > 0 || queuedCount_ > 0;
}

bool DecodeWorker::TestDecodeDone(const std::string& outFile) const {
  std::lock_guard lock(decodeDoneLock_);
  return decodeDone_.contains(outFile);
}

bool DecodeWorker::RemoveDecodeDone(const std::string& outFile) {
  std::lock_guard lock(decodeDoneLock_);
  return decodeDone_.erase(outFile) > 0;
}

DecodeOutcome DecodeWorker::TakeOutcome(const std::string& outFile) {
  std::lock_guard lock(decodeDoneLock_);
  if (decodeDone_.erase(outFile) > 0) return {DecodeOutcome::Status::Done, {}};
  if (const auto failed = decodeFailed_.find(outFile); failed != decodeFailed_.end()) {
    DecodeOutcome outcome{DecodeOutcome::Status::Failed, std::move(failed->second)};
    decodeFailed_.erase(failed);
    return outcome;
  }
  return {};
}

void DecodeWorker::SetSleepInterval(int milliseconds) {
  sleepInterval_.exchange(milliseconds);
}

void DecodeWorker::Close() {
  {
    std::lock_guard lock(decodeQueueLock_);
    closing_ = true;
  }
  // The queue's lock is not held here, because a thread abandoning its decode still needs it in
  // Release and PutBack.
  for (platform::WorkerThread& thread : threads_) thread.Stop();
  std::lock_guard lock(decodeQueueLock_);
  // Lowered again so that threads started by a later Submit can take jobs.
  closing_ = false;
}

bool DecodeWorker::IsRunning() const {
  return std::ranges::any_of(threads_, &platform::WorkerThread::running);
}

void DecodeWorker::CreateDecodeThread() {
  for (platform::WorkerThread& thread : threads_) {
    // Each loop keeps a reference to its own element; the vector gets its size in the constructor
    // and does not change it, so the reference stays valid.
    thread.Start([this, &thread](std::stop_token stop) { DecodeLoop(thread, std::move(stop)); });
  }
}

void DecodeWorker::DecodeLoop(platform::WorkerThread& thread, std::stop_token stop) {
  int lastDecodeCount = 0;
  while (!stop.stop_requested()) {
    if (queuedCount_ == 0) {
      IdlePause(thread, stop, lastDecodeCount);
      continue;
    }
    DecodeData job;
    // Another thread may have taken the last job since the unlocked check above; going round again
    // also looks at the stop request.
    if (!TakeJob(thread, stop, job)) continue;
    const bool finished = Decode(job, stop);
    Release(job);
    if (!finished) {
      PutBack(std::move(job));
      --decoding_;
      return;
    }
    // The job's memory was given back in Release, so another decode can start during this pause.
    thread.SleepFor(stop, pauses_.shortPause);
    --decoding_;
    lastDecodeCount = pauses_.shortPauseRounds;
  }
}

void DecodeWorker::IdlePause(platform::WorkerThread& thread, const std::stop_token& stop,
                             int& lastDecodeCount) {
  ++idlePausesBegun_;
  // The counter holds the short rounds left, not decodes. With the defaults a finished job brings
  // 30 pauses of 10 ms, about 300 ms of quick polling, before the long interval returns.
  if (lastDecodeCount >= 1) {
    --lastDecodeCount;
    thread.SleepFor(stop, pauses_.shortPause);
  } else {
    thread.SleepFor(stop, std::chrono::milliseconds(sleepInterval_.load()));
  }
}

bool DecodeWorker::TakeJob(platform::WorkerThread& thread, const std::stop_token& stop,
                           DecodeData& job) {
  std::unique_lock lock(decodeQueueLock_);
  const bool ready = thread.Wait(lock, stop, [this] {
    // An empty queue ends the wait too: the thread then goes back to idle polling.
    return !closing_ && (decodeQueue_.empty() || Fits(decodeQueue_.front()));
  });
  if (!ready || decodeQueue_.empty()) return false;
  ++decoding_;
  job = std::move(decodeQueue_.front());
  decodeQueue_.pop_front();
  --queuedCount_;
  memoryInUse_ += job.memory;
  ++running_;
  if (pool_.onStart) pool_.onStart({job.name, job.memory, memoryInUse_, running_});
  lock.unlock();
  WakeAll();  // the next job may fit beside this one
  return true;
}

bool DecodeWorker::Fits(const DecodeData& job) const {
  // The caller holds the queue's lock. With a budget of 64 MiB and 40 MiB running, a 20 MiB job
  // starts (60) and a 30 MiB one waits (70). An idle pool takes a job of any size, or an oversized
  // one would wait forever.
  return running_ == 0 || memoryInUse_ + job.memory <= pool_.memoryBudget;
}

void DecodeWorker::Release(const DecodeData& job) {
  {
    std::lock_guard lock(decodeQueueLock_);
    memoryInUse_ -= job.memory;
    --running_;
  }
  WakeAll();
}

void DecodeWorker::WakeAll() {
  for (platform::WorkerThread& thread : threads_) thread.Wake();
}

// Abandoned jobs were taken from the head in sequence, so they go back before everything queued.
void DecodeWorker::PutBack(DecodeData job) {
  std::lock_guard lock(decodeQueueLock_);
  // Two threads may abandon jobs 3 and 4 in either order; placing them by sequence still gives 3,
  // 4, 5 when 5 is queued.
  const auto at = std::ranges::upper_bound(decodeQueue_, job.sequence, {}, &DecodeData::sequence);
  decodeQueue_.insert(at, std::move(job));
  ++queuedCount_;
}

bool DecodeWorker::Decode(const DecodeData& job, const std::stop_token& stop) {
  try {
    const auto start = std::chrono::steady_clock::now();
    DecompressBytes(job.bytes, job.outFile, memoryLimit_, stop);
    decodeNanoseconds_ += std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
    // Counted before the path is recorded, so whoever sees it as done finds it in the totals.
    ++decodedCount_;
    RecordDone(job.outFile);
  } catch (const LzmaCancelled&) {
    // LzmaCancelled derives from LzmaError, so it must be caught first. Nothing is recorded,
    // because the job goes back to the queue.
    return false;
  } catch (const LzmaError& error) {
    RecordFailed(job, error.reason());
  } catch (const std::exception& error) {
    RecordFailed(job, error.what());
  }
  return true;
}

void DecodeWorker::RecordDone(const std::string& outFile) {
  std::lock_guard lock(decodeDoneLock_);
  // Erasing the opposite entry here and in RecordFailed keeps a path from being both done and
  // failed.
  decodeFailed_.erase(outFile);
  decodeDone_.insert(outFile);
}

// Logs before recording, so that whoever learns of the failure finds the line already written.
void DecodeWorker::RecordFailed(const DecodeData& job, const std::string& reason) {
  if (log_) log_("decode failed: name=" + job.name + " out=" + job.outFile + ": " + reason);
  std::lock_guard lock(decodeDoneLock_);
  decodeDone_.erase(job.outFile);
  decodeFailed_.insert_or_assign(job.outFile, reason);
}

}  // namespace qorvale::codec
