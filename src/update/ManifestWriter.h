#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/files/AtomicFile.h"
#include "platform/threads/WorkerThread.h"

namespace qorvale::update {

// Puts snapshots of the persistent manifest on disk from a thread of its own, so that the
// main thread never waits for the device's flush. Snapshots land in the order they were
// handed over; one that still waits is replaced by a newer one, which holds all it held, so
// the file never goes back to an older state. Everything but the writing itself belongs to
// the owner's thread, which is also where failures are logged.
class ManifestWriter {
 public:
  using WriteFile = std::function<std::optional<platform::FileFailure>(
      const std::filesystem::path& target, std::span<const std::uint8_t> bytes)>;
  using LogSink = std::function<void(const std::string&)>;

  // `write` puts one snapshot in place; by default atomically, through a ".tmp" file beside
  // the target (the name the start-up's clean-up of interrupted writes looks for).
  explicit ManifestWriter(LogSink log, WriteFile write = WriteAtomically);
  ManifestWriter(const ManifestWriter&) = delete;
  ManifestWriter& operator=(const ManifestWriter&) = delete;
  // Waits for the snapshots handed over before.
  ~ManifestWriter();

  // Hands `bytes` over as the next content of `target` and returns at once.
  void Submit(std::filesystem::path target, std::string bytes);
  // Blocks until every snapshot handed over is on disk (or failed, and was logged).
  void Wait();

  static std::optional<platform::FileFailure> WriteAtomically(const std::filesystem::path& target,
                                                              std::span<const std::uint8_t> bytes);

 private:
  struct Snapshot {
    std::filesystem::path target;
    std::string bytes;
    std::uint64_t number = 0;
  };

  void Run(const std::stop_token& stop);
  void LogFailures(std::unique_lock<std::mutex>& lock);

  LogSink log_;
  WriteFile write_;
  std::mutex lock_;
  std::optional<Snapshot> waiting_;
  std::uint64_t handedOver_ = 0;
  std::uint64_t finished_ = 0;
  std::vector<std::string> failures_;
  // Last: stopped and joined before the state above goes.
  platform::WorkerThread thread_;
};

}  // namespace qorvale::update
