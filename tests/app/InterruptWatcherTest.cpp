#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/InterruptSignals.h"

namespace qorvale::app {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAreArray;

// What the watcher did, in order, as its thread reports it.
class Events {
 public:
  void Add(const std::string& event) {
    std::lock_guard lock(lock_);
    events_.push_back(event);
    changed_.notify_all();
  }
  // Waits (within a generous bound) until there are `count` events.
  std::vector<std::string> WaitFor(std::size_t count) {
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

TEST(InterruptWatcherTest, ASecondInterruptWithinTheWindowEndsAtOnceALaterOneStartsAgain) {
  const struct {
    milliseconds after;  // since the previous interrupt
    int signal;
    const char* event;
  } steps[] = {
      {milliseconds(0), SIGINT, "first"},     {milliseconds(1000), SIGTERM, "second"},
      {milliseconds(6000), SIGINT, "first"},  {milliseconds(4999), SIGINT, "second"},
      {milliseconds(5000), SIGTERM, "first"},
  };
  Events events;
  std::atomic<std::chrono::steady_clock::rep> now{0};
  const InterruptWatcher watcher([&] { events.Add("first"); }, [&] { events.Add("second"); },
                                 [&] {
                                   return std::chrono::steady_clock::time_point(
                                       std::chrono::steady_clock::duration(now.load()));
                                 });
  EXPECT_FALSE(watcher.interrupted());
  std::vector<std::string> expected;
  for (const auto& step : steps) {
    now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(step.after).count();
    ASSERT_EQ(kill(getpid(), step.signal), 0);
    expected.push_back(step.event);
    // One at a time: a signal sent while the same one is pending would merge with it.
    ASSERT_THAT(events.WaitFor(expected.size()), ElementsAreArray(expected));
  }
  EXPECT_TRUE(watcher.interrupted());
}

TEST(InterruptWatcherTest, StopsItsThreadWithoutAnInterrupt) {
  for (int i = 0; i < 3; ++i) {
    const InterruptWatcher watcher([] {}, [] {});
    EXPECT_FALSE(watcher.interrupted());
  }
}

}  // namespace
}  // namespace qorvale::app
