/*
 * Checks the two results of WaitFor, true for a thread that ended and was joined and false for one
 * let go at the limit, using shared pointers to see what the body did and what it still holds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "net/DetachableThread.h"

namespace qorvale {
namespace {

using namespace std::chrono_literals;

TEST(DetachableThreadTest, AThreadThatEndsInTimeIsJoined) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  DetachableThread thread([ran] { *ran = true; });
  EXPECT_TRUE(thread.WaitFor(1s));
  EXPECT_TRUE(*ran);
  EXPECT_EQ(ran.use_count(), 1) << "what the body captured is gone once it has been joined";
}

TEST(DetachableThreadTest, AThreadStillRunningAtTheLimitIsLetGoAndFinishesOnItsOwn) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> done = finished->get_future();
  auto owned = std::make_shared<int>(41);
  {
    DetachableThread thread([released, finished, owned] {
      released.wait();
      // Touching the captured int only after the owner is gone shows that the captures outlive the
      // DetachableThread; 41 becomes 42.
      ++*owned;
      finished->set_value();
    });
    EXPECT_FALSE(thread.WaitFor(20ms));
  }
  // The owner is gone; the thread still has what it captured.
  release->set_value();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(*owned, 42);
}

}  // namespace
}  // namespace qorvale
