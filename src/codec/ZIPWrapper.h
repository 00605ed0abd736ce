#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/DecodeWorker.h"
#include "platform/tasks/Task.h"

namespace qorvale {

class Runtime;

// What a waiting AsyncDecode learned about its job.
enum class DecodeResult {
  Done,                 // the output file is complete
  Failed,               // the archive could not be decoded; nothing was left at the output path
  RefusedRepeatedName,  // the name was submitted before; nothing was queued
  MissingArgument,      // the name, the bytes or the output path was missing
};
// The enumerator's name, for log lines.
const char* DecodeResultName(DecodeResult result);

// The runtime's one decode worker with its queue, done set and name history.
struct ZIPWrapperState {
  explicit ZIPWrapperState(Runtime& runtime);

  Runtime& runtime;
  codec::DecodeWorker worker;
  std::int32_t nDecodeCount = 0;  // decodes collected by AsyncDecode since the last collection
};

// Single-file LZMA archives (stored under names ending in ".zip") and the background
// worker that decodes them while the main thread keeps drawing.
class ZIPWrapper {
 public:
  // The pause between two checks of a waiting AsyncDecode.
  static constexpr double waitYield = 0.1;

  static void CompressFileLZMA(const std::string& inFile, const std::string& outFile);
  static void DecompressFileLZMA(const std::string& inFile, const std::string& outFile);
  static void DecompressFileLZMABytes(std::span<const std::uint8_t> bytes,
                                      const std::string& outFile);

  // Queues the archive and waits (checking every waitYield seconds) until its output is
  // recorded. An empty name or output path counts as missing.
  static platform::Task<DecodeResult> AsyncDecode(std::string name, std::vector<std::uint8_t> bytes,
                                                  std::string outFile);
  // Queues the archive and returns at once; false when it was not queued.
  static bool AsyncDecodeNoCoroutine(const std::string& name, std::vector<std::uint8_t> bytes,
                                     const std::string& outFile);

  static bool HasQueuedDecode();
  static bool TestDecodeDone(const std::string& file);
  static bool RemoveDecodeDone(const std::string& file);
  // Collects a failed job's record; false when the output path did not fail.
  static bool RemoveDecodeFailed(const std::string& file);
  static void SetSleepInterval(int nInterval);
  // Stops the worker; queued jobs stay and the next submission starts a new worker.
  static void Close();
  // Archives the worker decoded completely, and the time it spent on them.
  static std::uint64_t DecodedCount();
  static std::chrono::nanoseconds DecodeTime();

 private:
  static ZIPWrapperState& State();
  static void CountCollectedDecode();
};

}  // namespace qorvale
