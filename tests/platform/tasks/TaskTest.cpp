/*
 * Tests coroutine tasks, both started on a component and stepped by hand. StartTask runs a task at
 * once up to its first wait, and engine frames then resume it when the wait is over. An awaited
 * task runs inside the one that awaits it and passes back its value or its exception. The
 * remaining tests end tasks early, by destroying or deactivating the owner or by dropping the Task
 * itself, and check that nothing runs on or stays allocated.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/engine/Engine.h"
#include "platform/tasks/Task.h"

namespace qorvale::platform {
namespace {

using ::testing::ElementsAre;

class TaskTest : public ::testing::Test {
 protected:
  // At ten frames a second, each Tick moves game time on by 0.1 s; the waits below are counted in
  // these steps.
  TaskTest() { engine.time().set_targetFrameRate(10); }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      engine.Tick();
    }
  }
  // Declared before `owner`, whose initializer already uses the engine.
  Engine engine{std::make_unique<ManualClock>()};
  Component* owner = engine.CreateObject("owner")->AddComponent<Component>();
  std::vector<std::string> log;
};

// The coroutine keeps the reference and not a copy, so the log must live as long as the task can
// be resumed.
Task<> Waits(std::vector<std::string>& log) {
  log.push_back("start");
  co_await NextFrame();
  log.push_back("frame");
  co_await Seconds(0.25);
  log.push_back("seconds");
}

TEST_F(TaskTest, StartsAtOnceThenResumesOnFramesAndGameTime) {
  owner->StartTask(Waits(log));
  EXPECT_THAT(log, ElementsAre("start"));
  Frames(1);
  EXPECT_THAT(log, ElementsAre("start", "frame"));
  Frames(2);  // 0.2 s of game time has passed since the wait began
  EXPECT_EQ(log.size(), 2u);
  // The third tick brings the wait to 0.3 s, the first frame at or past 0.25 s.
  Frames(1);
  EXPECT_THAT(log, ElementsAre("start", "frame", "seconds"));
  EXPECT_EQ(engine.runningTaskCount(), 0u);
}

Task<int> Child(std::vector<std::string>& log, int value) {
  log.push_back("child " + std::to_string(value));
  co_await NextFrame();
  co_return value * 2;
}

Task<> Parent(std::vector<std::string>& log) {
  // The first child gets 1 and returns 2. The second gets that 2 and returns 4, which is what the
  // parent logs.
  const int a = co_await Child(log, 1);
  const int b = co_await Child(log, a);
  log.push_back("parent " + std::to_string(b));
}

TEST_F(TaskTest, AwaitedTaskRunsNestedAndReturnsItsValue) {
  owner->StartTask(Parent(log));
  EXPECT_THAT(log, ElementsAre("child 1"));
  // One frame ends the first child, resumes the parent and starts the second child, so no frame is
  // lost between the two.
  Frames(1);
  EXPECT_THAT(log, ElementsAre("child 1", "child 2"));
  Frames(1);
  EXPECT_THAT(log, ElementsAre("child 1", "child 2", "parent 4"));
}

Task<> Throws() {
  // Waits first, so that the exception rises when a frame resumes the task and not inside
  // StartTask.
  co_await NextFrame();
  throw std::runtime_error("task failed");
}

Task<> CatchesChild(std::vector<std::string>& log) {
  try {
    co_await Throws();
  } catch (const std::exception& e) {
    log.push_back(e.what());
  }
}

TEST_F(TaskTest, NestedExceptionReachesTheAwaitingTask) {
  owner->StartTask(CatchesChild(log));
  Frames(1);
  EXPECT_THAT(log, ElementsAre("task failed"));
}

TEST_F(TaskTest, EscapingExceptionIsLoggedAndEndsTheTask) {
  std::vector<std::string> console;
  engine.console().logMessageReceived().Connect(
      [&](const std::string& m, const std::string&, LogType) { console.push_back(m); });
  owner->StartTask(Throws());
  // The task throws in the first frame; the second shows that it is not resumed or logged again.
  Frames(2);
  EXPECT_THAT(console, ElementsAre("task failed"));
  EXPECT_EQ(engine.runningTaskCount(), 0u);
}

Task<> Forever(int& steps) {
  for (;;) {
    ++steps;
    co_await NextFrame();
  }
}

TEST_F(TaskTest, TasksStopWithTheirOwner) {
  int steps = 0;
  owner->StartTask(Forever(steps));
  Frames(2);
  // One step comes from StartTask itself and one from each of the two frames.
  EXPECT_EQ(steps, 3);
  engine.Destroy(owner);
  Frames(3);
  EXPECT_EQ(steps, 4);  // the frame of Destroy still ran it
  EXPECT_EQ(engine.runningTaskCount(), 0u);
}

TEST_F(TaskTest, DeactivatingTheObjectStopsItsTasks) {
  int steps = 0;
  owner->StartTask(Forever(steps));
  owner->gameObject()->SetActive(false);
  Frames(2);
  // This one step was made by StartTask; the two frames after deactivation add none.
  EXPECT_EQ(steps, 1);
}

TEST_F(TaskTest, ConditionWaitAndManualStepping) {
  bool ready = false;
  // The lambda captures nothing and takes what it needs as parameters. Captures would live in the
  // closure, which is gone after this statement, while parameters are kept in the coroutine's
  // frame.
  auto task = [](bool& flag, std::vector<std::string>& out) -> Task<> {
    co_await Until([&flag] { return flag; });
    out.push_back("ready");
  }(ready, log);
  Time time;
  // Step returns true while the task still waits. The first call runs to the wait and the second
  // finds the flag still false.
  EXPECT_TRUE(task.Step(time));
  EXPECT_TRUE(task.Step(time));
  ready = true;
  EXPECT_FALSE(task.Step(time));
  EXPECT_TRUE(task.done());
  EXPECT_THAT(log, ElementsAre("ready"));
  // Stepping a finished task is allowed and changes nothing.
  EXPECT_FALSE(task.Step(time));
}

TEST_F(TaskTest, DestroyingATaskMidWaitReleasesItsFrame) {
  // Moved into the coroutine below, this becomes the sole owner of the integer, so `watch` expires
  // exactly when the coroutine's frame is freed.
  auto holder = std::make_shared<int>(7);
  std::weak_ptr<int> watch = holder;
  {
    auto task = [](std::shared_ptr<int> keep) -> Task<> {
      co_await NextFrame();
      (void)keep;
    }(std::move(holder));
    Time time;
    task.Step(time);
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace qorvale::platform
