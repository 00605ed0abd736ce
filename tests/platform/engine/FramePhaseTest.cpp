/*
 * Runs an Engine on a manual clock one frame at a time and checks when code added to a frame phase
 * gets its turn. The tests add lambdas to engine.frame(), call RunFrame and then read a shared
 * log. Component callbacks write to the same log, so the order of its entries is the order of
 * execution. A second list collects what the console reports. Besides the order of phases, the
 * tests settle what happens when a system is added, removed or throws while a frame is running.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <thread>

#include "platform/engine/Engine.h"

namespace qorvale::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Logs the component callbacks that run inside phases, and draws a label in its GUI pass.
class Passes : public Component {
 public:
  explicit Passes(std::vector<std::string>* log) : log_(log) {}
  void Start() override { log_->push_back("Start"); }
  void Update() override { log_->push_back("Update"); }
  void LateUpdate() override { log_->push_back("LateUpdate"); }
  void OnGUI() override {
    log_->push_back("OnGUI");
    engine().gui().Label({}, "drawn this frame");
  }

 private:
  std::vector<std::string>* log_;
};

// Stands for the engine's own work in the Tasks phase: its "task" entry has to come before the
// entries of systems added there.
class Stepper : public FrameTask {
 public:
  explicit Stepper(std::vector<std::string>* log) : log_(log) {}
  bool Step(const Time&) override {
    log_->push_back("task");
    return true;
  }

 private:
  std::vector<std::string>* log_;
};

class FramePhaseTest : public ::testing::Test {
 protected:
  FramePhaseTest() {
    // Joins type and message into one string, so a test can compare both at once, as in
    // "exception:poll failed".
    engine.console().logMessageReceived().Connect(
        [this](const std::string& m, const std::string&, LogType t) {
          console.push_back(std::string(LogTypeName(t)) + ":" + m);
        });
  }

  FrameSystems::Id Record(FramePhase phase, std::string name) {
    // The name is captured by value because the lambda outlives this call. The returned id is what
    // Remove takes.
    return engine.frame().Add(phase, [this, name] { log.push_back(name); });
  }

  std::vector<std::string> log;
  std::vector<std::string> console;
  // Declared after the two lists, so it is destroyed before them and its callbacks cannot write to
  // a list that is already gone.
  Engine engine{std::make_unique<ManualClock>()};
};

TEST_F(FramePhaseTest, PhasesRunInDocumentedOrderAfterTheEnginesOwnStep) {
  // Each phase with the component callbacks that come before its systems.
  const struct {
    FramePhase phase;
    const char* name;
    std::vector<std::string> ownStep;
  } phases[] = {
      {FramePhase::Input, "input", {}},
      {FramePhase::Poll, "poll", {}},
      {FramePhase::Update, "update", {"Start", "Update"}},
      {FramePhase::Tasks, "tasks", {"task"}},
      {FramePhase::LateUpdate, "late update", {"LateUpdate"}},
      {FramePhase::Physics, "physics", {}},
      {FramePhase::Gui, "gui", {"OnGUI"}},
      {FramePhase::Render, "render", {}},
      {FramePhase::EndOfFrame, "end of frame", {}},
  };
  // A phase added to the engine but not to this table fails here, instead of going untested.
  ASSERT_EQ(std::size(phases), kFramePhaseCount);
  // Added last phase first: the phase decides, not the order of adding.
  for (auto it = std::rbegin(phases); it != std::rend(phases); ++it) {
    Record(it->phase, it->name);
  }
  SceneObject* object = engine.CreateObject("o");
  auto* passes = object->AddComponent<Passes>(&log);
  passes->StartTask(std::make_unique<Stepper>(&log));
  // Drops whatever the setup may have logged, so the comparison covers the frame alone.
  log.clear();

  engine.RunFrame();

  std::vector<std::string> expected;
  // Puts the engine's own callbacks before the system of the same phase, giving "input", "poll",
  // "Start", "Update", "update", "task", "tasks" and so on.
  for (const auto& p : phases) {
    EXPECT_STREQ(FramePhaseName(p.phase), p.name);
    expected.insert(expected.end(), p.ownStep.begin(), p.ownStep.end());
    expected.emplace_back(p.name);
  }
  EXPECT_THAT(log, ElementsAreArray(expected));
}

TEST_F(FramePhaseTest, SystemsSeeTheirPhasesOwnStepDone) {
  Ref<SceneObject> kept(engine.CreateObject("o"));
  kept->AddComponent<Passes>(&log);
  Ref<SceneObject> doomed(engine.CreateObject("doomed"));
  engine.Destroy(doomed.Get());
  engine.RegisterScene("Next", [](Engine&) {});
  // Joined before the frame starts, so the message has been logged by then and the Poll system
  // must find it as the newest console entry.
  std::thread([&] { engine.console().Log("from another thread"); }).join();

  std::map<std::string, std::string> seen;
  engine.frame().Add(FramePhase::Input,
                     [&] { seen["input"] = std::to_string(engine.time().frameCount()); });
  engine.frame().Add(FramePhase::Poll,
                     [&] { seen["poll"] = console.empty() ? "nothing" : console.back(); });
  engine.frame().Add(FramePhase::Gui, [&] { engine.gui().Label({}, "from a system"); });
  engine.frame().Add(FramePhase::Render, [&] {
    // Labels are read in the order they were drawn: the component's OnGUI comes before the Gui
    // system, hence "drawn this frame;from a system;".
    for (const auto& label : engine.gui().lastPass()) {
      seen["render"] += label.text + ";";
    }
  });
  engine.frame().Add(FramePhase::EndOfFrame, [&] {
    seen["end of frame"] = doomed ? "doomed still there" : "doomed gone";
    // The load is requested in the last phase and must not act inside the call: kept still refers
    // to its object on the next line and is empty once RunFrame has returned.
    engine.LoadScene("Next");
    seen["scene"] = kept ? "old scene" : "new scene";
  });

  engine.RunFrame();

  EXPECT_EQ(seen["input"], "1");
  EXPECT_EQ(seen["poll"], "log:from another thread");
  EXPECT_EQ(seen["render"], "drawn this frame;from a system;");
  EXPECT_EQ(seen["end of frame"], "doomed gone");
  EXPECT_EQ(seen["scene"], "old scene");  // the load closes the frame
  EXPECT_FALSE(kept);
  EXPECT_EQ(engine.activeScene().name, "Next");
}

TEST_F(FramePhaseTest, SystemsOfAPhaseRunInTheOrderTheyWereAdded) {
  Record(FramePhase::Update, "a");
  Record(FramePhase::Update, "b");
  Record(FramePhase::Update, "c");
  engine.RunFrame();
  engine.RunFrame();
  EXPECT_THAT(log, ElementsAre("a", "b", "c", "a", "b", "c"));
}

TEST_F(FramePhaseTest, RemovalInsideAFrameStopsTheSystemAtOnce) {
  FrameSystems::Id self = 0;
  FrameSystems::Id later = 0;
  FrameSystems::Id nextPhase = 0;
  // The ids are captured by reference because they are assigned after the lambda is created; all
  // are set before the frame runs. The system removes itself while it is being called, along with
  // one system of its own phase and one of a later phase.
  self = engine.frame().Add(FramePhase::Update, [&] {
    log.push_back("self");
    engine.frame().Remove(self);
    engine.frame().Remove(later);
    engine.frame().Remove(nextPhase);
    engine.frame().Remove(later);  // twice and unknown ids are harmless
    engine.frame().Remove(9999);
  });
  Record(FramePhase::Update, "kept");
  later = Record(FramePhase::Update, "later");
  nextPhase = Record(FramePhase::LateUpdate, "next phase");
  Record(FramePhase::LateUpdate, "kept late");

  engine.RunFrame();
  // "kept" was added between two removed systems, so it shows that removal neither skips nor
  // repeats a neighbour.
  EXPECT_THAT(log, ElementsAre("self", "kept", "kept late"));
  log.clear();
  engine.RunFrame();
  EXPECT_THAT(log, ElementsAre("kept", "kept late"));
}

TEST_F(FramePhaseTest, SystemAddedDuringAFrameRunsFromTheNextFrame) {
  bool added = false;
  FrameSystems::Id withdrawn = 0;
  engine.frame().Add(FramePhase::Update, [&] {
    // Without this guard the second frame would add the systems again.
    if (added) {
      return;
    }
    added = true;
    Record(FramePhase::Update, "same phase");
    Record(FramePhase::Input, "earlier phase");
    Record(FramePhase::Physics, "later phase");
    withdrawn = Record(FramePhase::LateUpdate, "withdrawn");
  });
  // Tasks comes before LateUpdate, so the system is withdrawn in the frame that added it and must
  // not turn up in the next one either.
  engine.frame().Add(FramePhase::Tasks, [&] { engine.frame().Remove(withdrawn); });

  engine.RunFrame();
  EXPECT_TRUE(log.empty());
  engine.RunFrame();
  // All were added in one call, yet they run by phase: Input, Update, Physics.
  EXPECT_THAT(log, ElementsAre("earlier phase", "same phase", "later phase"));
}

TEST_F(FramePhaseTest, ThrowingSystemIsLoggedAndTheFrameGoesOn) {
  engine.frame().Add(FramePhase::Poll, [] { throw std::runtime_error("poll failed"); });
  // Added behind the throwing system in the same phase, to show that the exception ends that one
  // system and not the phase.
  Record(FramePhase::Poll, "same phase");
  engine.CreateObject("o")->AddComponent<Passes>(&log);
  Record(FramePhase::EndOfFrame, "end of frame");
  log.clear();

  engine.RunFrame();
  EXPECT_THAT(console, ElementsAre("exception:poll failed"));
  EXPECT_THAT(log,
              ElementsAre("same phase", "Start", "Update", "LateUpdate", "OnGUI", "end of frame"));
  engine.RunFrame();
  EXPECT_EQ(console.size(), 2U);  // still in its phase: it throws again
}

}  // namespace
}  // namespace qorvale::platform
