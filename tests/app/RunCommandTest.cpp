#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>

#include "InterruptedRun.h"
#include "app/RunCommand.h"
#include "support/TempDir.h"

namespace qorvale::app {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPlainConfig =
    "[folders]\npersistent = \"data\"\n[engine]\nfade_logo = false\n[update]\nhot_update = "
    "false\n";
// Every update server refuses: the hot update never ends.
constexpr const char* kStuckUpdateConfig =
    "[folders]\npersistent = \"data\"\n[engine]\nfade_logo = false\n[update]\nhot_update = "
    "true\nservers = [\"127.0.0.1:1\"]\nstep_report = false\n";
constexpr const char* kFailingUpdate = "function Main_Update() error('update failed') end";

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class RunCommandTest : public ::testing::Test {
 protected:
  void Write(const std::string& relative, const std::string& text) {
    const auto file = dir / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  RunOptions Options() {
    RunOptions options;
    options.configFile = dir / "qorvale.toml";
    return options;
  }
  void SetUp() override { Write("qorvale.toml", kPlainConfig); }
  // The real command on this folder's configuration, signalled once `marker` shows.
  testing::InterruptedRun SignalWhenShown(const std::string& marker,
                                          const std::vector<int>& signals) {
    return testing::SignalOnceShown({"run", "--config", (dir / "qorvale.toml").string()}, marker,
                                    signals, std::chrono::seconds(20));
  }
  testing::TempDir dir;
};

TEST_F(RunCommandTest, RunsToTheFrameBoundAndExitsZero) {
  Write("Lua/Main.lua",
        "function Main_Update() n = (n or 0) + 1 StoredSettings.SetInt('n', n) end");
  RunOptions options = Options();
  options.frames = 4;
  EXPECT_EQ(app::Run(options), kExitOk);
}

TEST_F(RunCommandTest, ScriptsCanQuit) {
  Write("Lua/Main.lua", "function Main_Update() Application.Quit() end");
  EXPECT_EQ(app::Run(Options()), kExitOk);
}

TEST_F(RunCommandTest, FailingMainScriptExitsNonZero) {
  Write("Lua/Main.lua", "error('no')");
  EXPECT_EQ(app::Run(Options()), kExitScriptFailed);
}

TEST_F(RunCommandTest, MissingMainScriptExitsNonZero) {
  EXPECT_EQ(app::Run(Options()), kExitScriptFailed);
}

TEST_F(RunCommandTest, BadConfigurationExitsWithUsageCode) {
  Write("qorvale.toml", "[update]\nhot_update = \"yes\"\n");
  EXPECT_EQ(app::Run(Options()), kExitBadConfig);
}

// Well formed, but the key id is not this key's: caught at start, before any manifest is
// read, rather than as every server failing.
TEST_F(RunCommandTest, TrustedKeyThatDoesNotHoldTogetherExitsWithUsageCode) {
  Write("qorvale.toml", std::string(kStuckUpdateConfig) +
                            "trusted_keys = [\"0123456789abcdef:"
                            "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\"]\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app::Run(Options()), kExitBadConfig);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("qorvale.toml: update.trusted_keys: trusted key 1"));
  EXPECT_THAT(err, HasSubstr("the key id does not belong to this public key"));
}

TEST_F(RunCommandTest, LogFileIsWrittenWithTheRun) {
  Write("Lua/Main.lua", "Helper.Log('<b>bold</b> & more') Helper.LogWarning('careful')");
  RunOptions options = Options();
  options.frames = 2;
  options.logFile = true;
  ASSERT_EQ(app::Run(options), kExitOk);
  std::ifstream in(dir / "data" / "Log.html");
  const std::string html((std::istreambuf_iterator<char>(in)), {});
  EXPECT_THAT(html,
              HasSubstr("<div style=\"color:#0000FF\">&lt;b&gt;bold&lt;/b&gt; &amp; more</div>"));
  EXPECT_THAT(html, HasSubstr("<div style=\"color:#FF00FF\">careful</div>"));
  EXPECT_THAT(html, HasSubstr("</body></html>"));
}

// The real command in a child process: Ctrl-C shuts the shell down in order.
TEST_F(RunCommandTest, InterruptShutsDownInOrderAndExits130) {
  Write("Lua/Main.lua", "Helper.Log('ready')");
  const auto run =
      testing::InterruptOnceShown({"run", "--config", (dir / "qorvale.toml").string()}, "ready");
  ASSERT_TRUE(run.markerSeen) << run.output;
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), kExitInterrupted);
  EXPECT_THAT(run.output, HasSubstr("lua state dispose"));
}

TEST_F(RunCommandTest, ExitCodesTellAScriptErrorAndAStuckUpdateFromANormalRun) {
  const struct {
    const char* name;
    const char* config;
    const char* main;
    bool strictFlag;
    int code;
  } cases[] = {
      {"script errors without strict", kPlainConfig, kFailingUpdate, false, kExitOk},
      {"--strict", kPlainConfig, kFailingUpdate, true, kExitScriptFailed},
      {"[run] strict", "[run]\nstrict = true\n", kFailingUpdate, false, kExitScriptFailed},
      {"strict, error in Main_OnGameStart", kPlainConfig,
       "function Main_OnGameStart() error('start failed') end", true, kExitScriptFailed},
      {"strict, no error", kPlainConfig, "function Main_Update() end", true, kExitOk},
      {"bound before the game started", kStuckUpdateConfig, "", false, kExitNotStarted},
      {"bound before the game started, strict", kStuckUpdateConfig, "", true, kExitNotStarted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("qorvale.toml", c.config == kStuckUpdateConfig || c.config == kPlainConfig
                              ? std::string(c.config)
                              : std::string(kPlainConfig) + c.config);
    Write("Lua/Main.lua", c.main);
    RunOptions options = Options();
    options.frames = 10;
    options.strict = c.strictFlag;
    ::testing::internal::CaptureStderr();
    const int code = app::Run(options);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.code) << err;
    if (c.code == kExitNotStarted) {
      EXPECT_THAT(err, HasSubstr("qorvale: the game did not start within the bound"));
    }
  }
}

// A frame function that fails in every frame: Log.html gets the error with its traceback once,
// and the count of the frames it failed in again when the run ends.
TEST_F(RunCommandTest, ScriptErrorsReachTheLogFileOnceWithTheirCount) {
  Write("Lua/Main.lua", kFailingUpdate);
  RunOptions options = Options();
  options.frames = 5;
  options.logFile = true;
  ASSERT_EQ(app::Run(options), kExitOk);
  std::ifstream in(dir / "data" / "Log.html");
  const std::string html((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(Occurrences(html, "<div style=\"color:#FF0000\">script error: "), 1u) << html;
  EXPECT_THAT(html, HasSubstr("Main.lua:1: update failed\nstack traceback:"));
  EXPECT_TRUE(std::regex_search(html, std::regex("<div style=\"color:#FF0000\">script error "
                                                 "repeated in [0-9]+ more frames, the last 5: "
                                                 "[^<]*update failed</div>")))
      << html;
}

// Whichever sinks are open, stderr shows each line once, with its time and level.
TEST_F(RunCommandTest, EachLogLineReachesStderrOnce) {
  const struct {
    const char* name;
    const char* config;
    bool logFile;
  } cases[] = {
      {"console sink by default", "", false},
      {"console sink switched off", "[log]\nconsole = false\n", false},
      {"log file instead", "", true},
  };
  Write("Lua/Main.lua", "Helper.LogWarning('hello there')");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("qorvale.toml", std::string(kPlainConfig) + c.config);
    RunOptions options = Options();
    options.frames = 2;
    options.logFile = c.logFile;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(app::Run(options), kExitOk);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(err, "hello there"), 1u) << err;
    EXPECT_TRUE(std::regex_search(
        err, std::regex("\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[warning\\] hello there\n")))
        << err;
  }
}

// The real command, its script looping for ever: the first interrupt stops the script, and
// the shell shuts down in order.
TEST_F(RunCommandTest, AnInterruptStopsALoopingScriptAndShutsDownInOrder) {
  const struct {
    const char* name;
    const char* main;
    int signal;
  } cases[] = {
      {"Main itself", "Helper.Log('ready') while true do end", SIGINT},
      {"Main_OnGameStart", "function Main_OnGameStart() Helper.Log('ready') while true do end end",
       SIGINT},
      {"Main_Update", "function Main_Update() Helper.Log('ready') while true do end end", SIGTERM},
      {"a loop that swallows errors",
       "function Main_Update() Helper.Log('ready') while true do pcall(function() while true do "
       "end end) end end",
       SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("Lua/Main.lua", c.main);
    const auto run = SignalWhenShown("ready", {c.signal});
    ASSERT_TRUE(run.markerSeen) << run.output;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), kExitInterrupted) << run.output;
    EXPECT_THAT(run.output, HasSubstr("[warning] script interrupted: "));
    EXPECT_THAT(run.output, HasSubstr("lua state dispose"));
  }
}

// Blocked outside the script (opening a pipe that nobody writes), the shell cannot stop in
// order; a second interrupt ends it at once.
TEST_F(RunCommandTest, ASecondInterruptEndsTheProcessAtOnce) {
  const auto fifo = dir / "never-written";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Write("Lua/Main.lua",
        "function Main_OnGameStart() Helper.Log('ready') io.open([[" + fifo.string() + "]]) end");
  const auto run = SignalWhenShown("ready", {SIGINT, SIGTERM});
  ASSERT_TRUE(run.markerSeen) << run.output;
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), kExitInterrupted);
  EXPECT_THAT(run.output, HasSubstr("qorvale: interrupted again; ending at once"));
  EXPECT_THAT(run.output, Not(HasSubstr("lua state dispose")));
}

}  // namespace
}  // namespace qorvale::app
