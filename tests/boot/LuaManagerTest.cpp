/*
 * Exercises the Lua manager through its singleton: calls by global path, script files, the
 * scene-load handle, teardown, garbage collection, module lookup and the reporting of script
 * errors raised in frames. SetUp creates a state and defines a Lua function, Probe, through which
 * later checks read globals back. Output is judged by the console lines the fixture collects,
 * which carry their level as a prefix. Two scope guards change the process's working directory and
 * environment for the module lookup test and put them back afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "boot/LuaManager.h"
#include "platform/lua/LuaError.h"
#include "platform/lua/ScriptFramePump.h"
#include "support/ScriptFixture.h"

namespace qorvale {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the scope in another working directory.
class WorkingDirectory {
 public:
  // The old folder is read in the initializer list, before the body changes it; the destructor
  // returns there.
  explicit WorkingDirectory(const std::filesystem::path& folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  // A copy would restore the folder a second time, at the end of the wrong scope.
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// Sets an environment variable for the scope.
class Environment {
 public:
  Environment(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv replaces it, as the pointer from getenv need not stay
    // valid after that.
    if (const char* old = ::getenv(name)) {
      previous_ = old;
    }
    ::setenv(name, value.c_str(), 1);
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  ~Environment() {
    // A variable that was unset before is removed again, not left behind as an empty string.
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> previous_;
};

class LuaManagerTest : public testing::ScriptFixture {
 protected:
  LuaManager& lua() { return LuaManager::Instance(); }
  // Reads a global as a number. Values that are not numbers go through Probe with another result
  // type, as the check of `replaced` does.
  double Global(const char* name) {
    return lua().InvokeLuaFunction<double>("Probe", std::string(name));
  }
  void SetUp() override {
    ASSERT_TRUE(lua().Create());
    lua().LuaState_()->DoString("function Probe(name) return _G[name] end", "=probe");
  }
};

TEST_F(LuaManagerTest, RunsFunctionsByGlobalPathWithArguments) {
  lua().LuaState_()->DoString(R"(
    LoginModule = {}
    function LoginModule.LoginOK(a, b, c) calls = (calls or 0) + 1; last = (a or 0) + (b or 0) + (c or 0) end
  )",
                              "=t");
  lua().RunLuaFunction("LoginModule.LoginOK");
  lua().RunLuaFunction("LoginModule.LoginOK", 1);
  lua().RunLuaFunction("LoginModule.LoginOK", 1, 2);
  lua().RunLuaFunction("LoginModule.LoginOK", 1, 2, 3);
  // `calls` proves that all four calls arrived, and `last` belongs to the final one: 1 + 2 + 3 =
  // 6. The `or 0` in the script lets the shorter calls leave parameters nil.
  EXPECT_EQ(Global("calls"), 4);
  EXPECT_EQ(Global("last"), 6);
}

TEST_F(LuaManagerTest, MissingFunctionIsLoggedAndTheCallReturns) {
  lua().RunLuaFunction("LoginModule.LoginOK");
  lua().RunLuaFunction("Nothing", std::string("x"));
  EXPECT_THAT(console, Contains("warning: lua function not exist: LoginModule.LoginOK"));
  // With no function to call, the result is the zero value of the requested type: 0, an empty
  // string or false.
  EXPECT_EQ(lua().InvokeLuaFunction<int>("Nothing"), 0);
  EXPECT_EQ(lua().InvokeLuaFunction<std::string>("Nothing"), "");
  EXPECT_FALSE(lua().InvokeLuaFunction<bool>("Nothing"));
}

TEST_F(LuaManagerTest, InvokeReturnsTheFirstResultConverted) {
  lua().LuaState_()->DoString(
      "function Two() return 'first', 'second' end function Flag(s) return s == 'yes' end", "=t");
  EXPECT_EQ(lua().InvokeLuaFunction<std::string>("Two"), "first");
  EXPECT_TRUE(lua().InvokeLuaFunction<bool>("Flag", std::string("yes")));
  // The unused second result of Two must not stay on the Lua stack, or repeated calls would make
  // it grow.
  EXPECT_EQ(lua().LuaState_()->Top(), 0);
}

TEST_F(LuaManagerTest, ErrorInsideTheFunctionReachesTheCaller) {
  lua().LuaState_()->DoString("function Fails() error('bad state') end", "=t");
  try {
    lua().RunLuaFunction("Fails");
    FAIL() << "no error";
  } catch (const lua::LuaError& error) {
    EXPECT_THAT(error.message(), HasSubstr("bad state"));
    // The "=" in the chunk name "=t" tells Lua to use the rest as it stands, so positions read
    // "t:1:".
    EXPECT_THAT(error.traceback(), HasSubstr("t:1:"));
  }
  // The failure path has to leave the stack balanced as well, not just the normal return.
  EXPECT_EQ(lua().LuaState_()->Top(), 0);
}

TEST_F(LuaManagerTest, RunLuaFileLogsAndRaisesForMissingOrBrokenScripts) {
  WriteScript("Good", "ran_good = 1");
  WriteScript("Broken", "local x = 1\nnil_function()\n");
  lua().RunLuaFile("Good");
  EXPECT_EQ(Global("ran_good"), 1);
  EXPECT_THAT(console, Contains("log: 运行lua：Good"));
  EXPECT_THROW(lua().RunLuaFile("Missing"), lua::LuaError);
  try {
    lua().RunLuaFile("Broken");
    FAIL() << "no error";
  } catch (const lua::LuaError& error) {
    // The position names the script file and its second line, where the undefined global is
    // called.
    EXPECT_THAT(error.message(), HasSubstr("Broken.lua:2"));
  }
}

TEST_F(LuaManagerTest, SceneLoadedHandleIsLookedUpOnceFoundAndAgainWhileMissing) {
  lua().OnSceneLoaded();  // not defined yet: looked up, logged, not stored
  EXPECT_FALSE(lua().m_OnSceneLoadedFunc);
  lua().LuaState_()->DoString("function OnLevelWasLoaded() loads = (loads or 0) + 1 end", "=t");
  lua().OnSceneLoaded();
  // Redefining the global does not touch the handle stored by the previous call. The first
  // function therefore runs again, `loads` reaches 2 and `replaced` stays nil, which reads as
  // false.
  lua().LuaState_()->DoString("function OnLevelWasLoaded() replaced = true end", "=t");
  lua().OnSceneLoaded();
  EXPECT_EQ(Global("loads"), 2);
  EXPECT_FALSE(lua().InvokeLuaFunction<bool>("Probe", std::string("replaced")));
}

TEST_F(LuaManagerTest, DestroyTwiceLogsOnceAndSceneLoadAfterwardsDoesNothing) {
  // This reference is held across Destroy to show that it turns into none instead of pointing into
  // a closed state.
  lua::FunctionRef held = lua().LuaState_()->GetFunction("Probe");
  lua().Destroy();
  lua().Destroy();
  EXPECT_EQ(std::count(console.begin(), console.end(), "log: lua state dispose"), 1);
  EXPECT_EQ(lua().LuaState_(), nullptr);
  EXPECT_TRUE(held.IsNone());
  lua().OnSceneLoaded();
}

TEST_F(LuaManagerTest, EngineCollectionRunsAFullCollectOfTheState) {
  // The proxy is a userdata because Lua 5.1 runs __gc for userdata but not for tables. The
  // finalizer stores 1 and not true, since Global reads a number.
  lua().LuaState_()->DoString(R"(
    local p = newproxy(true)
    getmetatable(p).__gc = function() collected = 1 end
    p = nil
  )",
                              "=t");
  engine().CollectGarbage();
  EXPECT_EQ(Global("collected"), 1);
}

// Whoever starts the process chooses its working directory and environment; neither may
// put scripts or native code into the game.
TEST_F(LuaManagerTest, ScriptsAndNativeModulesComeOnlyFromTheGamesOwnSources) {
  WriteScript("Main", "game_main = true");
  const struct {
    const char* name;
    bool inWorkingDirectory;
  } cases[] = {{"working directory", true}, {"LUA_PATH and LUA_CPATH", false}};
  // In the first round the planted folder is the working directory and the variables point to an
  // empty folder; in the second the roles are swapped. Either way one route alone leads to the
  // planted files.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir planted;
    std::ofstream(planted / "Main.lua") << "impostor = true";
    std::ofstream(planted / "helper.lua") << "return 'planted'";
    std::ofstream(planted / "foo.so") << "not a library";
    const testing::TempDir elsewhere;
    // Declared after both folders, so on leaving the round the old working directory is restored
    // before the temporary folders are destroyed.
    const WorkingDirectory cwd(c.inWorkingDirectory ? planted.path() : elsewhere.path());
    const std::string folder = c.inWorkingDirectory ? elsewhere.path() : planted.path();
    // In a Lua path, ";;" stands for the default path, so the planted entry is added in front of
    // the usual ones.
    const Environment path("LUA_PATH", folder + "/?.lua;;");
    const Environment cpath("LUA_CPATH", folder + "/?.so;;");
    // Create comes after the variables are set because Lua reads LUA_PATH and LUA_CPATH when its
    // package library is opened; a state made earlier would not notice them.
    ASSERT_TRUE(lua().Create());

    lua().RunLuaFile("Main");
    EXPECT_TRUE(Eval<bool>("game_main == true and impostor == nil"));
    for (const char* module : {"helper", "foo"}) {
      SCOPED_TRACE(module);
      // pcall turns the expected failure into the globals `ok` and `message`, which the next
      // checks read.
      Run(std::string("ok, message = pcall(require, '") + module + "')");
      EXPECT_FALSE(Eval<bool>("ok"));
      const auto message = Eval<std::string>("message");
      EXPECT_THAT(message, HasSubstr(std::string("module '") + module + "' not found"));
      // Lua's file searchers list the names they tried, such as "helper.lua" or "foo.so". The
      // module name followed by a dot would thus show that a path was searched.
      EXPECT_THAT(message, Not(HasSubstr(module + std::string(".")))) << "no file was tried";
    }
  }
  // Written only now, since the loop expects `helper` to be missing. A failed require leaves
  // nothing in package.loaded, so the same name can be found on this second attempt.
  WriteScript("helper", "return 'the game helper'");
  EXPECT_EQ(Eval<std::string>("require('helper')"), "the game helper");
}

TEST_F(LuaManagerTest, BitAndPbLoadAsModules) {
  // The comparison checks that require('pb') returns the same value as the global `pb`, not a
  // second copy.
  lua().LuaState_()->DoString(
      "local bit = require('bit') band = bit.band(7, 3) pbLoaded = require('pb') == pb and 1 or 0",
      "=t");
  EXPECT_EQ(Global("band"), 3);
  EXPECT_EQ(Global("pbLoaded"), 1);
}

// The lines of the console that start with `prefix`.
std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (line.starts_with(prefix)) {
      found.push_back(line);
    }
  }
  return found;
}

// A component whose per-frame step fails in C++, not in a script.
class Throwing : public platform::Component {
 public:
  const char* TypeName() const override { return "Throwing"; }

 protected:
  void Update() override { throw std::runtime_error("native failure"); }
};

TEST_F(LuaManagerTest, ScriptErrorsReachingTheEngineAreLoggedAsErrorsOnceWithTheirCount) {
  lua().LuaState_()->DoString("function Update() error('boom') end", "=frame");
  engine().CreateObject("pump")->AddComponent<lua::ScriptFramePump>(*lua().LuaState_());
  engine().CreateObject("native")->AddComponent<Throwing>();
  // Both components fail in all five frames. The script error is written once and counted five
  // times, whereas the native exception is written each time.
  for (int i = 0; i < 5; ++i) {
    engine().Tick();
  }
  const auto errors = LinesStartingWith(console, "error: script error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], StartsWith("error: script error: frame:1: boom\nstack traceback:"));
  EXPECT_EQ(lua().scriptErrorCount(), 5);
  EXPECT_EQ(LinesStartingWith(console, "exception: native failure").size(), 5u)
      << "other exceptions are logged as before";

  // An empty Update ends the error while frames keep running, so the quiet period can pass.
  lua().LuaState_()->DoString("function Update() end", "=frame");
  // The loop runs kQuietFrames + 1 times, because the count line is due only when the gap since
  // the last failure exceeds the window.
  for (int i = 0; i <= ScriptErrorLog::kQuietFrames; ++i) {
    engine().Tick();
  }
  // The error appeared in frames 1 to 5. The first was logged in full, which leaves 4 more frames,
  // the last being 5.
  EXPECT_THAT(LinesStartingWith(console, "error: script error"),
              ElementsAre(errors[0],
                          "error: script error repeated in 4 more frames, the last 5: frame:1: "
                          "boom"));
}

TEST_F(LuaManagerTest, DestroyLogsTheCountOfAnErrorStillRepeating) {
  lua().LuaState_()->DoString("function Update() error('boom') end", "=frame");
  engine().CreateObject("pump")->AddComponent<lua::ScriptFramePump>(*lua().LuaState_());
  // Frame 1 logs the error and frames 2 and 3 repeat it. Destroy must write the pending count, as
  // no quiet period follows.
  for (int i = 0; i < 3; ++i) {
    engine().Tick();
  }
  lua().Destroy();
  EXPECT_THAT(LinesStartingWith(console, "error: script error repeated"),
              ElementsAre("error: script error repeated in 2 more frames, the last 3: frame:1: "
                          "boom"));
}

}  // namespace
}  // namespace qorvale
