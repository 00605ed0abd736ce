#include "codec/DecodeWorker.h"

#include <exception>
#include <filesystem>
#include <utility>

#include "codec/LzmaArchive.h"

namespace qorvale::codec {

DecodeWorker::DecodeWorker(std::uint64_t memoryLimit, LogSink log, DecodePauses pauses)
    : memoryLimit_(memoryLimit),
      log_(std::move(log)),
      pauses_(pauses),
      sleepInterval_(static_cast<int>(pauses.sleepInterval.count())) {}

DecodeWorker::~DecodeWorker() {
  Close();
}

DecodeWorker::SubmitResult DecodeWorker::Submit(const std::string& name,
                                                std::vector<std::uint8_t> bytes,
                                                const std::string& outFile) {
  CreateDecodeThread();
  if (!decodeHistory_.insert(name).second) return SubmitResult::RefusedRepeatedName;
  std::error_code ignored;  // a path that cannot be removed fails in the decode, with its reason
  std::filesystem::remove(outFile, ignored);
  {
    // A new job for the path supersedes an earlier failure.
    std::lock_guard lock(decodeDoneLock_);
    decodeFailed_.erase(outFile);
  }
  std::lock_guard lock(decodeQueueLock_);
  decodeQueue_.push_back(DecodeData{name, std::move(bytes), outFile});
  ++queuedCount_;
  return SubmitResult::Queued;
}

bool DecodeWorker::HasQueuedDecode() const {
  return isDecoding_ || queuedCount_ > 0;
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
  thread_.Stop();
}

void DecodeWorker::CreateDecodeThread() {
  thread_.Start([this](std::stop_token stop) { DecodeLoop(std::move(stop)); });
}

void DecodeWorker::DecodeLoop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (queuedCount_ == 0) {
      IdlePause(stop);
      continue;
    }
    DecodeData job;
    if (TakeJob(job) && !Decode(job, stop)) {
      PutBack(std::move(job));
      isDecoding_ = false;
      return;
    }
    Pause(stop, pauses_.shortPause);
    isDecoding_ = false;
    lastDecodeCount_ = pauses_.shortPauseRounds;
  }
}

void DecodeWorker::IdlePause(const std::stop_token& stop) {
  ++idlePausesBegun_;
  if (lastDecodeCount_ >= 1) {
    --lastDecodeCount_;
    Pause(stop, pauses_.shortPause);
  } else {
    Pause(stop, std::chrono::milliseconds(sleepInterval_.load()));
  }
}

void DecodeWorker::Pause(const std::stop_token& stop, std::chrono::milliseconds duration) {
  thread_.SleepFor(stop, duration);
}

bool DecodeWorker::TakeJob(DecodeData& job) {
  std::lock_guard lock(decodeQueueLock_);
  isDecoding_ = true;
  if (decodeQueue_.empty()) return false;
  job = std::move(decodeQueue_.front());
  decodeQueue_.pop_front();
  --queuedCount_;
  return true;
}

void DecodeWorker::PutBack(DecodeData job) {
  std::lock_guard lock(decodeQueueLock_);
  decodeQueue_.push_front(std::move(job));
  ++queuedCount_;
}

bool DecodeWorker::Decode(const DecodeData& job, const std::stop_token& stop) {
  try {
    DecompressBytes(job.bytes, job.outFile, memoryLimit_, stop);
    RecordDone(job.outFile);
  } catch (const LzmaCancelled&) {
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
