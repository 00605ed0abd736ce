#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  void Add(const char* what) { log_->push_back(gameObject()->name() + "." + what); }
  std::vector<std::string>* log_;
};

class EngineTest : public ::testing::Test {
 protected:
  std::vector<std::string> log;  // outlives the engine, whose teardown still logs
  Engine engine{std::make_unique<ManualClock>()};
};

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

TEST_F(EngineTest, NeverActivatedComponentGetsNoDestroyHook) {
  SceneObject* a = engine.CreateObject("a");
  a->SetActive(false);
  a->AddComponent<Recorder>(&log);
  engine.DestroyImmediate(a);
  EXPECT_TRUE(log.empty());
}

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
  EXPECT_TRUE(ref);
  engine.RunFrame();
  EXPECT_FALSE(ref);
  EXPECT_FALSE(childRef);
  EXPECT_EQ(ref.Get(), nullptr);
  EXPECT_TRUE(engine.objects().empty());
}

TEST_F(EngineTest, DestroyTwiceAndDestroyOfChildWithParentIsHarmless) {
  SceneObject* a = engine.CreateObject("a");
  SceneObject* child = engine.CreateObject("child", a->transform());
  engine.Destroy(child);
  engine.Destroy(a);
  engine.Destroy(a);
  engine.RunFrame();
  EXPECT_TRUE(engine.objects().empty());
}

TEST_F(EngineTest, ComponentsUpdateInCreationOrderAndNewOnesWaitAFrame) {
  class Spawner : public Component {
   public:
    explicit Spawner(std::vector<std::string>* log) : log_(log) {}
    void Update() override {
      log_->push_back("spawner");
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
  engine.LoadScene("Next");
  EXPECT_FALSE(gone);
  EXPECT_NE(engine.Find("kept"), nullptr);
  EXPECT_NE(engine.Find("fresh"), nullptr);
  EXPECT_EQ(kept->transform()->Find("child")->gameObject()->scene().handle, 0);
  EXPECT_THAT(loaded, ElementsAre("Next"));
  EXPECT_EQ(engine.activeScene().name, "Next");
  EXPECT_THROW(engine.LoadScene("Missing"), std::invalid_argument);
}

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
  for (int i = 0; i < 31; ++i) {
    engine.Tick();
  }
  EXPECT_EQ(engine.time().frameCount(), 31);
  EXPECT_NEAR(engine.time().time(), 1.0, 1e-9);
  engine.time().set_timeScale(0.5);
  engine.Tick();
  EXPECT_NEAR(engine.time().deltaTime(), 1.0 / 60, 1e-9);
  EXPECT_NEAR(engine.time().unscaledDeltaTime(), 1.0 / 30, 1e-9);
}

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
  EXPECT_EQ(collected, 1);
  EXPECT_EQ(engine.garbageCollectionCount(), 1);
  EXPECT_EQ(engine.unloadUnusedAssetsCount(), 1);
}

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
