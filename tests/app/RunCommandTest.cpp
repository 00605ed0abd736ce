#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>

#include "InterruptedRun.h"
#include "app/RunCommand.h"
#include "support/TempDir.h"

namespace qorvale::app {
namespace {

using ::testing::HasSubstr;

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
  void SetUp() override {
    Write("qorvale.toml",
          "[folders]\npersistent = \"data\"\n[engine]\nfade_logo = false\n[update]\nhot_update = "
          "false\n");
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

}  // namespace
}  // namespace qorvale::app
