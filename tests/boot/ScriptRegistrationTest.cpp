/*
 * Checks the interface that scripts see, in two parts. The first runs Lua code against the
 * manager's state and compares the effects with the C++ side: shared fields, logging, scene
 * objects, engine services and resource functions. The second builds separate states and tests
 * which class names become visible after a given registration, first one module at a time and then
 * through the full list. The tables of class names are the expected result, so a class exposed to
 * scripts under a new name belongs there too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "boot/LuaManager.h"
#include "boot/ScriptRegistration.h"
#include "core/CoreApi.h"
#include "core/GameGlobal.h"
#include "log/LogCenter.h"
#include "net/NetApi.h"
#include "platform/lua/EngineBindings.h"
#include "platform/lua/LuaError.h"
#include "resources/HotResManager.h"
#include "resources/ResourcesApi.h"
#include "script/Helper.h"
#include "script/ScriptApi.h"
#include "support/ScriptFixture.h"

namespace qorvale {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

class ScriptApiTest : public testing::ScriptFixture {
 protected:
  void SetUp() override { LuaManager::Instance().Create(); }
  // Returns the message of the Lua error that `code` raises. Code that succeeds gives "no error",
  // so a missing error shows up as a readable mismatch; exceptions of other types pass through.
  std::string ErrorOf(const std::string& code) {
    try {
      Run(code);
    } catch (const lua::LuaError& error) {
      return error.message();
    }
    return "no error";
  }
};

TEST_F(ScriptApiTest, HelperFieldsAreSharedWithTheShell) {
  Run("Helper.ZoneChannel = 3 Helper.tIMEI_ = 'abc' Helper.tPackageSerialNumber = 255");
  EXPECT_EQ(Helper::ZoneChannel(), 3);
  EXPECT_EQ(Helper::tIMEI_(), "abc");
  EXPECT_EQ(Helper::tPackageSerialNumber(), 255);
  // The value does not fit in 32 bits, so it shows that the field reaches Lua without being cut.
  Helper::nGameNeedSpace() = 5'000'000'000;
  EXPECT_EQ(Eval<std::int64_t>("Helper.nGameNeedSpace"), 5'000'000'000);
  // 255 is accepted above and 256 is refused with an error naming the field, instead of wrapping
  // round to 0.
  EXPECT_THAT(ErrorOf("Helper.tPackageSerialNumber = 256"), HasSubstr("tPackageSerialNumber"));
}

TEST_F(ScriptApiTest, HelperLogTakesAnyValueAndFormatsNumberedArguments) {
  Run("Helper.Log(42) Helper.Log(nil) Helper.LogWarning(true)");
  Run("Helper.LogFormat('{0}+{1}={2}', 1, 2, 'three') Helper.LogErrorFormat('no args')");
  EXPECT_THAT(console, Contains("log: 42"));
  EXPECT_THAT(console, Contains("log: nil"));
  EXPECT_THAT(console, Contains("warning: true"));
  EXPECT_THAT(console, Contains("log: 1+2=three"));
  EXPECT_THAT(console, Contains("error: no args"));
  // Placeholders count from 0, so {1} asks for a second argument that was not given. That raises
  // an error naming the function.
  EXPECT_THAT(ErrorOf("Helper.LogFormat('{1}', 'a')"), HasSubstr("Helper.LogFormat"));
}

TEST_F(ScriptApiTest, GameGlobalConstantsAndSettings) {
  EXPECT_EQ(Eval<std::string>("GameGlobal.versionFileName"), "version.xml");
  EXPECT_EQ(Eval<std::string>("GameGlobal.packName"), "com.zuzar.qorvale");
  EXPECT_EQ(Eval<std::string>("GameGlobal.abFilePath"), "hx/hx_1");
  Run("GameGlobal.needMix = true GameGlobal.url_report = 'http://r:93'");
  EXPECT_TRUE(GameGlobal::needMix());
  EXPECT_EQ(GameGlobal::url_report(), "http://r:93");
  // Writing a constant must raise an error; a silent assignment would leave scripts and C++ with
  // different values.
  EXPECT_THAT(ErrorOf("GameGlobal.packName = 'x'"), HasSubstr("read-only"));
  EXPECT_THAT(ErrorOf("GameGlobal.url_ver_ = 'x'"), HasSubstr("read-only"));
}

TEST_F(ScriptApiTest, SceneObjectsFromScriptsAndTheTreeSearch) {
  // `root`, `found` and Helper.mainLogicObj are set without `local`, so the later Eval calls and
  // the C++ side can reach them after this chunk ends.
  Run(R"(
    root = SceneObject('root')
    local child = SceneObject('child')
    child.transform:SetParent(root.transform)
    child.transform.localPosition = Vector3.New(1, 2, 3)
    found = Helper.GetChild(root.transform, 'child')
    Helper.mainLogicObj = root
  )");
  ASSERT_TRUE(Helper::mainLogicObj());
  EXPECT_EQ(Helper::mainLogicObj()->name(), "root");
  EXPECT_EQ(Eval<double>("found.localPosition.y"), 2);
  EXPECT_EQ(Eval<std::string>("found.gameObject.name"), "child");
  EXPECT_TRUE(Eval<bool>("Helper.GetChildByName(root, 'none') == nil"));
}

TEST_F(ScriptApiTest, DestroyedObjectIsAScriptErrorNotACrash) {
  Run("victim = SceneObject('victim') Object.DestroyImmediate(victim)");
  // The Lua variable still holds its reference after the object is gone, so the binding has to
  // detect this at the call and raise an error.
  EXPECT_THAT(ErrorOf("victim:SetActive(false)"), HasSubstr("destroyed"));
}

TEST_F(ScriptApiTest, EngineServicesAreVisible) {
  engine().Tick();
  // Injected between two ticks, the key release is seen by scripts in the second frame, which is
  // also why frameCount is 2.
  engine().input().InjectKeyUp(platform::KeyCode::Escape);
  engine().Tick();
  EXPECT_EQ(Eval<std::int64_t>("Time.frameCount"), 2);
  EXPECT_TRUE(Eval<bool>("Input.GetKeyUp(KeyCode.Escape)"));
  EXPECT_EQ(Eval<int>("Screen.width"), 1280);
  Run("StoredSettings.SetInt('ShowScreenLogTrace', 1) Application.targetFrameRate = 0");
  EXPECT_EQ(runtime->settings().GetInt("ShowScreenLogTrace"), 1);
  EXPECT_EQ(engine().time().targetFrameRate(), 0);
  EXPECT_EQ(Eval<int>("StoredSettings.GetInt('missing', 7)"), 7);
  Run("Application.Quit()");
  EXPECT_TRUE(engine().quitRequested());
}

TEST_F(ScriptApiTest, ResourceManagerMembers) {
  EXPECT_EQ(Eval<std::string>("HotResManager.GetModelABName('Model/Hero/Hero01/Hero01')"),
            "model_hero01");
  // A nil argument is accepted here and gives an empty name, not an error.
  EXPECT_EQ(Eval<std::string>("HotResManager.GetModelABName(nil)"), "");
  EXPECT_TRUE(Eval<bool>("HotResManager.IsUsePack(1)"));
  Run("HotResManager.SetUsePack(4)");
  // Pack 4 is stored as bit 4, so the setting holds 16. Pack 1, reported as in use above, has no
  // bit in the stored value.
  EXPECT_EQ(runtime->settings().GetInt("HotResPackActivited0"), 1 << 4);
  EXPECT_EQ(Eval<int>("HotResManager.GetBundlePackID(nil)"), 0);
  EXPECT_EQ(Eval<std::string>("HotResManager.GetDownloadUrl(0)"), "");
  // Index 0 merely gives an empty string, whereas a negative index is an error.
  EXPECT_THAT(ErrorOf("HotResManager.GetDownloadUrl(-1)"), HasSubstr("negative index"));
  Run("HotResManager.nDownloadShowRate = 2.5");
  EXPECT_DOUBLE_EQ(HotResManager::nDownloadShowRate(), 2.5);
  EXPECT_EQ(Eval<std::string>("HotResManager.resourcesDir_"), "Assets/Temp/res/");
}

TEST_F(ScriptApiTest, OpenTestLogTogglesTheScreenLogAndUncapsTheFrameRate) {
  Run("Helper.OpenTestLog()");
  EXPECT_TRUE(LogCenter::IsOpen());
  EXPECT_EQ(engine().time().targetFrameRate(), 0);
  // The second call closes the screen log again; the frame rate is checked only after the first.
  Run("Helper.OpenTestLog()");
  EXPECT_FALSE(LogCenter::IsOpen());
}

// Each module's classes as scripts name them; nested names follow their enclosing class.
struct ModuleClasses {
  std::string module;
  void (*registration)(lua::State&);
  std::vector<std::string> names;
};

const std::vector<std::string> kEngineClasses = {
    "Object", "SceneObject", "Component", "Transform",   "Camera",        "Time",
    "Screen", "KeyCode",     "Input",     "Application", "StoredSettings"};

// The platform's asset types, registered beside the engine's.
const std::vector<std::string> kAssetClasses = {"Texture",        "Texture2D",   "TextAsset",
                                                "Sprite",         "SpriteAtlas", "Font",
                                                "ObjectTemplate", "AssetBundle"};

// A new module is entered here, and the tests that loop over this list then cover it, both for its
// own names and for its absence elsewhere. The list is built on the first call and shared
// afterwards.
const std::vector<ModuleClasses>& ShellModules() {
  static const std::vector<ModuleClasses> modules = {
      {"core", core::Register, {"GameGlobal"}},
      {"script", script::Register, {"Helper", "GameLuaAPI", "GameLuaAPI.eChannel"}},
      {"net", net::Register, {"NetResult", "Network", "Network.ReconnectStatus", "Premier"}},
      {"resources", resources::Register, {"HotResManager", "HotResManager.Item", "WebTexture"}},
  };
  return modules;
}

class ScriptRegistrationTest : public testing::ShellFixture {
 protected:
  // Gives a state with the engine's types alone, the base on which a single module is then
  // registered.
  std::unique_ptr<lua::State> EngineOnly() {
    auto state = std::make_unique<lua::State>();
    platform::engine::Register(*state, {runtime->engine(), runtime->settings(), runtime->config()});
    return state;
  }
  // Pastes the name into a Lua expression, so nested names such as "Network.ReconnectStatus" work.
  // If the enclosing class is absent, indexing nil raises an error instead of giving false, so
  // only names without a dot may be tested for absence.
  static bool Visible(lua::State& state, const std::string& name) {
    state.DoString("__visible = " + name + " ~= nil", "=visible");
    lua_getglobal(state.L(), "__visible");
    const bool visible = lua_toboolean(state.L(), -1) != 0;
    // Pops the value that lua_getglobal pushed, so repeated checks on one state leave its stack as
    // it was.
    lua_pop(state.L(), 1);
    return visible;
  }
  // Names that another module registers; nested ones are left out, their class is absent.
  static std::vector<std::string> OthersOf(const std::string& module) {
    std::vector<std::string> names;
    for (const ModuleClasses& other : ShellModules()) {
      for (const std::string& name : other.names) {
        // For "net" this gives GameGlobal, Helper, GameLuaAPI, HotResManager and WebTexture, but
        // not "GameLuaAPI.eChannel".
        if (other.module != module && name.find('.') == std::string::npos) {
          names.push_back(name);
        }
      }
    }
    return names;
  }
};

TEST_F(ScriptRegistrationTest, AModulesRegistrationAloneMakesItsClassesVisible) {
  for (const ModuleClasses& module : ShellModules()) {
    SCOPED_TRACE(module.module);
    // A fresh state for each module keeps the classes of the previous round from hiding a missing
    // registration.
    const auto state = EngineOnly();
    module.registration(*state);
    for (const std::string& name : module.names) {
      EXPECT_TRUE(Visible(*state, name)) << name;
    }
    for (const std::string& name : OthersOf(module.module)) {
      EXPECT_FALSE(Visible(*state, name)) << name;
    }
  }
}

TEST_F(ScriptRegistrationTest, TheEngineRegistrationAloneMakesOnlyTheEngineTypesVisible) {
  const auto state = EngineOnly();
  for (const std::string& name : kEngineClasses) {
    EXPECT_TRUE(Visible(*state, name)) << name;
  }
  // No module has an empty name, so nothing is excluded and the top-level classes of all four
  // modules are checked.
  for (const std::string& name : OthersOf("")) {
    EXPECT_FALSE(Visible(*state, name)) << name;
  }
}

TEST_F(ScriptRegistrationTest, TheTopListRegistersEveryModule) {
  // Starts from a bare state, not EngineOnly, because RegisterScriptApi must bring in the engine's
  // types as well.
  lua::State state;
  RegisterScriptApi(state, *runtime);
  for (const std::string& name : kEngineClasses) {
    EXPECT_TRUE(Visible(state, name)) << name;
  }
  for (const std::string& name : kAssetClasses) {
    EXPECT_TRUE(Visible(state, name)) << name;
  }
  for (const ModuleClasses& module : ShellModules()) {
    for (const std::string& name : module.names) {
      EXPECT_TRUE(Visible(state, name)) << module.module << ": " << name;
    }
  }
}

}  // namespace
}  // namespace qorvale
