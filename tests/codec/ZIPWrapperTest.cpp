/*
 * Runs LZMA decode jobs through ZIPWrapper and checks their results, output files and console
 * messages. Archive() makes the input with the matching compressor, AsyncDecode() gives a task,
 * and Await() ticks the engine until that task yields a DecodeResult; AsyncDecodeNoCoroutine()
 * queues a job and reports just whether it was accepted. Decoding happens on a worker thread, so a
 * test needs both engine frames and real time to see a job end. A name that has been decoded once
 * is refused afterwards, so repeated decodes need fresh names.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "codec/CodecTestSupport.h"
#include "codec/ZIPWrapper.h"
#include "support/ShellFixture.h"

namespace qorvale {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

class ZIPWrapperTest : public testing::ShellFixture {
 protected:
  ZIPWrapperTest() {
    engine().time().set_targetFrameRate(30);
    owner = engine().CreateObject("owner")->AddComponent<platform::Component>();
  }

  // Each call overwrites the same two files, so the archive is handed back as bytes.
  testing::Bytes Archive(const testing::Bytes& content) {
    const auto in = dir / "in.bin";
    const auto out = dir / "in.zip";
    testing::WriteBytes(in, content);
    ZIPWrapper::CompressFileLZMA(in.string(), out.string());
    return testing::ReadBytes(out);
  }

  // Runs frames until the task ends; the worker is a real thread, so allow real time.
  DecodeResult Await(platform::Task<DecodeResult> task) {
    std::optional<DecodeResult> result;
    // The lambda captures nothing, because the closure is gone after this statement while the
    // coroutine may resume many frames later. Its parameters live in the coroutine frame, and r
    // refers to the local result that the loop below watches.
    owner->StartTask(
        [](platform::Task<DecodeResult> t, std::optional<DecodeResult>& r) -> platform::Task<> {
          r = co_await t;
        }(std::move(task), result));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!result && std::chrono::steady_clock::now() < deadline) {
      engine().Tick();
      // Leaves the worker time to run between frames.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(result.has_value()) << "AsyncDecode did not finish";
    // The result is missing only if the check above has already failed the test; the fallback
    // avoids reading an empty optional.
    return result.value_or(DecodeResult::MissingArgument);
  }

  std::string Out(const std::string& name) { return (dir / name).string(); }

  platform::Component* owner = nullptr;
};

TEST_F(ZIPWrapperTest, AsyncDecodeWaitsForTheFileAndCollectsIt) {
  const testing::Bytes content = testing::MixedData(100'000, 7);
  EXPECT_EQ(Await(ZIPWrapper::AsyncDecode("a.zip", Archive(content), Out("a.bin"))),
            DecodeResult::Done);
  EXPECT_EQ(testing::ReadBytes(Out("a.bin")), content);
  EXPECT_FALSE(ZIPWrapper::TestDecodeDone(Out("a.bin"))) << "the wait collects the entry";
}

TEST_F(ZIPWrapperTest, RepeatedNameEndsAtOnceWithoutDecodingAgain) {
  const auto archive = Archive({1, 2, 3});
  EXPECT_EQ(Await(ZIPWrapper::AsyncDecode("same", archive, Out("first"))), DecodeResult::Done);
  // The name alone decides: the output path is new, yet the job is refused and no file appears
  // there.
  EXPECT_EQ(Await(ZIPWrapper::AsyncDecode("same", archive, Out("second"))),
            DecodeResult::RefusedRepeatedName);
  EXPECT_FALSE(std::filesystem::exists(Out("second")));
  EXPECT_FALSE(ZIPWrapper::AsyncDecodeNoCoroutine("same", archive, Out("third")));
  EXPECT_THAT(console, Contains("error: AsyncDecodeNoCoroutine failed"));
}

TEST_F(ZIPWrapperTest, MissingArgumentsAreLoggedAndNothingIsQueued) {
  EXPECT_EQ(Await(ZIPWrapper::AsyncDecode("", {1}, Out("x"))), DecodeResult::MissingArgument);
  EXPECT_EQ(Await(ZIPWrapper::AsyncDecode("n", {}, Out("x"))), DecodeResult::MissingArgument);
  EXPECT_FALSE(ZIPWrapper::AsyncDecodeNoCoroutine("n", {1}, ""));
  EXPECT_THAT(console, Contains("error: AsyncDecode sth==null"));
  EXPECT_THAT(console, Contains("error: AsyncDecodeNoCoroutine failed"));
  EXPECT_FALSE(ZIPWrapper::HasQueuedDecode());
}

TEST_F(ZIPWrapperTest, FailedDecodeEndsTheWaitAndTheNextJobStillRuns) {
  testing::Bytes corrupt = Archive(testing::MixedData(50'000, 3));
  // The header stays whole and the stream stops halfway, so the job is accepted and fails while
  // decoding.
  corrupt.resize(corrupt.size() / 2);
  EXPECT_EQ(Await(ZIPWrapper::AsyncDecode("bad.zip", corrupt, Out("bad.bin"))),
            DecodeResult::Failed);
  EXPECT_FALSE(std::filesystem::exists(Out("bad.bin")));
  // Hands over messages that are still pending, so that the failure has reached the console before
  // it is searched.
  engine().console().DeliverPending();
  EXPECT_THAT(console, Contains(HasSubstr("bad.zip")));
  EXPECT_EQ(Await(ZIPWrapper::AsyncDecode("good.zip", Archive({9, 9}), Out("good.bin"))),
            DecodeResult::Done);
  EXPECT_EQ(testing::ReadBytes(Out("good.bin")), (testing::Bytes{9, 9}));
}

TEST_F(ZIPWrapperTest, ThirtyFirstCollectedDecodeForcesACollection) {
  const auto archive = Archive({4, 5, 6});
  // The count is compared with this baseline: unchanged through decode 30, one higher after decode
  // 31.
  const int before = engine().garbageCollectionCount();
  for (int i = 1; i <= 31; ++i) {
    const std::string name = "f" + std::to_string(i);
    ASSERT_EQ(Await(ZIPWrapper::AsyncDecode(name, archive, Out(name))), DecodeResult::Done);
    EXPECT_EQ(engine().garbageCollectionCount(), before + (i == 31 ? 1 : 0)) << "after " << i;
  }
}

TEST_F(ZIPWrapperTest, RuntimeCanGoAwayWithJobsQueued) {
  const auto archive = Archive(testing::MixedData(200'000, 1));
  // None of these is awaited, so jobs may still be waiting or decoding when the runtime goes.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(ZIPWrapper::AsyncDecodeNoCoroutine("j" + std::to_string(i), archive,
                                                   Out("j" + std::to_string(i))));
  }
  runtime.reset();  // the worker stops and is joined with the runtime
}

}  // namespace
}  // namespace qorvale
