/*
 * Tests the boot controller by running the real first scene with small Lua scripts in place of the
 * game. A test writes Main, loads the scene and ticks until the loading screen switches the boot
 * object on; the controller then starts the scripts, and the test reads back from Lua what was
 * called. Lua manager, log hub and main logic object are reached through static access, so most
 * checks make sense only after Boot. Further fixtures build their own runtime to cover script
 * reloading during development and a hot update that cannot reach its servers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "boot/Bootstrap.h"
#include "boot/FirstScene.h"
#include "boot/LuaManager.h"
#include "boot/ScreenFitting.h"
#include "core/ShellSettings.h"
#include "log/LogCenter.h"
#include "platform/android/DesktopActivity.h"
#include "platform/web/WebClient.h"
#include "resources/LoaderHost.h"
#include "script/Helper.h"
#include "sdk/SDK.h"
#include "support/ScriptFixture.h"

namespace qorvale {
namespace {

using ::testing::Contains;
using ::testing::Not;

// A main script that counts what the shell calls.
constexpr const char* kMain = R"(
calls = {}
local function count(name) calls[name] = (calls[name] or 0) + 1 end
function Main_OnGameStart() count("start") end
function Main_Update() count("update") if fail_update then error("update failed") end end
function Main_OnScreenSizeChanged()
  count("size")
  if fail_size then error("size failed") end
end
function OnLevelWasLoaded() count("level") end
function Calls(name) return calls[name] or 0 end
)";

class BootstrapTest : public testing::ScriptFixture {
 protected:
  // Main has to be written before the scene runs, as the launch loads it. The loop gives up after
  // 10 seconds of engine time, so a boot object that never starts ends in failed checks and not in
  // a hang. A failed assertion leaves only this helper, with bootstrap still null, which is why
  // some tests check the pointer again.
  void Boot(const std::string& main = kMain) {
    WriteScript("Main", main);
    RegisterFirstScene(engine());
    engine().LoadScene(kFirstSceneName);
    ASSERT_TRUE(Helper::mainLogicObj());
    bootstrap = Helper::mainLogicObj()->GetComponent<Bootstrap>();
    // The loading screen starts the boot object after its logo phase.
    while (!Helper::mainLogicObj()->activeSelf() && engine().time().unscaledTime() < 10) {
      engine().Tick();
    }
  }
  // Works only with kMain, which defines the Lua function Calls; a function that was never called
  // counts as 0.
  int Calls(const char* name) {
    return LuaManager::Instance().InvokeLuaFunction<int>("Calls", std::string(name));
  }
  // Runs code in the live script state, for example to set the flags that make kMain raise errors.
  // The state must exist, so Boot comes first.
  void SetScript(const std::string& code) {
    LuaManager::Instance().LuaState_()->DoString(code, "=t");
  }
  Bootstrap* bootstrap = nullptr;
};

TEST_F(BootstrapTest, StartWithoutHotUpdateLaunchesTheScripts) {
  Boot();
  ASSERT_NE(bootstrap, nullptr);
  EXPECT_TRUE(bootstrap->loading_over);
  EXPECT_EQ(Calls("start"), 1);
  EXPECT_EQ(Calls("level"), 0)
      << "the first scene loaded before the loading screen started the boot";
  EXPECT_EQ(engine().time().targetFrameRate(), 30);
  EXPECT_EQ(runtime->web().connectTimeout(), 10);
  EXPECT_EQ(runtime->web().requestTimeout(), 300);
  EXPECT_EQ(engine().screen().sleepTimeout(), platform::Screen::kNeverSleep);
  EXPECT_THAT(console, Contains("log: 开始运行游戏"));
  EXPECT_EQ(bootstrap->loadingUI->textLabel->text(), "非热更版本，直接加载资源");
  // kMain has a frame function but none for a finished download, so just the first of the two is
  // bound.
  EXPECT_TRUE(bootstrap->luafunc_update);
  EXPECT_FALSE(bootstrap->luafunc_downloadFinish);
  // Frames may have run during Boot, so the difference is compared and not the total.
  const int before = Calls("update");
  for (int i = 0; i < 3; ++i) {
    engine().Tick();
  }
  EXPECT_EQ(Calls("update") - before, 3);
  EXPECT_EQ(Calls("start"), 1);
}

TEST_F(BootstrapTest, FirstGameTimeIsRecordedOnceAsAFileTime) {
  Boot();
  const std::string first = runtime->settings().GetString("FirstGameTime");
  // 100-ns intervals since 1601: any date after 2020 is above 1.32e17.
  EXPECT_GT(std::stoll(first), 132'000'000'000'000'000LL);
  // Ends the first boot but keeps the runtime and with it the stored settings. The second boot
  // then finds the value and must leave it alone.
  engine().DestroyAll();
  Boot();
  EXPECT_EQ(runtime->settings().GetString("FirstGameTime"), first);
}

TEST_F(BootstrapTest, StoredSettingOpensTheOnScreenLog) {
  // Stored before Boot, because the setting is picked up while booting.
  runtime->settings().SetInt("ShowScreenLogTrace", 1);
  Boot();
  EXPECT_TRUE(LogCenter::IsOpen());
}

TEST_F(BootstrapTest, BootObjectSurvivesSceneLoadsAndEachLoadNotifies) {
  Boot();
  // The tagged camera lets the test see that Helper finds the new scene's camera after the load.
  engine().RegisterScene("Battle", [](platform::Engine& e) {
    platform::SceneObject* cam = e.CreateObject("cam");
    cam->set_tag("MainCamera");
    cam->AddComponent<platform::Camera>();
  });
  // Earlier steps may have raised these counters, so they are read just before the load and
  // exactly one more is expected.
  const int unloads = engine().unloadUnusedAssetsCount();
  const int collections = engine().garbageCollectionCount();
  engine().LoadScene("Battle");
  EXPECT_TRUE(Helper::mainLogicObj());
  EXPECT_EQ(Calls("level"), 1);
  EXPECT_EQ(engine().unloadUnusedAssetsCount(), unloads + 1);
  EXPECT_EQ(engine().garbageCollectionCount(), collections + 1);
  ASSERT_TRUE(Helper::mainCam());
  EXPECT_EQ(Helper::mainCam()->gameObject()->name(), "cam");
}

TEST_F(BootstrapTest, ScreenSizeChangeIsSentOnceAndAgainAfterAFailure) {
  Boot();
  engine().screen().SetResolution(720, 1280);
  engine().Tick();
  engine().Tick();
  // Two frames but one call: the new size is remembered after the first notice succeeds.
  EXPECT_EQ(Calls("size"), 1);
  EXPECT_EQ(bootstrap->m_nLastWidth, 720);
  SetScript("fail_size = true");
  engine().screen().SetResolution(1080, 1920);
  engine().Tick();
  engine().Tick();
  // One call from before plus one in each of the two failing frames. kMain counts before it raises
  // the error, so failed calls are included, and the remembered width stays at 720 so that the
  // notice is tried again.
  EXPECT_EQ(Calls("size"), 3) << "a failed notice leaves the size unchanged, so it repeats";
  EXPECT_EQ(bootstrap->m_nLastWidth, 720);
}

// The frame function runs before the size check, so its error keeps the size notice from going
// out. The change is not lost: the next good frame sends it.
TEST_F(BootstrapTest, ErrorInTheFrameFunctionSkipsTheRestOfThatFrameOnly) {
  Boot();
  SetScript("fail_update = true");
  engine().screen().SetResolution(800, 600);
  engine().Tick();
  EXPECT_EQ(Calls("size"), 0);
  EXPECT_THAT(console, Contains(::testing::HasSubstr("update failed")));
  SetScript("fail_update = false");
  engine().Tick();
  EXPECT_EQ(Calls("size"), 1);
}

TEST_F(BootstrapTest, FailingMainScriptStopsTheLaunch) {
  Boot("error('main is broken')");
  EXPECT_TRUE(bootstrap->launchFailed());
  EXPECT_FALSE(bootstrap->loading_over);
  EXPECT_THAT(console, Contains(::testing::HasSubstr("main is broken")));
  // Frames go on after a failed launch, and this one must pass without an exception.
  engine().Tick();
}

TEST_F(BootstrapTest, FindGivesTheControllerOnTheMainLogicObjectWhileItLives) {
  EXPECT_EQ(Bootstrap::Find(), nullptr);
  Boot();
  ASSERT_NE(bootstrap, nullptr);
  EXPECT_EQ(Bootstrap::Find(), bootstrap);
  // The main logic object is now one without a controller, so the search must yield null although
  // the old controller still exists.
  Helper::mainLogicObj() = engine().CreateObject("plain");
  EXPECT_EQ(Bootstrap::Find(), nullptr);
}

// The resource loaders and Helper's download calls reach the hot update through what the
// controller hands over when it wakes; a destroyed controller takes it back.
TEST_F(BootstrapTest, WakingHandsTheLoadersAndHelperTheControllerUntilItIsDestroyed) {
  // Compares the full message, so a failure for another reason does not count as the missing
  // controller.
  const auto helperFails = [] {
    try {
      Helper::SetFastDownloadPack(1);
    } catch (const std::runtime_error& error) {
      return std::string(error.what()) ==
             "Helper.SetFastDownloadPack: no boot controller on Helper.mainLogicObj";
    }
    return false;
  };
  EXPECT_TRUE(helperFails());
  EXPECT_EQ(resources::FindLoaderHost(), nullptr);
  Boot();
  ASSERT_NE(bootstrap, nullptr);
  platform::SceneObject* asleep = engine().CreateObject("asleep");
  // Switched off before the component is added, so this second controller never wakes and must not
  // replace the first one.
  asleep->SetActive(false);
  asleep->AddComponent<Bootstrap>();
  ASSERT_NE(resources::FindLoaderHost(), nullptr);
  EXPECT_EQ(&resources::FindLoaderHost()->TaskOwner(), bootstrap) << "not the one that never woke";
  Helper::SetFastDownloadPack(1);
  EXPECT_EQ(bootstrap->GetFastDownloadStatus(), 1);
  EXPECT_EQ(Helper::GetFastDownloadPackStatus(), 1);
  engine().DestroyImmediate(asleep);
  EXPECT_NE(resources::FindLoaderHost(), nullptr) << "a controller that never woke clears nothing";
  // Destroys the controller that did wake; loaders and Helper must lose it at once, without
  // another frame.
  engine().DestroyImmediate(Helper::mainLogicObj().Get());
  EXPECT_EQ(resources::FindLoaderHost(), nullptr);
  EXPECT_TRUE(helperFails());
}

TEST_F(BootstrapTest, DestructionDisposesTheStateAndReleasesTheHub) {
  Boot();
  // Opened first, so that the closed hub below is the result of the destruction and not its
  // initial state.
  LogCenter::OpenTrace(LogTraceType::Screen);
  engine().DestroyImmediate(Helper::mainLogicObj().Get());
  EXPECT_EQ(LuaManager::Instance().LuaState_(), nullptr);
  EXPECT_FALSE(LogCenter::IsOpen());
  EXPECT_THAT(console, Contains("log: lua state dispose"));
}

TEST_F(BootstrapTest, EscapeAsksTheSdkToExitUnlessItsFlagHoldsItBack) {
  Boot();
  ASSERT_NE(bootstrap->gameObject()->GetComponent<SDK>(), nullptr);
  auto& journal = runtime->androidPlayer().journal();
  // The flag is static and outlives a frame, so the test sets it back itself before the second key
  // release.
  SDK::escapeUp() = true;
  engine().input().InjectKeyUp(platform::KeyCode::Escape);
  engine().Tick();
  EXPECT_TRUE(journal.CallsOf("exitSDK").empty());
  SDK::escapeUp() = false;
  engine().input().InjectKeyUp(platform::KeyCode::Escape);
  engine().Tick();
  EXPECT_EQ(journal.CallsOf("exitSDK").size(), 1u);
  // The injected release lasts for one frame; without a new one, no further request may follow.
  engine().Tick();
  EXPECT_EQ(journal.CallsOf("exitSDK").size(), 1u) << "one release, one request";
}

// A development run reads the game's script sources and makes the state anew when they change.
class DevelopmentRunTest : public BootstrapTest {
 protected:
  // Replaces the fixture's runtime by one with development settings, dropping the old one first so
  // that two never exist together. The new console has no listener yet, so it is connected here in
  // the "type: message" form the checks expect. The first source is written now because Boot
  // already reads it.
  void SetUp() override {
    runtime.reset();
    platform::Config config;
    config.persistentDataPath = dir.path() / "p";
    config.builtinPath = dir.path() / "builtin";
    config.fadeLogo = false;
    runtime = std::make_unique<Runtime>(config, std::make_unique<platform::ManualClock>());
    runtime->engine().console().logMessageReceived().Connect(
        [this](const std::string& message, const std::string&, platform::LogType type) {
          console.push_back(std::string(platform::LogTypeName(type)) + ": " + message);
        });
    core::ShellSettings settings;
    settings.hotUpdate = false;
    settings.dev = true;
    settings.devScripts = sources;
    core::InstallSettings(*runtime, std::move(settings));
    WriteSource("Main.lua", MainOfGeneration(1));
  }
  // Main sets starts back to 0 whenever it runs, so a value of 1 shows that the game was started
  // after that run. It does not prove a new state; the marker does that.
  static std::string MainOfGeneration(int generation) {
    return "generation = " + std::to_string(generation) +
           "\nstarts = 0\nfunction Main_OnGameStart() starts = starts + 1 end\n";
  }
  // The temporary stream closes the file within this statement, so the next frame sees the
  // complete text.
  void WriteSource(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(sources);
    std::ofstream(sources / name, std::ios::binary | std::ios::trunc) << text;
  }
  // Frames for `seconds` of the manual clock.
  void Pass(double seconds) {
    // Stops on the first frame at or after the end time, so slightly more than the given time can
    // pass.
    const double end = engine().time().realtimeSinceStartup() + seconds;
    while (engine().time().realtimeSinceStartup() < end) {
      engine().Tick();
    }
  }
  int Generation() { return Eval<int>("generation"); }
  bool Marked() { return Eval<bool>("marker == true"); }

  std::filesystem::path sources = dir.path() / "src" / "Lua";
};

TEST_F(DevelopmentRunTest, AChangedScriptMakesTheStateAnewAndRunsMainAgain) {
  Boot(MainOfGeneration(0));  // the built-in copy, which the sources win over
  ASSERT_EQ(Generation(), 1);
  EXPECT_THAT(console, Contains("log: development run: scripts from " + sources.string() +
                                ", made anew when they change"));
  // Set from outside and not by any script, so it disappears exactly when the state is replaced.
  Run("marker = true");
  Pass(2.5);
  EXPECT_TRUE(Marked()) << "nothing changed, the state stays";

  WriteSource("notes.txt", "not a script");
  Pass(1.5);
  EXPECT_TRUE(Marked()) << "only script files count";

  // Generations 1 and 2 have the same length; the added comment makes the file differ in size as
  // well as in time.
  WriteSource("Main.lua", MainOfGeneration(2) + "-- longer\n");
  Pass(1.5);
  EXPECT_EQ(Generation(), 2);
  EXPECT_FALSE(Marked()) << "a new state";
  EXPECT_EQ(Eval<int>("starts"), 1) << "the game started again in it";
  EXPECT_THAT(console,
              Contains("log: scripts changed: the script state is made anew and Main runs again"));

  // An error in the first launch is final, but here the run must stay alive so that the next saved
  // file can repair it.
  WriteSource("Main.lua", "this is not lua");
  Pass(1.5);
  EXPECT_FALSE(bootstrap->launchFailed()) << "a broken script waits for the next change";
  EXPECT_THAT(console, Contains(::testing::HasSubstr("Main failed after the change")));
  EXPECT_FALSE(bootstrap->luafunc_update);
  WriteSource("Module.lua", "x = 1");
  WriteSource("Main.lua", MainOfGeneration(3));
  Pass(1.5);
  EXPECT_EQ(Generation(), 3);
  EXPECT_EQ(Eval<int>("starts"), 1);
}

class BootstrapHotUpdateTest : public BootstrapTest {};

TEST_F(BootstrapHotUpdateTest, RotationBeforeTheStateExistsOnlyStoresTheSize) {
  // The update servers are dead: the chain keeps retrying and the state is never created.
  runtime.reset();
  // Only the persistent folder is set and no Main is written, since the scripts are never reached
  // in this test.
  platform::Config config;
  config.persistentDataPath = dir.path() / "p";
  config.fadeLogo = false;
  runtime = std::make_unique<Runtime>(config, std::make_unique<platform::ManualClock>());
  core::ShellSettings settings;
  settings.updateServers = {"127.0.0.1:1"};
  core::InstallSettings(*runtime, std::move(settings));
  RegisterFirstScene(engine());
  engine().LoadScene(kFirstSceneName);
  engine().Tick();  // the loading screen starts the boot object
  bootstrap = Helper::mainLogicObj()->GetComponent<Bootstrap>();
  // Confirms the precondition: a state would receive the size change, and the test would check
  // something else.
  EXPECT_EQ(LuaManager::Instance().LuaState_(), nullptr);
  engine().screen().SetResolution(100, 200);
  engine().Tick();
  // With no state to notify, the size counts as handled and is stored. This differs from a notice
  // that fails, after which the old size is kept.
  EXPECT_EQ(bootstrap->m_nLastWidth, 100);
  EXPECT_EQ(bootstrap->m_nLastHeight, 200);
  EXPECT_FALSE(bootstrap->loading_over);
}

}  // namespace
}  // namespace qorvale
