#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "app/pack/ContentPacker.h"
#include "app/pack/PreviousManifest.h"
#include "app/pack/SourceScan.h"
#include "app/pack/StagedFile.h"

// Every shipped file copied, digested, archived and given its built-in copy, on all cores.
namespace qorvale::app::pack {

// Serialises progress reports from the workers.
class ProgressMeter {
 public:
  ProgressMeter(const std::function<void(const PackProgress&)>& report, std::size_t files,
                std::uint64_t bytes)
      : report_(report) {
    state_.filesTotal = files;
    state_.bytesTotal = bytes;
  }
  void Add(std::uint64_t bytes, bool fileDone) {
    const std::lock_guard lock(mutex_);
    state_.bytesDone += bytes;
    state_.filesDone += fileDone ? 1 : 0;
    if (report_) {
      report_(state_);
    }
  }

 private:
  const std::function<void(const PackProgress&)>& report_;
  std::mutex mutex_;
  PackProgress state_;
};

struct Context {
  const PackRequest& request;
  const PreviousManifest& previous;
  ProgressMeter& meter;
};

// What one file became; its staged outputs wait for the commit.
struct FileOutcome {
  Copied plain;
  Copied archive;
  bool archiveReused = false;
  std::uint64_t builtinBytes = 0;
  std::vector<StagedFile> server;
  std::vector<StagedFile> builtin;
};

// Runs PackOne for every file on `threads` workers, the costliest first. The first failure
// stops the others (their files in hand are abandoned) and is rethrown here.
std::vector<FileOutcome> PackAll(const Context& ctx, const std::vector<ShippedFile>& files,
                                 unsigned threads);

}  // namespace qorvale::app::pack
