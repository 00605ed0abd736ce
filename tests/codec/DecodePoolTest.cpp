/*
 * Runs DecodeWorker with one, three or four workers and a memory budget, and checks in which order
 * jobs start, how many overlap and how much memory they hold. The suite encodes three archives
 * once; the tests derive their budgets from the memory figures of those archives. Each test
 * submits jobs, polls until HasQueuedDecode turns false, then compares the start log, the decoded
 * files and the failure log. Worker callbacks write to logs owned by the fixture or the test, so a
 * worker has to be destroyed before the log it reports to.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/CodecTestSupport.h"
#include "codec/DecodeWorker.h"
#include "codec/LzmaArchive.h"
#include "support/TempDir.h"

namespace qorvale::codec {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Status = DecodeOutcome::Status;

constexpr std::uint64_t kMemoryLimit = 512u << 20;
// The first value is the pause after a job and the last the idle sleep. Both are kept to a few
// milliseconds because HasQueuedDecode stays true until the pause after the last job is over.
constexpr DecodePauses kQuickPauses{1ms, 3, 2ms};

// The condition is tried before the clock is read, so one that already holds returns at once
// without sleeping. Callers wrap this in ASSERT_TRUE, because after a timeout the results they go
// on to read would not be final.
template <typename Condition>
bool WaitFor(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// One job's expected output, its encoded form, and the figure DecodeMemory gives for it, from
// which tests compute budgets.
struct Sample {
  Bytes data;
  Bytes archive;
  std::uint64_t memory = 0;
};

Sample MakeSample(Bytes data, std::uint32_t dictionary) {
  // The header carries the exact size and the stream has no end marker. The data is copied into
  // the sample first because the encoder still needs it.
  Sample sample{data, testing::EncodeWith(data, dictionary, data.size(), false)};
  sample.memory = DecodeMemory(sample.archive, kMemoryLimit);
  return sample;
}

// Records every start the pool reports, in start order.
class StartLog {
 public:
  // The returned function keeps a pointer to this log, so the log must outlive every worker it is
  // given to. The lock is needed because tests read the log while decodes are still starting.
  std::function<void(const DecodeStart&)> Observer() {
    return [this](const DecodeStart& start) {
      std::lock_guard lock(lock_);
      starts_.push_back(start);
    };
  }
  std::vector<DecodeStart> Starts() {
    std::lock_guard lock(lock_);
    return starts_;
  }
  // Loops over the copy that Starts returns and takes no lock here: the mutex is not recursive, so
  // holding it across that call would deadlock.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const DecodeStart& start : Starts()) names.push_back(start.name);
    return names;
  }
  // The number of running jobs can rise only when one starts, so the highest figure among the
  // starts is the true peak. An empty log gives 0.
  int MostRunning() {
    int most = 0;
    for (const DecodeStart& start : Starts()) most = std::max(most, start.running);
    return most;
  }

 private:
  std::mutex lock_;
  std::vector<DecodeStart> starts_;
};

class DecodePoolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Large enough that a decode lasts while the next one starts.
    large_ = new Sample(MakeSample(testing::MixedData(3u << 20, 7), 1u << 20));
    small_ = new Sample(MakeSample(testing::MixedData(4000, 8), 64u << 10));
    // The header asks for a big dictionary; liblzma reserves it without touching it.
    huge_ = new Sample(MakeSample(testing::MixedData(4000, 9), 256u << 20));
  }
  static void TearDownTestSuite() {
    delete large_;
    delete small_;
    delete huge_;
  }

  DecodeWorker Make(int workers, std::uint64_t budget) { return Make(workers, budget, starts_); }
  // The worker is built directly in the caller's variable. Its callbacks refer to this fixture and
  // to `starts`, so a test that passes its own log must declare it before the worker.
  DecodeWorker Make(int workers, std::uint64_t budget, StartLog& starts) {
    return DecodeWorker(kMemoryLimit,
                        [this](std::string line) {
                          std::lock_guard lock(logLock_);
                          log_.push_back(std::move(line));
                        },
                        kQuickPauses, {workers, budget, starts.Observer()});
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(logLock_);
    return log_;
  }
  std::string Out(const std::string& name) const { return (dir_ / name).string(); }
  // Looks only at the top level of the test folder, which is where Out places each output.
  bool HasTempFiles() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().find(".part-") != std::string::npos) return true;
    }
    return false;
  }
  // Submits `count` copies of `sample` named prefix0, prefix1, ...; returns the names.
  std::vector<std::string> SubmitMany(DecodeWorker& worker, const Sample& sample,
                                      const std::string& prefix, int count) {
    // Each job name doubles as its output file name, so one list serves for start order, done
    // entries and file contents.
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      names.push_back(prefix + std::to_string(i));
      EXPECT_EQ(worker.Submit(names.back(), sample.archive, Out(names.back())),
                DecodeWorker::SubmitResult::Queued);
    }
    return names;
  }
  // Testing for a done entry does not remove it, so this can run before a test removes entries
  // itself.
  void ExpectDecoded(const DecodeWorker& worker, const std::vector<std::string>& names,
                     const Sample& sample) {
    for (const std::string& name : names) {
      EXPECT_TRUE(worker.TestDecodeDone(Out(name))) << name;
      EXPECT_EQ(testing::ReadBytes(dir_ / name), sample.data) << name;
    }
  }

  static inline Sample* large_ = nullptr;
  static inline Sample* small_ = nullptr;
  static inline Sample* huge_ = nullptr;
  qorvale::testing::TempDir dir_;
  StartLog starts_;
  std::mutex logLock_;
  std::vector<std::string> log_;
};

TEST_F(DecodePoolTest, MemoryOfAJobIsItsDecoderAndBuffer) {
  // With a 1 MiB dictionary and a 1 MiB buffer the figure must lie between 2097152 and 3145728
  // bytes, which leaves less than 1 MiB for the decoder's tables.
  EXPECT_GT(large_->memory, (1u << 20) + (1u << 20));  // dictionary and a full output buffer
  EXPECT_LT(large_->memory, (1u << 20) + (1u << 20) + (1u << 20));
  EXPECT_GT(huge_->memory, 256u << 20);
  EXPECT_EQ(DecodeMemory(huge_->archive, 128u << 20), 0u);  // refused before allocating
  // Three bytes cannot hold the 13-byte header, and 0 is also the answer for an archive that
  // cannot be read.
  EXPECT_EQ(DecodeMemory(Bytes{1, 2, 3}, kMemoryLimit), 0u);
}

// One worker is the old behaviour exactly: one job at a time, in queue order, whatever the
// budget says.
TEST_F(DecodePoolTest, OneWorkerRunsOneJobAtATimeInQueueOrder) {
  // A budget of 1 TiB never holds a job back, so only the worker count can limit this run.
  DecodeWorker worker = Make(1, 1ull << 40);
  // Large jobs go first: if small ones could overtake them, the start order would show it.
  std::vector<std::string> names = SubmitMany(worker, *large_, "large", 3);
  const std::vector<std::string> smalls = SubmitMany(worker, *small_, "small", 3);
  names.insert(names.end(), smalls.begin(), smalls.end());
  ASSERT_TRUE(WaitFor([&] { return !worker.HasQueuedDecode(); }));
  EXPECT_THAT(starts_.Names(), ElementsAreArray(names));
  for (const DecodeStart& start : starts_.Starts()) {
    EXPECT_EQ(start.running, 1) << start.name;
    EXPECT_EQ(start.memoryInUse, start.memory) << start.name;
  }
  ExpectDecoded(worker, {"large0", "large1", "large2"}, *large_);
  ExpectDecoded(worker, smalls, *small_);
}

TEST_F(DecodePoolTest, SeveralRunAtOnceInQueueOrderAndNeverAboveTheBudget) {
  // In the first case two jobs use 2.0 of the 2.5 job sizes and a third would need 3.0, so two of
  // the four workers stay idle. In the second case ten jobs would fit, but there are only three
  // workers.
  const struct {
    int workers;
    std::uint64_t budget;
    int mostAllowed;
  } cases[] = {
      {4, large_->memory * 2 + large_->memory / 2, 2},  // the budget limits
      {3, large_->memory * 10, 3},                      // the workers limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workers);
    StartLog starts;
    DecodeWorker worker = Make(c.workers, c.budget, starts);
    // The worker count in the prefix keeps the two cases' files apart in the shared folder, so the
    // second cannot pass on output left by the first.
    const std::vector<std::string> names =
        SubmitMany(worker, *large_, "w" + std::to_string(c.workers) + "-", 12);
    ASSERT_TRUE(WaitFor([&] { return !worker.HasQueuedDecode(); }));
    EXPECT_THAT(starts.Names(), ElementsAreArray(names));
    for (const DecodeStart& start : starts.Starts()) {
      EXPECT_LE(start.memoryInUse, c.budget) << start.name;
      EXPECT_EQ(start.memory, large_->memory);
    }
    // Equality also demands that the limit is reached, which takes enough long jobs to overlap;
    // hence twelve large ones.
    EXPECT_EQ(starts.MostRunning(), c.mostAllowed);
    ExpectDecoded(worker, names, *large_);
  }
}

// The big job waits until the small ones before it are done, and nothing starts beside it.
TEST_F(DecodePoolTest, JobOverTheBudgetRunsAlone) {
  // Three small jobs fit together exactly, while the assertion below makes sure that the huge one
  // does not fit even alone.
  const std::uint64_t budget = small_->memory * 3;
  ASSERT_GT(huge_->memory, budget);
  DecodeWorker worker = Make(4, budget);
  const std::vector<std::string> before = SubmitMany(worker, *small_, "before", 3);
  worker.Submit("huge", huge_->archive, Out("huge"));
  const std::vector<std::string> after = SubmitMany(worker, *small_, "after", 3);
  ASSERT_TRUE(WaitFor([&] { return !worker.HasQueuedDecode(); }));

  // Starts follow queue order: indexes 0 to 2 are the jobs before, 3 is the huge one and 4 to 6
  // are those after.
  const std::vector<DecodeStart> starts = starts_.Starts();
  ASSERT_EQ(starts.size(), 7u);
  EXPECT_EQ(starts[3].name, "huge");
  EXPECT_EQ(starts[3].running, 1);
  EXPECT_EQ(starts[3].memoryInUse, huge_->memory);
  // A count of 1 here means the huge job had already ended when the next one started; 2 would mean
  // they overlapped.
  EXPECT_EQ(starts[4].running, 1) << "started beside the big job";
  for (const DecodeStart& start : starts) {
    if (start.name != "huge") {
      EXPECT_LE(start.memoryInUse, budget) << start.name;
    }
  }
  ExpectDecoded(worker, before, *small_);
  ExpectDecoded(worker, after, *small_);
  ExpectDecoded(worker, {"huge"}, *huge_);
}

TEST_F(DecodePoolTest, NameIsDecodedOnceWithSeveralWorkers) {
  DecodeWorker worker = Make(4, 1ull << 40);
  const std::vector<std::string> names = SubmitMany(worker, *large_, "job", 6);
  for (const std::string& name : names) {
    // The output path is new and only the name repeats, so the refusal has to come from the name.
    EXPECT_EQ(worker.Submit(name, large_->archive, Out(name + "-again")),
              DecodeWorker::SubmitResult::RefusedRepeatedName);
  }
  ASSERT_TRUE(WaitFor([&] { return !worker.HasQueuedDecode(); }));
  EXPECT_THAT(starts_.Names(), ElementsAreArray(names));
  ExpectDecoded(worker, names, *large_);
  for (const std::string& name : names) {
    EXPECT_FALSE(std::filesystem::exists(dir_ / (name + "-again")));
    EXPECT_TRUE(worker.RemoveDecodeDone(Out(name)));
    EXPECT_FALSE(worker.TestDecodeDone(Out(name)));
    // Removing the done entry does not free the name for another job.
    EXPECT_EQ(worker.Submit(name, small_->archive, Out(name)),
              DecodeWorker::SubmitResult::RefusedRepeatedName);
  }
  EXPECT_FALSE(worker.HasQueuedDecode());
}

TEST_F(DecodePoolTest, FailingJobAmongGoodOnesIsRecordedAndTheOthersFinish) {
  Bytes corrupt = large_->archive;
  // Flips four bits in the middle of the archive, far behind the 13-byte header, so the header
  // still parses and the failure comes from the stream itself.
  corrupt[corrupt.size() / 2] ^= 0x55;
  DecodeWorker worker = Make(4, 1ull << 40);
  std::vector<std::string> good = SubmitMany(worker, *large_, "good", 3);
  worker.Submit("corrupt", corrupt, Out("corrupt"));
  // The first byte is 238, above 224, the highest value the LZMA properties byte can take, so this
  // job fails at the header.
  worker.Submit("garbage", Bytes(100, 0xEE), Out("garbage"));
  const std::vector<std::string> more = SubmitMany(worker, *large_, "more", 3);
  good.insert(good.end(), more.begin(), more.end());
  ASSERT_TRUE(WaitFor([&] { return !worker.HasQueuedDecode(); }));

  ExpectDecoded(worker, good, *large_);
  const DecodeOutcome corruptOutcome = worker.TakeOutcome(Out("corrupt"));
  EXPECT_EQ(corruptOutcome.status, Status::Failed);
  EXPECT_THAT(corruptOutcome.error, HasSubstr("corrupt data"));
  const DecodeOutcome garbageOutcome = worker.TakeOutcome(Out("garbage"));
  EXPECT_EQ(garbageOutcome.status, Status::Failed);
  EXPECT_THAT(garbageOutcome.error, HasSubstr("not an LZMA archive"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "corrupt"));
  EXPECT_FALSE(HasTempFiles());
  std::vector<std::string> log = Log();
  // With several workers the two failures can be logged in either order; sorting puts "corrupt"
  // before "garbage".
  std::ranges::sort(log);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0],
            "decode failed: name=corrupt out=" + Out("corrupt") + ": " + corruptOutcome.error);
  EXPECT_EQ(log[1],
            "decode failed: name=garbage out=" + Out("garbage") + ": " + garbageOutcome.error);
}

// Close with several decodes running: each is abandoned without a trace or finished, and the
// next threads start what is left in the original queue order, the abandoned ones first.
TEST_F(DecodePoolTest, CloseWhileSeveralRunLosesNothingAndKeepsTheOrder) {
  DecodeWorker worker = Make(4, 1ull << 40);
  std::vector<std::string> names = SubmitMany(worker, *large_, "job", 10);
  // Closing only after two jobs have overlapped makes sure that there was more than one decode to
  // interrupt.
  ASSERT_TRUE(WaitFor([&] { return starts_.MostRunning() >= 2; }));
  worker.Close();
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_FALSE(HasTempFiles());
  std::vector<std::string> pending;
  for (const std::string& name : names) {
    if (!worker.TestDecodeDone(Out(name))) {
      EXPECT_FALSE(std::filesystem::exists(dir_ / name)) << name;
      // Names are visited in queue order, so this list is also the order in which the next threads
      // must start the jobs.
      pending.push_back(name);
    }
  }
  EXPECT_EQ(worker.HasQueuedDecode(), !pending.empty());

  // No thread runs now, so the count is stable. If job0 to job3 had started and only job0
  // finished, it is 4, and the starts after it must be job1 to job9 and then "last".
  const std::size_t startsBefore = starts_.Starts().size();
  worker.Submit("last", small_->archive, Out("last"));
  pending.push_back("last");
  ASSERT_TRUE(WaitFor([&] { return !worker.HasQueuedDecode(); }));
  const std::vector<std::string> all = starts_.Names();
  EXPECT_THAT(
      std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(startsBefore), all.end()),
      ElementsAreArray(pending));
  ExpectDecoded(worker, names, *large_);
  ExpectDecoded(worker, {"last"}, *small_);
  // An abandoned decode is not a failure and must not be logged as one.
  EXPECT_THAT(Log(), IsEmpty());
}

TEST_F(DecodePoolTest, DestroyingAPoolWithRunningDecodesStopsEveryThread) {
  for (int i = 0; i < 6; ++i) {
    DecodeWorker worker = Make(4, 1ull << 40);
    SubmitMany(worker, *large_, "run" + std::to_string(i) + "-", 6);
    // Delays of 0 to 15 ms make the destructor meet the pool at different stages of its work.
    std::this_thread::sleep_for(std::chrono::milliseconds(i * 3));
  }
  EXPECT_FALSE(HasTempFiles());
}

}  // namespace
}  // namespace qorvale::codec
