/*
 * Checks the console's two outlets: an event that handlers connect to and a single output that
 * prints. A line logged on the main thread reaches the event at once; a line from another thread
 * is queued until DeliverPending is called. The tests also pin what happens when a handler throws
 * or logs something itself, and how lines from before the first output are kept for it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/engine/ConsoleLog.h"

namespace qorvale::platform {
namespace {

using ::testing::ElementsAre;

struct Received {
  std::vector<std::string> lines;
  // Flattens a line to "level:message", with "|trace" added only when there is a trace, so whole
  // sequences can be compared as strings.
  void Add(const std::string& m, const std::string& trace, LogType t) {
    lines.push_back(std::string(LogTypeName(t)) + ":" + m + (trace.empty() ? "" : "|" + trace));
  }
};

TEST(ConsoleLogTest, RaisesEventWithLevelAndTraceAndPrintsToOutput) {
  ConsoleLog console;
  Received got;
  std::vector<std::string> printed;
  console.SetOutput([&](LogType t, const std::string& m, const std::string&) {
    printed.push_back(std::string(LogTypeName(t)) + " " + m);
  });
  // The handler and the output keep separate lists, so a line that reached only one of them would
  // be noticed.
  console.logMessageReceived().Connect(
      [&](const std::string& m, const std::string& s, LogType t) { got.Add(m, s, t); });
  console.Log("a");
  console.LogWarning("b");
  console.LogError("c");
  console.LogException("d", "at x");
  EXPECT_THAT(got.lines, ElementsAre("log:a", "warning:b", "error:c", "exception:d|at x"));
  EXPECT_THAT(printed, ElementsAre("log a", "warning b", "error c", "exception d"));
}

TEST(ConsoleLogTest, LinesFromOtherThreadsArriveOnTheMainThreadInOrder) {
  ConsoleLog console;
  Received got;
  std::thread::id seenOn;
  console.logMessageReceived().Connect([&](const std::string& m, const std::string& s, LogType t) {
    seenOn = std::this_thread::get_id();
    got.Add(m, s, t);
  });
  std::thread worker([&] {
    console.Log("one");
    console.LogError("two");
  });
  // Joining first means that both lines are queued before the checks and that got is not read
  // while another thread might write it.
  worker.join();
  // Nothing was raised on the worker thread, although its calls to Log have already returned.
  EXPECT_TRUE(got.lines.empty());
  console.DeliverPending();
  EXPECT_THAT(got.lines, ElementsAre("log:one", "error:two"));
  EXPECT_EQ(seenOn, std::this_thread::get_id());
}

// The first delivery raises "one", takes "bad" off the queue and lets the exception out. "three"
// must still be waiting for the next call, and "bad" must not come back, or it would block the
// queue for good.
TEST(ConsoleLogTest, AHandlerThrowingOnAQueuedLineLosesOnlyThatLine) {
  ConsoleLog console;
  Received got;
  console.logMessageReceived().Connect([&](const std::string& m, const std::string& s, LogType t) {
    if (m == "bad") {
      throw std::runtime_error("handler failed");
    }
    got.Add(m, s, t);
  });
  std::thread worker([&] {
    console.Log("one");
    console.Log("bad");
    console.Log("three");
  });
  worker.join();
  EXPECT_THROW(console.DeliverPending(), std::runtime_error);
  EXPECT_THAT(got.lines, ElementsAre("log:one"));
  console.DeliverPending();
  EXPECT_THAT(got.lines, ElementsAre("log:one", "log:three"));
}

// Raising the echo again would call the same handler again and never end. The echo is still
// printed, so the output counts two lines for one raised event.
TEST(ConsoleLogTest, LineLoggedByAHandlerIsPrintedButNotRaisedAgain) {
  ConsoleLog console;
  int raised = 0;
  int printed = 0;
  console.SetOutput([&](LogType, const std::string&, const std::string&) { ++printed; });
  console.logMessageReceived().Connect([&](const std::string& m, const std::string&, LogType) {
    ++raised;
    console.Log("echo of " + m);
  });
  console.Log("x");
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(printed, 2);
}

TEST(ConsoleLogTest, DisconnectedHandlerIsNotCalled) {
  ConsoleLog console;
  int calls = 0;
  const auto id = console.logMessageReceived().Connect(
      [&](const std::string&, const std::string&, LogType) { ++calls; });
  console.Log("x");
  console.logMessageReceived().Disconnect(id);
  console.Log("y");
  EXPECT_EQ(calls, 1);
}

// The first output receives the waiting lines in the order they were logged. Setting an output a
// second time must not replay them, or the list would hold more than three entries.
TEST(ConsoleLogTest, LinesBeforeTheFirstOutputArePrintedByIt) {
  ConsoleLog console;
  console.LogError("while starting");
  console.Log("also early");
  std::vector<std::string> printed;
  const auto keep = [&](LogType t, const std::string& m, const std::string&) {
    printed.push_back(std::string(LogTypeName(t)) + " " + m);
  };
  console.SetOutput(keep);
  console.Log("later");
  console.SetOutput(keep);
  EXPECT_THAT(printed, ElementsAre("error while starting", "log also early", "log later"));
}

}  // namespace
}  // namespace qorvale::platform
