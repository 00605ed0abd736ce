/*
 * Tests a queue to which several threads post and which one thread empties by passing the items to
 * a handler. Numbered items show that none is lost, doubled or reordered within one producer, even
 * with drains running in between. The other tests settle what a drain does with items posted while
 * it runs and with items behind one whose handler throws.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/threads/MainThreadQueue.h"

namespace qorvale::platform {
namespace {

struct Item {
  int producer = 0;
  int sequence = 0;
};

TEST(MainThreadQueueTest, EveryPostArrivesOnceInEachProducersOrder) {
  const struct {
    int producers;
    int itemsEach;
  } cases[] = {{1, 1}, {1, 500}, {4, 250}, {8, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.producers) + " producers x " + std::to_string(c.itemsEach));
    MainThreadQueue<Item> queue;
    // The sequence number expected next from each producer, and so also its count so far. Only the
    // draining thread touches it, so it needs no lock.
    std::vector<int> next(c.producers, 0);
    bool inOrder = true;
    const auto handle = [&](Item item) {
      inOrder = inOrder && item.sequence == next[item.producer];
      ++next[item.producer];
    };
    {
      // The threads are joined when this vector leaves the block, so every post is done before the
      // last drain.
      std::vector<std::jthread> producers;
      for (int p = 0; p < c.producers; ++p) {
        // The producer number is captured by value because the loop changes `p` while the threads
        // run.
        producers.emplace_back([&queue, p, n = c.itemsEach] {
          for (int i = 0; i < n; ++i) {
            queue.Post({p, i});
          }
        });
      }
      // Drains while the producers post, as frames do.
      for (int round = 0; round < 50; ++round) {
        queue.Drain(handle);
      }
    }
    // Takes whatever was posted after the fiftieth round.
    queue.Drain(handle);
    EXPECT_TRUE(inOrder);
    // A lost item would leave a count too low and a doubled one too high.
    EXPECT_EQ(next, std::vector<int>(c.producers, c.itemsEach));
    EXPECT_TRUE(queue.empty());
  }
}

TEST(MainThreadQueueTest, DrainHoldsNoLockWhileHandlingAndLeavesNewPostsForTheNextDrain) {
  MainThreadQueue<std::string> queue;
  queue.Post("first");
  queue.Post("second");
  std::vector<std::string> seen;
  const std::size_t handled = queue.Drain([&](std::string item) {
    // Another thread posts while this one handles; a held lock would hang here.
    std::jthread([&queue, item] { queue.Post(item + " again"); }).join();
    seen.push_back(std::move(item));
  });
  // Just the two items there at the start are counted; the two posted by the handler wait for the
  // next drain.
  EXPECT_EQ(handled, 2u);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
  seen.clear();
  queue.Drain([&](std::string item) { seen.push_back(std::move(item)); });
  EXPECT_EQ(seen, (std::vector<std::string>{"first again", "second again"}));
}

TEST(MainThreadQueueTest, AThrowingHandlerLosesOnlyItsItem) {
  MainThreadQueue<int> queue;
  for (int i = 1; i <= 4; ++i) {
    queue.Post(i);
  }
  std::vector<int> seen;
  const auto handle = [&](int item) {
    if (item == 2) {
      throw std::runtime_error("bad item");
    }
    seen.push_back(item);
  };
  // Item 1 is handled and item 2 is taken out but throws; 3 and 4 stay queued.
  EXPECT_THROW(queue.Drain(handle), std::runtime_error);
  queue.Post(5);
  // The three are 3, 4 and the new 5, with the older items still in front.
  EXPECT_EQ(queue.Drain(handle), 3u);
  EXPECT_EQ(seen, (std::vector<int>{1, 3, 4, 5}));
}

}  // namespace
}  // namespace qorvale::platform
