/*
 * Passes manifest snapshots from the owner's thread to one worker through a single slot under one
 * mutex. Submit numbers a snapshot and fills the slot, Run empties it and writes with the mutex
 * released, and Wait blocks until the finished number reaches the last one handed over. Failures
 * come back as text and are logged by the next Submit or Wait.
 */
#include "update/ManifestWriter.h"

#include <utility>

namespace qorvale::update {

ManifestWriter::ManifestWriter(LogSink log, WriteFile write)
    : log_(std::move(log)), write_(std::move(write)) {}

ManifestWriter::~ManifestWriter() {
  // Before any Submit both counters are 0, so the condition already holds.
  Wait();
  thread_.Stop();
}

void ManifestWriter::Submit(std::filesystem::path target, std::string bytes) {
  std::unique_lock lock(lock_);
  LogFailures(lock);
  waiting_ = Snapshot{std::move(target), std::move(bytes), ++handedOver_};
  lock.unlock();
  if (!thread_.running()) {
    thread_.Start([this](std::stop_token stop) { Run(stop); });
  }
  thread_.Wake();
}

void ManifestWriter::Wait() {
  std::unique_lock lock(lock_);
  thread_.WaitOutside(lock, [&] { return finished_ == handedOver_; });
  LogFailures(lock);
}

std::optional<platform::FileFailure> ManifestWriter::WriteAtomically(
    const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  return platform::WriteFileAtomically(target, bytes, ".tmp");
}

void ManifestWriter::Run(const std::stop_token& stop) {
  std::unique_lock lock(lock_);
  while (thread_.Wait(lock, stop, [&] { return waiting_.has_value(); })) {
    Snapshot snapshot = std::move(*waiting_);
    waiting_.reset();
    // Unlocked during the write, so Submit can fill the slot meanwhile.
    lock.unlock();
    const auto failure = write_(
        snapshot.target, std::span(reinterpret_cast<const std::uint8_t*>(snapshot.bytes.data()),
                                   snapshot.bytes.size()));
    lock.lock();
    if (failure) {
      failures_.push_back(failure->Describe());
    }
    // Snapshots replaced while this one waited are finished with it.
    finished_ = snapshot.number;
    thread_.Wake();
  }
}

// Logs outside the lock: a sink may take its time.
void ManifestWriter::LogFailures(std::unique_lock<std::mutex>& lock) {
  if (failures_.empty()) {
    return;
  }
  // Taken out under the lock, so the worker can add new failures while these are logged.
  std::vector<std::string> lines = std::exchange(failures_, {});
  lock.unlock();
  for (const std::string& line : lines) {
    log_(line);
  }
  lock.lock();
}

}  // namespace qorvale::update
