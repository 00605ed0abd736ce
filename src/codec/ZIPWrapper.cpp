/*
 * Packs and unpacks single LZMA files, either blocking the calling thread or through one
 * background worker kept in the runtime's state. A queued job is looked up afterwards by its
 * output path, so callers must pass the same path string they submitted. AsyncDecode submits,
 * polls and collects in one coroutine, while AsyncDecodeNoCoroutine only submits and leaves the
 * rest to the Test and Remove calls.
 */
#include "codec/ZIPWrapper.h"

#include "codec/LzmaArchive.h"
#include "core/ShellSettings.h"
#include "platform/runtime/Runtime.h"

namespace qorvale {

namespace {

// A forced collection after every 31st decode collected: large decodes leave garbage.
constexpr std::int32_t kDecodesPerCollection = 30;

}  // namespace

// The worker's log callback holds the console by reference, so the console has to outlive the
// worker. The settings are read once, here, while the blocking decodes below read the memory limit
// on each call.
ZIPWrapperState::ZIPWrapperState(Runtime& r)
    : runtime(r),
      worker(core::Settings(r).lzmaMemoryLimit,
             // The engine console takes lines from any thread.
             [&console = r.engine().console()](std::string line) { console.LogError(line); }, {},
             {core::Settings(r).decodeWorkers, core::Settings(r).decodeMemoryBudget, {}}) {}

const char* DecodeResultName(DecodeResult result) {
  switch (result) {
    case DecodeResult::Done:
      return "Done";
    case DecodeResult::Failed:
      return "Failed";
    case DecodeResult::RefusedRepeatedName:
      return "RefusedRepeatedName";
    case DecodeResult::MissingArgument:
      return "MissingArgument";
  }
  return "unknown";
}

ZIPWrapperState& ZIPWrapper::State() {
  return Runtime::Current().State<ZIPWrapperState>();
}

void ZIPWrapper::CompressFileLZMA(const std::string& inFile, const std::string& outFile) {
  codec::CompressFile(inFile, outFile);
}

void ZIPWrapper::DecompressFileLZMA(const std::string& inFile, const std::string& outFile) {
  codec::DecompressFile(inFile, outFile, core::Settings().lzmaMemoryLimit);
}

void ZIPWrapper::DecompressFileLZMABytes(std::span<const std::uint8_t> bytes,
                                         const std::string& outFile) {
  codec::DecompressBytes(bytes, outFile, core::Settings().lzmaMemoryLimit);
}

// The parameters are taken by value because the coroutine frame must own them: outFile is read
// again after each suspension, when a caller's string may be gone.
platform::Task<DecodeResult> ZIPWrapper::AsyncDecode(std::string name,
                                                     std::vector<std::uint8_t> bytes,
                                                     std::string outFile) {
  auto& console = Runtime::Current().engine().console();
  if (name.empty() || bytes.empty() || outFile.empty()) {
    console.LogError("AsyncDecode sth==null");
    co_return DecodeResult::MissingArgument;
  }
  if (State().worker.Submit(name, std::move(bytes), outFile) ==
      codec::DecodeWorker::SubmitResult::RefusedRepeatedName) {
    co_return DecodeResult::RefusedRepeatedName;
  }
  for (;;) {
    // The wait comes before the first look, so even a job that finishes at once is reported no
    // sooner than one waitYield later.
    co_await platform::Seconds(waitYield);
    const codec::DecodeOutcome outcome = State().worker.TakeOutcome(outFile);
    if (outcome.status == codec::DecodeOutcome::Status::Pending) {
      continue;
    }
    // Failed jobs count as well, since both final states reach this line.
    CountCollectedDecode();
    co_return outcome.status == codec::DecodeOutcome::Status::Done ? DecodeResult::Done
                                                                   : DecodeResult::Failed;
  }
}

void ZIPWrapper::CountCollectedDecode() {
  ZIPWrapperState& state = State();
  if (++state.nDecodeCount > kDecodesPerCollection) {
    state.nDecodeCount = 0;
    state.runtime.engine().CollectGarbage();
  }
}

bool ZIPWrapper::AsyncDecodeNoCoroutine(const std::string& name, std::vector<std::uint8_t> bytes,
                                        const std::string& outFile) {
  // The || chain stops at the first missing argument, so Submit sees only complete jobs. Jobs
  // queued here do not count toward the forced collection.
  if (name.empty() || bytes.empty() || outFile.empty() ||
      State().worker.Submit(name, std::move(bytes), outFile) !=
          codec::DecodeWorker::SubmitResult::Queued) {
    Runtime::Current().engine().console().LogError("AsyncDecodeNoCoroutine failed");
    return false;
  }
  return true;
}

bool ZIPWrapper::HasQueuedDecode() {
  return State().worker.HasQueuedDecode();
}

bool ZIPWrapper::TestDecodeDone(const std::string& file) {
  return State().worker.TestDecodeDone(file);
}

bool ZIPWrapper::RemoveDecodeDone(const std::string& file) {
  return State().worker.RemoveDecodeDone(file);
}

bool ZIPWrapper::RemoveDecodeFailed(const std::string& file) {
  auto& worker = State().worker;
  // The done test goes first: && then skips TakeOutcome, which leaves a finished output's record
  // for RemoveDecodeDone.
  return !worker.TestDecodeDone(file) &&
         worker.TakeOutcome(file).status == codec::DecodeOutcome::Status::Failed;
}

void ZIPWrapper::SetSleepInterval(int nInterval) {
  State().worker.SetSleepInterval(nInterval);
}

void ZIPWrapper::Close() {
  State().worker.Close();
}

std::uint64_t ZIPWrapper::DecodedCount() {
  return State().worker.DecodedCount();
}

std::chrono::nanoseconds ZIPWrapper::DecodeTime() {
  return State().worker.DecodeTime();
}

}  // namespace qorvale
