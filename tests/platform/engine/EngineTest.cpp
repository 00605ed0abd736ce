/*
 * Drives the engine frame by frame and checks what scripts may rely on: the order of the lifecycle
 * hooks, when created, disabled and destroyed objects take effect, scene loading, frame timing and
 * one-frame input. Small components append to a string list as their hooks run, and the tests
 * compare that list with an exact sequence. A recurring rule is that changes requested during a
 * frame, such as destroying an object or loading a scene, are carried out at its end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>

#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"

namespace qorvale::platform {
namespace {

using ::testing::ElementsAre;

// Records every lifecycle call with the component's name.
class Recorder : public Component {
 public:
  explicit Recorder(std::vector<std::string>* log) : log_(log) {}
  void Awake() override { Add("Awake"); }
  void OnEnable() override { Add("OnEnable"); }
  void Start() override { Add("Start"); }
  void Update() override { Add("Update"); }
  void LateUpdate() override { Add("LateUpdate"); }
  void OnGUI() override { Add("OnGUI"); }
  void OnDisable() override { Add("OnDisable"); }
  void OnDestroy() override { Add("OnDestroy"); }

 private:
  // Reads the object's name on every call, OnDestroy included, so the object must still be intact
  // while its last hooks run.
  void Add(const char* what) { log_->push_back(gameObject()->name() + "." + what); }
  std::vector<std::string>* log_;
};

class EngineTest : public ::testing::Test {
 protected:
  std::vector<std::string> log;  // outlives the engine, whose teardown still logs
  Engine engine{std::make_unique<ManualClock>()};
};

// Awake and OnEnable run inside AddComponent, while Start waits for the first frame and comes
// before Update. Destroy only schedules: the object still goes through all passes of the next
// frame, and its closing hooks come after them.
TEST_F(EngineTest, LifecycleRunsInOrderAcrossFrames) {
  SceneObject* a = engine.CreateObject("a");
  a->AddComponent<Recorder>(&log);
  EXPECT_THAT(log, ElementsAre("a.Awake", "a.OnEnable"));
  log.clear();
  engine.RunFrame();
  EXPECT_THAT(log, ElementsAre("a.Start", "a.Update", "a.LateUpdate", "a.OnGUI"));
  log.clear();
  engine.Destroy(a);
  engine.RunFrame();
  EXPECT_THAT(log,
              ElementsAre("a.Update", "a.LateUpdate", "a.OnGUI", "a.OnDisable", "a.OnDestroy"));
}

// Awake belongs to the first activation and runs once; OnEnable and OnDisable follow every change.
// No frame runs after the activation, which is why Start is absent from the list.
TEST_F(EngineTest, InactiveObjectAwakesOnFirstActivationOnly) {
  SceneObject* a = engine.CreateObject("a");
  a->SetActive(false);
  a->AddComponent<Recorder>(&log);
  engine.RunFrame();
  EXPECT_TRUE(log.empty());
  a->SetActive(true);
  a->SetActive(false);
  a->SetActive(true);
  EXPECT_THAT(log, ElementsAre("a.Awake", "a.OnEnable", "a.OnDisable", "a.OnEnable"));
}

// OnDestroy is the counterpart of Awake, so a component that never woke is removed silently.
TEST_F(EngineTest, NeverActivatedComponentGetsNoDestroyHook) {
  SceneObject* a = engine.CreateObject("a");
  a->SetActive(false);
  a->AddComponent<Recorder>(&log);
  engine.DestroyImmediate(a);
  EXPECT_TRUE(log.empty());
}

// The child keeps its own active flag and is inactive only through its parent. It was disabled
// before its first frame, so neither Start nor Update appears.
TEST_F(EngineTest, DeactivatingParentDisablesChildren) {
  SceneObject* parent = engine.CreateObject("p");
  SceneObject* child = engine.CreateObject("c", parent->transform());
  child->AddComponent<Recorder>(&log);
  log.clear();
  parent->SetActive(false);
  EXPECT_FALSE(child->activeInHierarchy());
  EXPECT_TRUE(child->activeSelf());
  engine.RunFrame();
  EXPECT_THAT(log, ElementsAre("c.OnDisable"));
}

TEST_F(EngineTest, RefTestsFalseOnceDestroyedAtFrameEnd) {
  SceneObject* a = engine.CreateObject("a");
  SceneObject* child = engine.CreateObject("child", a->transform());
  Ref<SceneObject> ref(a);
  Ref<SceneObject> childRef(child);
  engine.Destroy(a);
  // The destruction is only scheduled here, so the reference still holds until the frame ends. The
  // child's reference then goes false too, because a child is destroyed with its parent.
  EXPECT_TRUE(ref);
  engine.RunFrame();
  EXPECT_FALSE(ref);
  EXPECT_FALSE(childRef);
  EXPECT_EQ(ref.Get(), nullptr);
  EXPECT_TRUE(engine.objects().empty());
}

// The child is scheduled by itself and again through its parent, and the parent is scheduled
// twice. Each must still be destroyed only once.
TEST_F(EngineTest, DestroyTwiceAndDestroyOfChildWithParentIsHarmless) {
  SceneObject* a = engine.CreateObject("a");
  SceneObject* child = engine.CreateObject("child", a->transform());
  engine.Destroy(child);
  engine.Destroy(a);
  engine.Destroy(a);
  engine.RunFrame();
  EXPECT_TRUE(engine.objects().empty());
}

// The object created inside Update wakes at once, within the CreateObject chain, but gets no
// Start, LateUpdate or OnGUI in that frame. In the next frame its Start runs before any Update, so
// "late.Start" comes ahead of the older spawner.
TEST_F(EngineTest, ComponentsUpdateInCreationOrderAndNewOnesWaitAFrame) {
  class Spawner : public Component {
   public:
    explicit Spawner(std::vector<std::string>* log) : log_(log) {}
    void Update() override {
      log_->push_back("spawner");
      // Spawns only once; otherwise each frame would add another object and the second list would
      // not match.
      if (!spawned_) {
        spawned_ = true;
        engine().CreateObject("late")->AddComponent<Recorder>(log_);
      }
    }

   private:
    std::vector<std::string>* log_;
    bool spawned_ = false;
  };
  engine.CreateObject("first")->AddComponent<Spawner>(&log);
  engine.RunFrame();
  EXPECT_THAT(log, ElementsAre("spawner", "late.Awake", "late.OnEnable"));
  log.clear();
  engine.RunFrame();
  EXPECT_THAT(log,
              ElementsAre("late.Start", "spawner", "late.Update", "late.LateUpdate", "late.OnGUI"));
}

// Each kind of pass method alone, or none: only the methods a class overrides are called.
class LateOnly : public Component {
 public:
  explicit LateOnly(std::vector<std::string>* log) : log_(log) {}
  void LateUpdate() override { log_->push_back(gameObject()->name() + ".LateUpdate"); }

 private:
  std::vector<std::string>* log_;
};
class GuiOnly : public Component {
 public:
  explicit GuiOnly(std::vector<std::string>* log) : log_(log) {}
  void OnGUI() override { log_->push_back(gameObject()->name() + ".OnGUI"); }

 private:
  std::vector<std::string>* log_;
};
// Overrides no pass method, so it must not be counted in any pass.
class Passive : public Component {
  void Awake() override {}
};

TEST_F(EngineTest, PassesHoldOnlyTheComponentsThatOverrideThem) {
  auto* all = engine.CreateObject("all")->AddComponent<Recorder>(&log);
  SceneObject* late = engine.CreateObject("late");
  late->AddComponent<LateOnly>(&log);
  engine.CreateObject("gui")->AddComponent<GuiOnly>(&log);
  for (int i = 0; i < 3; ++i) {
    engine.CreateObject("passive")->AddComponent<Passive>();
  }
  // The expected number of components the engine would call in that phase, not the number that
  // exist.
  struct Expected {
    FramePhase phase;
    std::size_t members;
  };
  const auto expectPasses = [&](const char* when, std::initializer_list<Expected> expected) {
    for (const Expected& e : expected) {
      EXPECT_EQ(engine.componentsInPass(e.phase), e.members)
          << when << ", " << FramePhaseName(e.phase);
    }
  };
  engine.RunFrame();
  // Recorder is in all three passes, LateOnly and GuiOnly in one each, which gives 1, 2 and 2. The
  // three passive components add nothing.
  expectPasses("after a frame", {{FramePhase::Update, 1},
                                 {FramePhase::LateUpdate, 2},
                                 {FramePhase::Gui, 2},
                                 {FramePhase::Input, 0}});
  // Switching every object off and on must leave each component in its passes exactly once,
  // neither doubled nor lost.
  for (const auto& object : engine.objects()) {
    object->SetActive(false);
    object->SetActive(true);
  }
  all->set_enabled(false);
  // Checked without running a frame: the counts follow set_enabled at once.
  expectPasses("one disabled",
               {{FramePhase::Update, 0}, {FramePhase::LateUpdate, 1}, {FramePhase::Gui, 1}});
  all->set_enabled(true);
  log.clear();
  engine.RunFrame();
  expectPasses("enabled again",
               {{FramePhase::Update, 1}, {FramePhase::LateUpdate, 2}, {FramePhase::Gui, 2}});
  // "all" was enabled last but created first, and it still comes before "late" and "gui". The
  // order is that of creation, not of enabling.
  EXPECT_THAT(log, ElementsAre("all.Update", "all.LateUpdate", "late.LateUpdate", "all.OnGUI",
                               "gui.OnGUI"));
}

// Logs its object's name in Update and runs its action, once, when one is set.
class Actor : public Component {
 public:
  explicit Actor(std::vector<std::string>* log) : log_(log) {}
  std::function<void()> action;

 protected:
  void Update() override {
    log_->push_back(gameObject()->name());
    if (action) {
      // The action is moved out of the member before it is called. It therefore runs from a
      // temporary that survives the destruction of this component, and it cannot run twice.
      // Nothing here may touch the component after the call.
      std::exchange(action, nullptr)();  // may destroy this component
    }
  }

 private:
  std::vector<std::string>* log_;
};
class Idle : public Component {
  void Update() override {}
};

// Components enabled, disabled and destroyed by another one's Update: those behind it wait
// for the next frame, those ahead are called or not as they are when the pass reaches them.
// With few disabled components the pass keeps their places; with many it drops them and
// enabling inserts them again.
TEST_F(EngineTest, ChangesDuringAPassKeepCreationOrder) {
  struct Case {
    const char* name;
    int idleOthers;
  };
  // Three of the actors get disabled. Without idle components that is 3 of 5 in the pass; with
  // eight of them it is 3 of 13. The two ratios lead to the two ways of treating disabled places,
  // and both must give the same order.
  for (const Case& c : {Case{"places dropped", 0}, Case{"places kept", 8}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> updates;
    std::map<std::string, Actor*> actors;
    for (const char* name : {"o1", "o2", "o3", "o4", "o5"}) {
      actors[name] = engine.CreateObject(name)->AddComponent<Actor>(&updates);
    }
    for (int i = 0; i < c.idleOthers; ++i) {
      engine.CreateObject("idle")->AddComponent<Idle>();
    }
    engine.RunFrame();
    actors["o1"]->set_enabled(false);
    actors["o4"]->set_enabled(false);
    actors["o5"]->set_enabled(false);
    // This frame runs with three actors disabled, so the pass has dealt with their places before
    // any is enabled again.
    engine.RunFrame();
    actors["o5"]->set_enabled(true);
    // When o2 runs, o1 is already behind the pass and has to wait for the next frame. o3 is ahead
    // but now disabled, so it is skipped; o4 is ahead and enabled, so it is called; o5 is ahead
    // but destroyed. That gives "o2", "o4".
    actors["o2"]->action = [&] {
      actors["o1"]->set_enabled(true);
      actors["o3"]->set_enabled(false);
      actors["o4"]->set_enabled(true);
      engine.DestroyImmediate(actors["o5"]->gameObject());
    };
    // o4 destroys itself from within its own Update, while the pass is still standing on it.
    actors["o4"]->action = [&] { engine.DestroyImmediate(actors["o4"]->gameObject()); };
    updates.clear();
    engine.RunFrame();
    EXPECT_THAT(updates, ElementsAre("o2", "o4"));
    updates.clear();
    engine.RunFrame();
    // o1 now takes its turn, ahead of o2 because it was created earlier. o3 is still disabled, and
    // o4 and o5 are gone.
    EXPECT_THAT(updates, ElementsAre("o1", "o2"));
    // The actors point to this iteration's list, so they have to go before it does. It also leaves
    // the shared engine empty for the second case.
    engine.DestroyAll();
  }
}

// The engine catches what a script throws, logs its message at exception level and goes on with
// the pass. The thrower is created first, so the recorder's Update shows that the pass was not cut
// short.
TEST_F(EngineTest, ExceptionInUpdateIsLoggedAndOthersStillRun) {
  class Thrower : public Component {
    void Update() override { throw std::runtime_error("boom"); }
  };
  std::vector<std::string> console;
  engine.console().logMessageReceived().Connect(
      [&](const std::string& m, const std::string&, LogType t) {
        console.push_back(std::string(LogTypeName(t)) + ":" + m);
      });
  engine.CreateObject("t")->AddComponent<Thrower>();
  engine.CreateObject("r")->AddComponent<Recorder>(&log);
  engine.RunFrame();
  EXPECT_THAT(console, ElementsAre("exception:boom"));
  EXPECT_THAT(log, ::testing::Contains("r.Update"));
}

TEST_F(EngineTest, SceneLoadKeepsMarkedObjectsAndRaisesNotice) {
  engine.RegisterScene("Next", [](Engine& e) { e.CreateObject("fresh"); });
  SceneObject* kept = engine.CreateObject("kept");
  engine.CreateObject("child", kept->transform());
  engine.DontDestroyOnLoad(kept);
  Ref<SceneObject> gone(engine.CreateObject("gone"));
  std::vector<std::string> loaded;
  engine.sceneLoaded().Connect([&](const Scene& s, LoadSceneMode) { loaded.push_back(s.name); });
  // Called outside a frame, so the load is complete on return and its effects can be checked at
  // once.
  engine.LoadScene("Next");
  EXPECT_FALSE(gone);
  EXPECT_NE(engine.Find("kept"), nullptr);
  EXPECT_NE(engine.Find("fresh"), nullptr);
  // Only the root was marked. The child goes with it and ends up in the same place, the scene with
  // handle 0.
  EXPECT_EQ(kept->transform()->Find("child")->gameObject()->scene().handle, 0);
  EXPECT_THAT(loaded, ElementsAre("Next"));
  EXPECT_EQ(engine.activeScene().name, "Next");
  EXPECT_THROW(engine.LoadScene("Missing"), std::invalid_argument);
}

// The loader asks for the new scene from its own Update. Loading at once would destroy it while
// that method is still running, so the engine waits for the end of the frame and then raises a
// single notice.
TEST_F(EngineTest, SceneLoadDuringFrameHappensAtFrameEnd) {
  class Loader : public Component {
    void Update() override { engine().LoadScene("Next"); }
  };
  engine.RegisterScene("Next", [](Engine&) {});
  engine.CreateObject("loader")->AddComponent<Loader>();
  int notices = 0;
  engine.sceneLoaded().Connect([&](const Scene&, LoadSceneMode) { ++notices; });
  engine.RunFrame();
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(engine.Find("loader"), nullptr);
}

TEST_F(EngineTest, MainCameraIsFirstActiveTaggedCamera) {
  EXPECT_EQ(engine.mainCamera(), nullptr);
  // Created first and active, yet it must not be chosen, because its object lacks the tag.
  SceneObject* untagged = engine.CreateObject("cam0");
  untagged->AddComponent<Camera>();
  SceneObject* tagged = engine.CreateObject("cam1");
  tagged->set_tag("MainCamera");
  auto* camera = tagged->AddComponent<Camera>();
  EXPECT_EQ(engine.mainCamera(), camera);
  tagged->SetActive(false);
  EXPECT_EQ(engine.mainCamera(), nullptr);
}

TEST_F(EngineTest, TickPacesFramesByTargetRateUnderManualClock) {
  engine.time().set_targetFrameRate(30);
  // The first frame adds no time and each of the other 30 adds 1/30 of a second, so 31 ticks end
  // at exactly one second.
  for (int i = 0; i < 31; ++i) {
    engine.Tick();
  }
  EXPECT_EQ(engine.time().frameCount(), 31);
  EXPECT_NEAR(engine.time().time(), 1.0, 1e-9);
  // The scale halves only the scaled step: 1/30 becomes 1/60, while the unscaled step keeps the
  // real length of the frame.
  engine.time().set_timeScale(0.5);
  engine.Tick();
  EXPECT_NEAR(engine.time().deltaTime(), 1.0 / 60, 1e-9);
  EXPECT_NEAR(engine.time().unscaledDeltaTime(), 1.0 / 30, 1e-9);
}

// An injected key waits for the next frame, can be read throughout it, and is cleared by the one
// after.
TEST_F(EngineTest, InjectedKeyIsSeenForOneFrame) {
  engine.input().InjectKeyUp(KeyCode::Escape);
  EXPECT_FALSE(engine.input().GetKeyUp(KeyCode::Escape));
  engine.RunFrame();
  EXPECT_TRUE(engine.input().GetKeyUp(KeyCode::Escape));
  engine.RunFrame();
  EXPECT_FALSE(engine.input().GetKeyUp(KeyCode::Escape));
}

TEST_F(EngineTest, HooksCountUnloadAndCollect) {
  int collected = 0;
  engine.garbageCollectors().Connect([&] { ++collected; });
  engine.CollectGarbage();
  engine.UnloadUnusedAssets();
  // Unloading assets does not trigger a collection, so the handler ran only for the explicit call.
  EXPECT_EQ(collected, 1);
  EXPECT_EQ(engine.garbageCollectionCount(), 1);
  EXPECT_EQ(engine.unloadUnusedAssetsCount(), 1);
}

// Children go first, each finishing its own hooks before the parent's begin, so a child can still
// reach its parent in OnDestroy.
TEST_F(EngineTest, DestroyAllRunsDestroyHooksChildrenFirst) {
  SceneObject* parent = engine.CreateObject("p");
  parent->AddComponent<Recorder>(&log);
  engine.CreateObject("c", parent->transform())->AddComponent<Recorder>(&log);
  log.clear();
  engine.DestroyAll();
  EXPECT_THAT(log, ElementsAre("c.OnDisable", "c.OnDestroy", "p.OnDisable", "p.OnDestroy"));
}

}  // namespace
}  // namespace qorvale::platform
