/*
 * Tests WorkerThread, which runs one body at a time on its own thread and gives it waits that end
 * on a condition, on time or on a stop. The owner changes shared data under a mutex and then calls
 * Wake, or calls Stop, which ends the wait and joins the thread. Waits of an hour mean that a test
 * finishes in time only if the stop or wake arrives. Results pass between the threads under a
 * mutex or in an atomic.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/threads/WorkerThread.h"

namespace qorvale::platform {
namespace {

using namespace std::chrono_literals;

// What the worker's body did, for the owner to wait on.
struct Outcome {
  std::mutex lock;
  std::optional<bool> result;
};

// Each case waits on the worker in one way and ends the wait in one way: the tests hang (and
// time out) where a stop or a wake does not reach the wait.
TEST(WorkerThreadTest, WaitsEndOnStopOrOnWake) {
  enum class Ending { Stop, WakeWithConditionMet };
  enum class WaitKind { Condition, TimedCondition, Sleep };
  const struct {
    const char* name;
    WaitKind wait;
    Ending ending;
    // What the wait returns: true if its condition was met, false if a stop ended it.
    bool expected;
  } cases[] = {
      {"stop ends a condition wait", WaitKind::Condition, Ending::Stop, false},
      {"wake ends a condition wait", WaitKind::Condition, Ending::WakeWithConditionMet, true},
      {"stop ends a timed wait", WaitKind::TimedCondition, Ending::Stop, false},
      {"wake ends a timed wait", WaitKind::TimedCondition, Ending::WakeWithConditionMet, true},
      {"stop ends a sleep", WaitKind::Sleep, Ending::Stop, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerThread worker;
    std::mutex lock;
    bool ready = false;
    std::atomic<bool> waiting{false};
    Outcome outcome;
    ASSERT_TRUE(worker.Start([&](std::stop_token stop) {
      bool result = false;
      std::unique_lock held(lock);
      // Set while the lock is held. In the condition cases the owner cannot change `ready` until
      // the wait has released the lock, so the wake cannot slip in before the wait.
      waiting = true;
      switch (c.wait) {
        case WaitKind::Condition:
          result = worker.Wait(held, stop, [&] { return ready; });
          break;
        case WaitKind::TimedCondition:
          result = worker.WaitFor(held, stop, 1h, [&] { return ready; });
          break;
        case WaitKind::Sleep:
          // A sleep has no condition to guard and takes no lock, so the mutex is released first.
          held.unlock();
          result = worker.SleepFor(stop, 1h);
          break;
      }
      std::lock_guard done(outcome.lock);
      outcome.result = result;
    }));
    while (!waiting) {
      std::this_thread::yield();
    }
    if (c.ending == Ending::Stop) {
      worker.Stop();
    } else {
      {
        // Changed under the mutex that the wait uses: the worker either sees the new value or is
        // already waiting when Wake comes.
        std::lock_guard held(lock);
        ready = true;
      }
      worker.Wake();
      // A stop right after the wake must not turn the result to false, since the condition already
      // holds. The join also ensures that the outcome is written before it is read.
      worker.Stop();
    }
    EXPECT_FALSE(worker.running());
    std::lock_guard done(outcome.lock);
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(*outcome.result, c.expected);
  }
}

TEST(WorkerThreadTest, TimedWaitsRunOutWithoutAStop) {
  WorkerThread worker;
  std::mutex lock;
  std::optional<bool> waited;
  std::optional<bool> slept;
  worker.Start([&](std::stop_token stop) {
    std::unique_lock held(lock);
    // The condition is never met, so the wait runs out after a millisecond and returns false.
    waited = worker.WaitFor(held, stop, 1ms, [] { return false; });
    held.unlock();
    // Kept in a local because the sleep runs without the lock, while `slept` may be written only
    // with it.
    const bool sleptOut = worker.SleepFor(stop, 1ms);
    held.lock();
    slept = sleptOut;
    held.unlock();
    worker.Wake();
  });
  std::unique_lock held(lock);
  // Releases the lock while it waits; the worker needs it to set both results.
  worker.WaitOutside(held, [&] { return slept.has_value(); });
  EXPECT_EQ(waited, false);
  // True here means that the sleep lasted its full time, whereas a condition wait that runs out
  // gives false.
  EXPECT_EQ(slept, true);
}

TEST(WorkerThreadTest, OneThreadAtATimeAndANewOneAfterStop) {
  WorkerThread worker;
  std::atomic<int> runs{0};
  const auto body = [&](std::stop_token stop) {
    ++runs;
    // Keeps the thread running until Stop, so the second Start meets a busy worker.
    worker.SleepFor(stop, 1h);
  };
  EXPECT_FALSE(worker.running());
  worker.Stop();  // nothing runs: no effect
  ASSERT_TRUE(worker.Start(body));
  EXPECT_TRUE(worker.running());
  // A refused Start does not run the body either, so the count is still 1 after the stop.
  EXPECT_FALSE(worker.Start(body));
  worker.Stop();
  EXPECT_FALSE(worker.running());
  EXPECT_EQ(runs, 1);
  ASSERT_TRUE(worker.Start(body));
  // This may come before the new thread has reached the body. The body must run all the same for
  // the count to be 2.
  worker.Stop();
  EXPECT_EQ(runs, 2);
}

TEST(WorkerThreadTest, DestructionStopsAndJoinsTheThread) {
  std::atomic<bool> stopped{false};
  {
    WorkerThread worker;
    worker.Start([&](std::stop_token stop) {
      worker.SleepFor(stop, 1h);
      // The destructor asks for the stop and then joins, so this is written before the block is
      // left.
      stopped = stop.stop_requested();
    });
  }
  EXPECT_TRUE(stopped);
}

TEST(WorkerThreadTest, TheOwnerWaitsOutsideForTheWorkersProgress) {
  WorkerThread worker;
  std::mutex lock;
  int progress = 0;
  worker.Start([&](std::stop_token) {
    for (int i = 0; i < 3; ++i) {
      {
        std::lock_guard held(lock);
        ++progress;
      }
      worker.Wake();
    }
  });
  std::unique_lock held(lock);
  // All three wakes may have passed before this line. The condition is then true already, and the
  // wait must see that without another wake.
  worker.WaitOutside(held, [&] { return progress == 3; });
  EXPECT_EQ(progress, 3);
}

}  // namespace
}  // namespace qorvale::platform
