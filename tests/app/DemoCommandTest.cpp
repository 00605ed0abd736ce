/*
 * Runs the demo command on the sample game and checks its exit code and what it prints. Demo()
 * calls RunDemo in this process with stdout captured, while ChangedSample() copies the content
 * folder and swaps one line of the scenario script, so a chosen stage fails or never finishes. The
 * interrupt test starts the real binary as a child process instead, because the signal must not
 * hit the test process. Work folders lie below a TempDir, so a run leaves nothing for the next
 * test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "InterruptedRun.h"
#include "app/DemoCommand.h"
#include "app/RunCommand.h"
#include "support/TempDir.h"

namespace qorvale::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Reads bytes unchanged, which the PNG check needs. A file that cannot be opened gives an empty
// string, so a missing log or screenshot shows up as a failed match.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sample game with one line of its scenario replaced.
fs::path ChangedSample(const fs::path& folder, const std::string& line,
                       const std::string& replacement) {
  fs::copy(QORVALE_CONTENT_DIR, folder, fs::copy_options::recursive);
  const fs::path scenario = folder / "bundles/lua/Scenario.lua";
  std::string text = ReadFile(scenario);
  // A line the sample no longer holds is reported with its text; replace() then throws
  // std::out_of_range at npos, so no test goes on with an unchanged scenario.
  const std::size_t at = text.find(line);
  EXPECT_NE(at, std::string::npos) << line;
  text.replace(at, line.size(), replacement);
  // The temporary stream closes at the end of this statement, so the new text is on disk before a
  // demo reads it.
  std::ofstream(scenario, std::ios::trunc) << text;
  return folder;
}

struct DemoRun {
  int exitCode;
  std::string output;
};

// GetCapturedStdout also ends the capture, so it has to follow the run; one capture must be closed
// before the next can begin.
DemoRun Demo(const DemoOptions& options) {
  ::testing::internal::CaptureStdout();
  const int code = RunDemo(options);
  return {code, ::testing::internal::GetCapturedStdout()};
}

TEST(DemoCommandTest, TheSampleGamePlaysEveryStage) {
  testing::TempDir dir;
  DemoOptions options;
  options.content = QORVALE_CONTENT_DIR;
  options.work = dir.path() / "demo";
  const DemoRun run = Demo(options);
  ASSERT_EQ(run.exitCode, kDemoOk) << run.output;
  // Fragments of the expected output, cut off before the parts that vary, such as keys, times and
  // paths: "flew to 4.0,2.0,0.0 in " stops before the duration. They are searched for separately,
  // so their order is not checked.
  const char* lines[] = {
      "  sets      built-in set of generation 1: ",
      "server set of generation 2, signed by key ",
      "changed lua, notice.txt; new news.txt",
      "  update    fetched 9 files",
      "had lost news.txt)",
      "  bundles   scripts of generation 2;",
      "  login     the SDK answered the login: user demo-player",
      "  zone      server list over HTTP from update host 2 of 3 after failed Error",
      "  connect   connected to the game server",
      "  clock     server clock taken: ",
      "  messages  21 messages sent",
      "  ui        LoginPanel from its template, bound with FillLuaComps: \"Qorvale\" shown, "
      "slider at 75 %",
      "  click     the button \"Log in\" pressed and released at 640,320 through the pointer "
      "input; its "
      "listener ran once",
      "  model     Hero01 from its model bundle playing hero01_attack (0.75 s, state Attack); box "
      "1x2x1; the click sound, asked for with a 0.2 s delay, playing after ",
      "  effects   effect 1 followed the hero over ",
      "flew to 4.0,2.0,0.0 in ",
      "(AIModule.OnFollowEffectExplode with spark 1), was pooled and came back as effect 2",
      "  webimage  web image 8x8 fetched",
      "  ondemand  pack 2 downloaded on demand: 2 files",
      "  steps     the step-report collector received steps 1, 2, 3, 4, 5",
      "  screens   01-loading.png, 02-ui.png, 03-model.png, 04-effects.png in ",
      "qorvale demo: every stage did what it should; the whole log: ",
  };
  for (const char* line : lines) {
    EXPECT_THAT(run.output, HasSubstr(line));
  }
  EXPECT_THAT(run.output, Not(HasSubstr("FAILED")));
  const std::string log = ReadFile(*options.work / "data/Log.html");
  EXPECT_THAT(log, HasSubstr("运行lua：Main"));
  EXPECT_THAT(log, Not(HasSubstr("demo-credential"))) << "the SDK's login credential is masked";
  EXPECT_THAT(ReadFile(*options.work / "data/version.xml"), HasSubstr("name=\"extra/Story.txt\""));
  // The hex escape ends at 89 because P is no hex digit; these four bytes open a PNG file, so an
  // empty or missing capture fails.
  EXPECT_THAT(ReadFile(*options.work / "screens/02-ui.png"), ::testing::StartsWith("\x89PNG"));

  // The same options again, now with a filled work folder. Nine fetched files once more show that
  // the first run's downloads were not reused.
  const DemoRun again = Demo(options);
  EXPECT_EQ(again.exitCode, kDemoOk) << "an earlier demo's folder is emptied and used again\n"
                                     << again.output;
  EXPECT_THAT(again.output, HasSubstr("  update    fetched 9 files"));
}

// Each case breaks one stage and expects its failure line, its name in the closing message and no
// sign of what comes after. Adding 400 to x moves the press from 640 to 1040, off the button, so
// the listener runs 0 times. A refused capture takes no number: model becomes 02, where the full
// run has 03. As screens is the last stage, its `next` is the success sentence.
TEST(DemoCommandTest, AStageThatFailsIsNamedAndEndsTheDemoWithOne) {
  const struct {
    const char* line;
    const char* replacement;
    const char* failure;
    const char* stage;
    const char* next;
  } cases[] = {
      {"Demo.PressAt(x, y)", "Demo.PressAt(x + 400, y)",
       "  click     FAILED: the button's listener ran 0 times", "click", "  model"},
      {"hero.transform, \"root\")", "nil, nil)",
       "  effects   FAILED: the effect stayed at 0.00 while the hero walked to ", "effects",
       "  webimage"},
      // A capture's name is a file name in the screens folder, never a path out of it.
      {"Demo.Screenshot(\"ui\")", "Demo.Screenshot(\"../ui\")",
       "  screens   FAILED: 01-loading.png, 02-model.png, 03-effects.png; refused the request "
       "'../ui'",
       "screens", "every stage did what it should"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    testing::TempDir dir;
    DemoOptions options;
    options.content = ChangedSample(dir.path() / "content", c.line, c.replacement);
    options.work = dir.path() / "demo";
    const DemoRun run = Demo(options);
    EXPECT_EQ(run.exitCode, kDemoStageFailed) << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.failure));
    EXPECT_THAT(run.output, HasSubstr(std::string("qorvale demo: the stage '") + c.stage +
                                      "' did not do what it should"));
    EXPECT_THAT(run.output, Not(HasSubstr(c.next)));
  }
}

// The servers' threads run beside the shell; an interrupt must still reach the shell's loop
// and end the run in order, not kill the process through one of them.
TEST(DemoCommandTest, InterruptEndsTheRunInOrder) {
  // The replacement puts a stage first whose start function does nothing, so the run is still
  // waiting when the signal arrives after the servers line.
  testing::TempDir dir;
  const fs::path content = ChangedSample(dir.path() / "content", "return { Bundles(), Login(),",
                                         "return { { name = "
                                         "\"wait\", start = "
                                         "function() end, "
                                         "timeout = 600 }, ");
  const auto run = testing::InterruptOnceShown(
      {"demo", "--content", content.string(), "--work", (dir.path() / "demo").string()},
      "  servers ");
  ASSERT_TRUE(run.markerSeen) << run.output;
  // WEXITSTATUS means something only for a child that exited by itself, so death by a signal has
  // to be ruled out first.
  ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
  EXPECT_EQ(WEXITSTATUS(run.status), kDemoInterrupted);
  EXPECT_THAT(run.output, HasSubstr("qorvale demo: interrupted"));
}

TEST(DemoCommandTest, BadSampleOrWorkFolderIsAUsageError) {
  testing::TempDir dir;
  // Makes the temp folder a non-empty one that no demo wrote. The second case offers it as the
  // work folder, and the file must outlive the refusal.
  std::ofstream(dir.path() / "precious.txt") << "not the demo's";
  const struct {
    fs::path content;
    fs::path work;
    const char* message;
  } cases[] = {
      {dir.path() / "nothing here", dir.path() / "demo", "holds no sample game (pack.toml)"},
      {QORVALE_CONTENT_DIR, dir.path(), "holds files of something else; give an empty folder"},
  };
  for (const auto& c : cases) {
    DemoOptions options;
    options.content = c.content;
    options.work = c.work;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunDemo(options), kDemoUsage);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(c.message));
  }
  EXPECT_TRUE(fs::exists(dir.path() / "precious.txt"));
}

}  // namespace
}  // namespace qorvale::app
