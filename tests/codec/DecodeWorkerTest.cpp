/*
 * Checks the life of a decode job in DecodeWorker: queued, decoded, recorded as done or failed,
 * then collected or removed by output path. The suite compresses a small and a large sample once
 * through real files and keeps them in memory; each test then builds its own worker and temporary
 * folder. Tests poll the worker's state instead of relying on fixed delays, and choose pause
 * lengths that hold open the moment they want to observe. Several tests close or destroy the
 * worker in mid-work and check that queued jobs survive a close and that no partial file remains.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "codec/CodecTestSupport.h"
#include "codec/DecodeWorker.h"
#include "codec/LzmaArchive.h"
#include "support/TempDir.h"

namespace qorvale::codec {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Status = DecodeOutcome::Status;

constexpr std::uint64_t kMemoryLimit = 512u << 20;
constexpr DecodePauses kQuickPauses{1ms, 3, 5ms};

// Polls `condition` until it holds or a generous deadline passes.
template <typename Condition>
bool WaitFor(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class DecodeWorkerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The suite's own folder, since the per-test `dir_` does not exist yet. It can go at the end
    // of this function because the samples hold their bytes in memory.
    qorvale::testing::TempDir dir;
    small_ = new Sample(Make(dir, testing::MixedData(5000, 1)));
    large_ = new Sample(Make(dir, testing::MixedData(2u << 20, 2)));
  }
  static void TearDownTestSuite() {
    delete small_;
    delete large_;
  }

  struct Sample {
    Bytes data;
    Bytes archive;
  };
  // Both calls use the same two file names, so each archive is read back before the next call
  // overwrites it. The data is moved only after it has been written out.
  static Sample Make(const qorvale::testing::TempDir& dir, Bytes data) {
    testing::WriteBytes(dir / "plain", data);
    CompressFile(dir / "plain", dir / "archive");
    return {std::move(data), testing::ReadBytes(dir / "archive")};
  }

  // The sink points at this fixture and is guarded by a lock, as the worker can log while the test
  // thread reads. Workers are local to the test bodies and so are gone before the fixture's
  // members.
  DecodeWorker::LogSink Sink() {
    return [this](std::string line) {
      std::lock_guard lock(logLock_);
      log_.push_back(std::move(line));
    };
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(logLock_);
    return log_;
  }
  std::string Out(const std::string& name) const { return (dir_ / name).string(); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
  bool HasTempFiles() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().find(".part-") != std::string::npos) return true;
    }
    return false;
  }

  static inline Sample* small_ = nullptr;
  static inline Sample* large_ = nullptr;
  qorvale::testing::TempDir dir_;
  std::mutex logLock_;
  std::vector<std::string> log_;
};

// Follows one entry through its life: testing leaves it in place, the first removal returns true
// and the second false.
TEST_F(DecodeWorkerTest, DoneEntryStaysUntilRemoved) {
  DecodeWorker worker(kMemoryLimit, Sink(), kQuickPauses);
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_EQ(worker.Submit("a.ab", small_->archive, Out("a")), DecodeWorker::SubmitResult::Queued);
  EXPECT_TRUE(worker.IsRunning());
  ASSERT_TRUE(WaitFor([&] { return worker.TestDecodeDone(Out("a")); }));
  EXPECT_EQ(testing::ReadBytes(dir_ / "a"), small_->data);
  EXPECT_TRUE(worker.TestDecodeDone(Out("a")));
  EXPECT_TRUE(worker.RemoveDecodeDone(Out("a")));
  EXPECT_FALSE(worker.RemoveDecodeDone(Out("a")));
  EXPECT_FALSE(worker.TestDecodeDone(Out("a")));
  // A path without an entry reads as Pending, so a removed job looks the same as one that was
  // never submitted.
  EXPECT_EQ(worker.TakeOutcome(Out("a")).status, Status::Pending);
  EXPECT_THAT(Log(), ::testing::IsEmpty());
}

TEST_F(DecodeWorkerTest, RepeatedNameIsRefusedEvenForAnotherOutput) {
  DecodeWorker worker(kMemoryLimit, Sink(), kQuickPauses);
  ASSERT_EQ(worker.Submit("a.ab", small_->archive, Out("a")), DecodeWorker::SubmitResult::Queued);
  // An accepted job deletes the old file at its output path when it is queued. This content proves
  // that a refused one leaves the file alone.
  testing::WriteBytes(dir_ / "b", {'k', 'e', 'e', 'p'});
  EXPECT_EQ(worker.Submit("a.ab", small_->archive, Out("b")),
            DecodeWorker::SubmitResult::RefusedRepeatedName);
  ASSERT_TRUE(WaitFor([&] { return !worker.HasQueuedDecode(); }));
  EXPECT_TRUE(worker.TakeOutcome(Out("a")).status == Status::Done);
  EXPECT_EQ(worker.TakeOutcome(Out("b")).status, Status::Pending);
  EXPECT_EQ(testing::ReadBytes(dir_ / "b"), (Bytes{'k', 'e', 'e', 'p'}));
  // Also after the first job is collected.
  EXPECT_EQ(worker.Submit("a.ab", small_->archive, Out("a")),
            DecodeWorker::SubmitResult::RefusedRepeatedName);
}

// The after-job pause is long here so the window after recording can be seen reliably.
TEST_F(DecodeWorkerTest, HasQueuedDecodeFromQueueingUntilAfterTheRecord) {
  // The 300 ms pause is far longer than the 1 ms polling step, so the done entry is normally seen
  // while the pause is still running.
  DecodeWorker worker(kMemoryLimit, Sink(), {300ms, 0, 5ms});
  EXPECT_FALSE(worker.HasQueuedDecode());
  worker.Submit("a.ab", large_->archive, Out("a"));
  EXPECT_TRUE(worker.HasQueuedDecode());
  ASSERT_TRUE(WaitFor([&] { return worker.TestDecodeDone(Out("a")); }));
  // The entry exists but the job still counts as queued, so waiting for HasQueuedDecode to turn
  // false also covers the pause.
  EXPECT_TRUE(worker.HasQueuedDecode());
  ASSERT_TRUE(WaitFor([&] { return !worker.HasQueuedDecode(); }));
  EXPECT_TRUE(worker.TestDecodeDone(Out("a")));
}

TEST_F(DecodeWorkerTest, FailedJobsAreLoggedAndRecordedAndTheWorkerGoesOn) {
  Bytes corrupt = small_->archive;
  corrupt[corrupt.size() / 2] ^= 0x55;
  // Dropping the last 7 bytes leaves the header and most of the stream intact, so the decoder runs
  // out of input only near the end.
  const Bytes cut(small_->archive.begin(), small_->archive.end() - 7);
  Bytes tooLong = small_->archive;
  // Bytes 5 to 12 hold the decoded size, lowest byte first, so byte 6 counts in steps of 256: 5000
  // is 0x1388 and becomes 0x1488, which is 5256.
  tooLong[6] += 1;  // claims 256 bytes more than the stream holds
  DecodeWorker worker(kMemoryLimit, Sink(), kQuickPauses);
  worker.Submit("corrupt.ab", corrupt, Out("corrupt"));
  worker.Submit("cut.ab", cut, Out("cut"));
  worker.Submit("long.ab", tooLong, Out("long"));
  worker.Submit("good.ab", small_->archive, Out("good"));
  ASSERT_TRUE(WaitFor([&] { return !worker.HasQueuedDecode(); }));

  const DecodeOutcome corruptOutcome = worker.TakeOutcome(Out("corrupt"));
  EXPECT_EQ(corruptOutcome.status, Status::Failed);
  EXPECT_THAT(corruptOutcome.error, HasSubstr("corrupt data"));
  const DecodeOutcome cutOutcome = worker.TakeOutcome(Out("cut"));
  EXPECT_EQ(cutOutcome.status, Status::Failed);
  EXPECT_THAT(cutOutcome.error, HasSubstr("truncated archive"));
  EXPECT_EQ(worker.TakeOutcome(Out("long")).status, Status::Failed);
  // Taking an outcome removes it, so a second call for the same path finds nothing.
  EXPECT_EQ(worker.TakeOutcome(Out("corrupt")).status, Status::Pending);
  EXPECT_FALSE(worker.TestDecodeDone(Out("cut")));
  EXPECT_EQ(worker.TakeOutcome(Out("good")).status, Status::Done);
  EXPECT_EQ(testing::ReadBytes(dir_ / "good"), small_->data);
  EXPECT_FALSE(Exists("corrupt") || Exists("cut") || Exists("long"));
  EXPECT_FALSE(HasTempFiles());

  // The log is compared in submission order without sorting, which holds only because this worker
  // runs its jobs one after another.
  const std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0],
            "decode failed: name=corrupt.ab out=" + Out("corrupt") + ": " + corruptOutcome.error);
  EXPECT_THAT(log[1], HasSubstr("name=cut.ab out=" + Out("cut") + ": truncated archive"));
  EXPECT_THAT(log[2], HasSubstr("name=long.ab out=" + Out("long") + ": truncated archive"));
}

// Results are kept by output path, so a job with a new name but the same path must clear the
// earlier failure when it is queued.
TEST_F(DecodeWorkerTest, NewJobForAFailedPathReplacesTheFailure) {
  Bytes corrupt = small_->archive;
  corrupt[corrupt.size() / 2] ^= 0x55;
  DecodeWorker worker(kMemoryLimit, Sink(), kQuickPauses);
  worker.Submit("first.ab", corrupt, Out("x"));
  ASSERT_TRUE(WaitFor([&] { return !worker.HasQueuedDecode(); }));
  worker.Submit("second.ab", small_->archive, Out("x"));
  EXPECT_NE(worker.TakeOutcome(Out("x")).status, Status::Failed);
  ASSERT_TRUE(WaitFor([&] { return worker.TestDecodeDone(Out("x")); }));
  EXPECT_EQ(testing::ReadBytes(dir_ / "x"), small_->data);
}

// A worker asleep for an hour with jobs queued: Close must end the sleep, and the next submission
// starts a new worker that first decodes what was queued, in queue order.
TEST_F(DecodeWorkerTest, CloseLeavesQueueForTheNextWorker) {
  DecodeWorker worker(kMemoryLimit, Sink(), {1ms, 0, std::chrono::hours(1)});
  worker.Submit("a.ab", small_->archive, Out("a"));
  // Once the idle sleep has begun, the worker will not look at the queue for an hour. Jobs
  // submitted from here on therefore stay queued until Close.
  ASSERT_TRUE(WaitFor([&] { return worker.IdlePausesBegun() >= 1; }));
  testing::WriteBytes(dir_ / "b", {'s', 't', 'a', 'l', 'e'});
  worker.Submit("b.ab", large_->archive, Out("b"));
  EXPECT_FALSE(Exists("b"));  // deleted when queued
  worker.Submit("c.ab", large_->archive, Out("c"));
  worker.Submit("d.ab", large_->archive, Out("d"));

  worker.Close();
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_TRUE(worker.HasQueuedDecode());
  EXPECT_FALSE(worker.TestDecodeDone(Out("b")));

  // Refused, but still starts the worker.
  EXPECT_EQ(worker.Submit("b.ab", small_->archive, Out("e")),
            DecodeWorker::SubmitResult::RefusedRepeatedName);
  EXPECT_TRUE(worker.IsRunning());
  worker.Submit("e.ab", small_->archive, Out("e"));
  // The queue order expected from the new worker: the three jobs left by the old one, then the one
  // submitted after the restart.
  const std::vector<std::string> order = {Out("b"), Out("c"), Out("d"), Out("e")};
  std::vector<std::string> violations;
  ASSERT_TRUE(WaitFor([&] {
    // Starts as true so that the first job, which has no predecessor, is never a violation.
    bool previousDone = true;
    for (const std::string& out : order) {
      const bool done = worker.TestDecodeDone(out);
      // If b is done, c is not and d is, then d is reported. After the loop the flag tells whether
      // the last job is done, which ends the wait.
      if (done && !previousDone) violations.push_back(out + " before its predecessor");
      previousDone = done;
    }
    return previousDone;
  }));
  EXPECT_THAT(violations, ::testing::IsEmpty());
  EXPECT_EQ(testing::ReadBytes(dir_ / "b"), large_->data);
  EXPECT_TRUE(WaitFor([&] { return worker.TestDecodeDone(Out("a")); }));
}

// Close while a large job is being decoded: either it finished first, or it was abandoned without
// leaving a file and runs again, first, on the next worker.
TEST_F(DecodeWorkerTest, CloseDuringDecodeLosesNothing) {
  DecodeWorker worker(kMemoryLimit, Sink(), kQuickPauses);
  worker.Submit("big.ab", large_->archive, Out("big"));
  // A temporary file shows that the decode is under way. The second condition covers a decode so
  // quick that polling missed its file.
  ASSERT_TRUE(WaitFor([&] { return HasTempFiles() || worker.TestDecodeDone(Out("big")); }));
  worker.Close();
  // Only an abandoned job is checked here; if the decode finished before Close there is nothing
  // left to restart.
  if (!worker.TestDecodeDone(Out("big"))) {
    EXPECT_FALSE(Exists("big"));
    EXPECT_FALSE(HasTempFiles());
    EXPECT_TRUE(worker.HasQueuedDecode());
  }
  // Close leaves no thread behind, so it takes another submission to get the interrupted job going
  // again.
  worker.Submit("after.ab", small_->archive, Out("after"));
  ASSERT_TRUE(WaitFor([&] { return worker.TestDecodeDone(Out("after")); }));
  // Needs no wait of its own: the interrupted job runs ahead of this later one, so it must be done
  // by now.
  EXPECT_TRUE(worker.TestDecodeDone(Out("big")));
  EXPECT_EQ(testing::ReadBytes(dir_ / "big"), large_->data);
  EXPECT_THAT(Log(), ::testing::IsEmpty());
}

TEST_F(DecodeWorkerTest, DestroyingARunningWorkerStopsItsThread) {
  for (int i = 0; i < 20; ++i) {
    // With an idle sleep of an hour, a destructor that did not interrupt the sleep would hang the
    // test.
    DecodeWorker worker(kMemoryLimit, Sink(), {1ms, 30, std::chrono::hours(1)});
    worker.Submit("job" + std::to_string(i), large_->archive, Out("out" + std::to_string(i)));
    // Even rounds wait 0 to 18 ms and may catch the worker in a decode; odd rounds destroy it
    // right after the submission.
    if (i % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(i));
  }
  EXPECT_FALSE(HasTempFiles());
}

}  // namespace
}  // namespace qorvale::codec
