/*
 * Tests what the boot screen's status line and message box put on a terminal, at three levels. The
 * first compares the rendering functions' output with exact strings. The second runs the real
 * first scene, ticks the engine frame by frame and looks at the bytes a fake terminal has
 * recorded, clearing that record between steps so that an assertion sees just the bytes of its own
 * step. The last starts the real command on a pseudo-terminal and talks to it as a user would,
 * with Enter and an interrupt.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>

#include "app/RunCommand.h"
#include "app/TerminalScreen.h"
#include "boot/Bootstrap.h"
#include "boot/FirstScene.h"
#include "boot/ScreenFitting.h"
#include "script/Helper.h"
#include "support/ChildProcess.h"
#include "support/ShellFixture.h"
#include "support/TempDir.h"

namespace qorvale::app {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Return to the first column, then erase to the end of the line. Tests compare whole outputs with
// it, so any change to the bytes used for clearing shows up here.
constexpr const char* kClearLine = "\r\x1b[K";

// One status line and the exact bytes it must become. The initialiser of line gives the bar's
// rate, the tip and the bar's text; a rate of nullopt hides the bar, and an empty part leaves no
// separator behind.
struct RenderCase {
  const char* name;
  StatusLine line;
  ColorMode color;
  int columns;
  std::string expected;
};

class RenderStatusLineTest : public ::testing::TestWithParam<RenderCase> {};

// Compares for equality, not for a substring, so stray spaces, a missing colour reset or one
// character too many fail the case.
TEST_P(RenderStatusLineTest, Renders) {
  const RenderCase& c = GetParam();
  EXPECT_EQ(RenderStatusLine(c.line, c.color, c.columns), c.expected);
}

// The bar has 20 cells and rounds down: 0.25 gives 5 filled cells, and 0.999 gives 19 cells and
// 99%, so 100% appears only when the work is done. Shown parts are joined by two spaces. The width
// counts terminal columns, not bytes: Chinese characters take two, so 7 columns hold three of them
// (6 columns) and the fourth, which would end at 8, is dropped whole. Colour codes take no
// columns, and a colour still open at the cut or at the end of a part is closed there.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderStatusLineTest,
    ::testing::Values(
        RenderCase{"EmptyBar", {0.0f, "", ""}, ColorMode::None, 79, "[....................]   0%"},
        RenderCase{"HalfBar", {0.5f, "", ""}, ColorMode::None, 79, "[##########..........]  50%"},
        RenderCase{"FullBar", {1.0f, "", ""}, ColorMode::None, 79, "[####################] 100%"},
        RenderCase{"AlmostFullIsNotDone",
                   {0.999f, "", ""},
                   ColorMode::None,
                   79,
                   "[###################.]  99%"},
        RenderCase{"TipAndBarText",
                   {0.25f, "正在更新资源：25.0%", "1.50K/3.00M"},
                   ColorMode::None,
                   79,
                   "[#####...............]  25%  正在更新资源：25.0%  1.50K/3.00M"},
        RenderCase{"HiddenBarLeavesTheTip", {std::nullopt, "tip", ""}, ColorMode::None, 79, "tip"},
        RenderCase{"NothingShown", {std::nullopt, "", ""}, ColorMode::None, 79, ""},
        RenderCase{"ColourTagsOnATerminal",
                   {std::nullopt, "是否下载<color=#00FF00>(约1.00M)</color>？", ""},
                   ColorMode::TrueColor,
                   79,
                   "是否下载\x1b[38;2;0;255;0m(约1.00M)\x1b[39m？"},
        RenderCase{"ColourTagsOn256Colours",
                   {std::nullopt, "<color=#E71F19>不足</color>", ""},
                   ColorMode::Palette256,
                   79,
                   "\x1b[38;5;160m不足\x1b[39m"},
        RenderCase{"ColourTagsWithoutTerminal",
                   {std::nullopt, "是否下载<color=#00FF00>(约1.00M)</color>？", ""},
                   ColorMode::None,
                   79,
                   "是否下载(约1.00M)？"},
        RenderCase{"NamedColoursNestAndUnknownTagsStay",
                   {std::nullopt, "<color=red>a<color=#0000ffcc>b</color>c</color><u>", ""},
                   ColorMode::TrueColor,
                   79,
                   "\x1b[38;2;255;0;0ma\x1b[38;2;0;0;255mb\x1b[38;2;255;0;0mc\x1b[39m<u>"},
        RenderCase{"ShortColourTagWithoutItsEnd",
                   {0.0f, "正在解压资源，不消耗流量[00FF00](0.00%)", ""},
                   ColorMode::TrueColor,
                   79,
                   "[....................]   0%  正在解压资源，不消耗流量\x1b[38;2;0;255;0m(0.00%)"
                   "\x1b[39m"},
        RenderCase{"ShortColourTagWithoutTerminal",
                   {std::nullopt, "正在解压资源，不消耗流量[00FF00](0.00%)", ""},
                   ColorMode::None,
                   79,
                   "正在解压资源，不消耗流量(0.00%)"},
        RenderCase{"ShortColourTagsEndAndOtherBracketsStay",
                   {std::nullopt, "[FF0000cc]a[-]b[-][0000FF][12345][x]", ""},
                   ColorMode::TrueColor,
                   79,
                   "\x1b[38;2;255;0;0ma\x1b[39mb\x1b[38;2;0;0;255m[12345][x]\x1b[39m"},
        RenderCase{"AColourDoesNotReachTheNextPart",
                   {std::nullopt, "<color=#FF0000>red", "plain"},
                   ColorMode::TrueColor,
                   79,
                   "\x1b[38;2;255;0;0mred\x1b[39m  plain"},
        RenderCase{"WideTextCutBeforeACharacterThatWouldStraddle",
                   {std::nullopt, "正在加载场景", ""},
                   ColorMode::None,
                   7,
                   "正在加"},
        RenderCase{"CutInsideAColourClosesIt",
                   {std::nullopt, "<color=#FF0000>红色文字</color>", ""},
                   ColorMode::TrueColor,
                   5,
                   "\x1b[38;2;255;0;0m红色\x1b[39m"},
        RenderCase{"CutThroughTheBar", {0.5f, "tip", ""}, ColorMode::None, 10, "[#########"},
        RenderCase{"ControlCharactersCannotDriveTheTerminal",
                   {std::nullopt,
                    "a\nb\tc\x1b[2J\x07"
                    "d\xC2\x9B"
                    "e",
                    ""},
                   ColorMode::None,
                   79,
                   "a b c[2Jde"},
        RenderCase{"InvalidUtf8BecomesReplacement",
                   {std::nullopt, "a\xE4\xB8zb", ""},
                   ColorMode::None,
                   79,
                   "a\xEF\xBF\xBD\xEF\xBF\xBDzb"},
        RenderCase{"CombiningMarksTakeNoColumn",
                   {std::nullopt,
                    "e\xCC\x81"
                    "e\xCC\x81"
                    "x",
                    ""},
                   ColorMode::None,
                   2,
                   "e\xCC\x81"
                   "e\xCC\x81"}),
    [](const ::testing::TestParamInfo<RenderCase>& p) { return p.param.name; });

// A message box keeps its line break, whereas the status line cases above turn one into a space.
// The width of -1 leaves the text uncut.
TEST(RenderRichTextTest, MessageBoxTextKeepsItsLines) {
  EXPECT_EQ(RenderRichText(
                "<color=#E71F19>剩余存储空间不足1.00G！</color>\n请清理存储空间后，再进入游戏。",
                ColorMode::None, -1, true),
            "剩余存储空间不足1.00G！\n请清理存储空间后，再进入游戏。");
}

// The terminal: output recorded, width and typed Enters set by the test.
class FakeTerminal final : public TerminalIo {
 public:
  // Appends, so the record keeps the order of the writes; a test that wants one step's bytes
  // clears it first.
  void Write(std::string_view bytes) override { written += bytes; }
  int Columns() override { return columns; }
  // Hands over the pending Enters and sets them back to zero, so one typed Enter can be taken
  // once. The call is counted even when nothing is pending, which lets a test prove that the input
  // was never looked at.
  int TakeEnters() override {
    ++reads;
    return std::exchange(enters, 0);
  }
  bool EchoesInput() override { return echoes; }

  std::string written;
  int columns = 60;
  int enters = 0;
  int reads = 0;
  bool echoes = false;
};

// A function because the base fixture takes the configuration in its constructor, before the
// derived class has members to fill.
core::BuildConfiguration LoadingScreenConfig(bool fadeLogo) {
  core::BuildConfiguration build;
  build.config.fadeLogo = fadeLogo;
  return build;
}

// The real first scene with its loading screen shown on a fake terminal.
class LoadingScreenOnTerminal : public testing::ShellFixture {
 protected:
  // The scene has to be registered before it can be loaded, and the two pointers are looked up in
  // the loaded scene. No terminal exists yet: each test picks its options and calls Start before
  // it ticks.
  explicit LoadingScreenOnTerminal(bool fadeLogo) : ShellFixture(LoadingScreenConfig(fadeLogo)) {
    RegisterFirstScene(engine());
    engine().LoadScene(kFirstSceneName);
    fitting = engine().Find("LoadingScreen")->GetComponent<ScreenFitting>();
    bootstrap = Helper::mainLogicObj()->GetComponent<Bootstrap>();
  }

  // The screen is built on the terminal, so the terminal comes first. Calling this again would
  // replace the terminal under a living screen; the tests call it once.
  void Start(TerminalOptions options) {
    terminal = std::make_unique<Terminal>(io, options);
    screen = std::make_unique<TerminalScreen>(engine(), *terminal, fitting, bootstrap);
  }

  // The runtime goes after the terminal; its shutdown lines must not reach it.
  void TearDown() override {
    // Destroying the screen may still write to the terminal, to clear the line, so this happens
    // while the terminal exists.
    screen.reset();
    // The log line test installs an output that captures this fixture and uses its terminal. Those
    // members are destroyed before the base class's runtime, so an output left in place would be
    // called with a dead terminal.
    engine().console().SetOutput({});
  }

  void Ticks(int frames) {
    for (int i = 0; i < frames; ++i) {
      engine().Tick();
    }
  }

  // Counts matches that do not overlap by continuing behind each one. The text must not be empty,
  // since the search would then stay at the same place forever.
  std::size_t Count(const std::string& text) const {
    std::size_t n = 0;
    for (std::size_t at = io.written.find(text); at != std::string::npos;
         at = io.written.find(text, at + text.size())) {
      ++n;
    }
    return n;
  }

  // Matches whole lines including the type in front, such as "warning: ", not parts of them.
  std::size_t LogCount(const std::string& line) const {
    return static_cast<std::size_t>(std::count(console.begin(), console.end(), line));
  }

  ScreenFitting* fitting = nullptr;
  Bootstrap* bootstrap = nullptr;
  // Declared in the order io, terminal, screen, because members are destroyed in reverse and each
  // of these uses the one before it.
  FakeTerminal io;
  std::unique_ptr<Terminal> terminal;
  std::unique_ptr<TerminalScreen> screen;
};

// In the logo phase nothing of the loading screen but the message box is up and the boot
// object has not started, so the box is the only thing on the terminal.
class MessageBoxOnTerminal : public LoadingScreenOnTerminal {
 protected:
  MessageBoxOnTerminal() : LoadingScreenOnTerminal(true) {}
};

constexpr const char* kStorageMessage =
    "<color=#E71F19>剩余存储空间不足1.00G！</color>\n请清理存储空间后，再进入游戏。";
// What the terminal must show for the message above: the colour tags are gone, the inner line
// break is kept and a final one is added.
constexpr const char* kStorageText = "剩余存储空间不足1.00G！\n请清理存储空间后，再进入游戏。\n";
constexpr const char* kWaiting =
    "warning: message box is waiting for an answer; run with --assume-yes to accept";
constexpr const char* kAnswered = "log: message box answered by --assume-yes";

// An expectedSel of 0 stands for a box that has no answer yet and is still open; the test checks
// both from this one field. An empty expectedLog matches neither known line, so both must then be
// absent.
struct AnswerCase {
  const char* name;
  TerminalOptions options;
  std::int32_t nType;
  int entersAfterOpening;
  std::int32_t expectedSel;
  const char* expectedPrint;  // after the box's text
  const char* expectedLog;    // or none
};

class MessageBoxAnswer : public MessageBoxOnTerminal,
                         public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(MessageBoxAnswer, AnswersAsTheTerminalAllows) {
  const AnswerCase& c = GetParam();
  Start(c.options);
  fitting->ShowMsgBox(kStorageMessage, c.nType);
  // This frame brings the box to the terminal. The Enters are set after it because those typed
  // earlier do not count as an answer.
  Ticks(1);
  io.enters = c.entersAfterOpening;
  // More frames than an answer needs, so that a box printed or logged again on a later frame would
  // be noticed.
  Ticks(5);
  EXPECT_EQ(fitting->GetMsgBoxSel(), c.expectedSel);
  EXPECT_EQ(fitting->msgBoxObj->activeSelf(), c.expectedSel == 0) << "pressing hides the box";
  EXPECT_EQ(io.written, std::string(kStorageText) + c.expectedPrint) << "printed once";
  // Both lines are checked in each case: one must appear exactly once when expected, and the other
  // must not appear at all.
  for (const char* line : {kWaiting, kAnswered}) {
    EXPECT_EQ(LogCount(line), c.expectedLog == std::string_view(line) ? 1U : 0U) << line;
  }
  EXPECT_EQ(io.reads > 0, c.options.readsEnter) << "the input is read only on a terminal";
}

// The colour mode is None, so the expected strings hold no colour codes; cursor and erase codes
// can still occur.
constexpr TerminalOptions kTty{true, true, false, ColorMode::None};
constexpr TerminalOptions kAssumeYes{false, false, true, ColorMode::None};
// Relies on the defaults of the options: the tests below expect no input read, no escape code and
// no automatic answer with it.
constexpr TerminalOptions kNoTty{};

// In the no-terminal case an Enter is pending but is never taken, so the box stays open. A box of
// type 3 has no button here: its text is printed without a button line, and even the option to
// accept presses nothing and logs nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageBoxAnswer,
    ::testing::Values(
        AnswerCase{"EnterPressesTheButton", kTty, 1, 1, 1, "[ 确定 ] press Enter\n", ""},
        AnswerCase{"WithoutEnterTheBoxWaits", kTty, 2, 0, 0, "[ 确定 ] press Enter\n", ""},
        AnswerCase{"AssumeYesPressesAtOnce", kAssumeYes, 1, 0, 1, "[ 确定 ]\n", kAnswered},
        AnswerCase{"WithoutTerminalTheBoxStaysOpen", kNoTty, 1, 1, 0, "[ 确定 ]\n", kWaiting},
        AnswerCase{"ABoxWithoutItsButtonCannotBeAnswered", kAssumeYes, 3, 0, 0, "", ""}),
    [](const ::testing::TestParamInfo<AnswerCase>& p) { return p.param.name; });

TEST_F(MessageBoxOnTerminal, WaitingIsLoggedOncePerOpening) {
  Start(kNoTty);
  fitting->ShowMsgBox("first", 1);
  Ticks(10);
  // The first box is still up, so this message is discarded: it is neither printed nor counted as
  // a new opening.
  fitting->ShowMsgBox("dropped while the first is up", 1);
  Ticks(10);
  EXPECT_EQ(LogCount(kWaiting), 1U);
  fitting->HideMsgBox();
  // A frame with the box down separates the two openings, so the second one earns its own warning.
  Ticks(1);
  fitting->ShowMsgBox("second", 1);
  Ticks(3);
  EXPECT_EQ(LogCount(kWaiting), 2U);
  EXPECT_THAT(io.written, Not(HasSubstr("dropped")));
  EXPECT_THAT(io.written, Not(HasSubstr("\x1b"))) << "no escape codes without a terminal";
}

// Enters typed ahead must not confirm a message nobody has read. Both early ones are lost, and the
// one typed after the box was printed answers it.
TEST_F(MessageBoxOnTerminal, OnlyAnEnterTypedWhileTheBoxIsShownAnswersIt) {
  Start(kTty);
  io.enters = 1;  // before any box
  Ticks(1);
  fitting->ShowMsgBox("first", 1);
  io.enters = 1;  // typed before the box reached the terminal
  // Three frames rather than one show that the early Enter has been thrown away and does not take
  // effect late.
  Ticks(3);
  EXPECT_EQ(fitting->GetMsgBoxSel(), 0);
  io.enters = 1;
  Ticks(1);
  EXPECT_EQ(fitting->GetMsgBoxSel(), 1);
}

// The text is the same in each round, so a screen that recognised a new box by comparing messages
// would print it once instead of three times.
TEST_F(MessageBoxOnTerminal, ABoxShownAgainAfterItsAnswerIsPrintedAgain) {
  Start(kAssumeYes);
  for (int i = 0; i < 3; ++i) {
    fitting->ShowMsgBox("网络环境不佳，更新资源失败，请检查网络！", 1);
    Ticks(2);
    EXPECT_EQ(fitting->GetMsgBoxSel(), 1);
  }
  EXPECT_EQ(Count("网络环境不佳"), 3U);
  EXPECT_EQ(LogCount(kAnswered), 3U);
}

// Without the logo the loading screen is up from the first frame; the boot object starts
// but, without a main script, the game never does, so the screen stays.
class StatusLineOnTerminal : public LoadingScreenOnTerminal {
 protected:
  StatusLineOnTerminal() : LoadingScreenOnTerminal(false) {}
  static constexpr TerminalOptions kColourTty{true, true, false, ColorMode::TrueColor};
  // Enough frames at the fixture's 30 a second for the next redraw to be due.
  static constexpr int kFramesPerRedraw = 7;

  // Past the first frame, in which the boot object sets its own tip.
  void StartShown(TerminalOptions options) {
    Start(options);
    Ticks(2);
    // The status line goes away once loading is over, so the tests below mean nothing unless this
    // holds. A failed assertion here returns from this helper, not from the calling test.
    ASSERT_FALSE(bootstrap->loading_over);
  }
};

TEST_F(StatusLineOnTerminal, DrawsInPlaceWhenSomethingChangedAtMostFiveTimesASecond) {
  StartShown(kColourTty);
  fitting->SetTipsText("<color=#00FF00>正在加载</color>");
  Ticks(kFramesPerRedraw);
  const std::string first =
      "\r[....................]   0%  \x1b[38;2;0;255;0m正在加载\x1b[39m\x1b[K";
  EXPECT_THAT(io.written, EndsWith(first));

  io.written.clear();
  // 30 frames are one second, long enough for several redraws if the screen drew on time alone and
  // not on change.
  Ticks(30);
  EXPECT_EQ(io.written, "") << "nothing changed, nothing drawn";

  // Changes the rate on almost every frame for one second. A drawing that starts with the bar
  // begins with a return and a bracket, so counting that pair counts redraws. Five are expected,
  // and the bounds of 4 and 6 leave room for where the second starts relative to the last drawing.
  for (int frame = 0; frame < 30; ++frame) {
    fitting->SetBarRate(frame / 30.0);
    Ticks(1);
  }
  EXPECT_GE(Count("\r["), 4U);
  EXPECT_LE(Count("\r["), 6U) << "one second of changes every frame";

  // Hiding the bar must take its text along, even text set afterwards, so the tip alone remains.
  fitting->SetBarActive(false);
  fitting->SetBarText("hidden with its bar");
  Ticks(kFramesPerRedraw);
  EXPECT_THAT(io.written, EndsWith("\r\x1b[38;2;0;255;0m正在加载\x1b[39m\x1b[K"));
}

TEST_F(StatusLineOnTerminal, LogLinesGoAboveTheStatusLineAndEchoedEntersAreWiped) {
  StartShown(kTty);
  // Sends log lines through the terminal, which can wipe the status line, print the message and
  // draw the status line again below it. Written to the output directly, a message would run into
  // the half-finished line.
  engine().console().SetOutput(
      [this](platform::LogType type, const std::string& message, const std::string&) {
        terminal->Print(std::string(platform::LogTypeName(type)) + ": " + message + "\n");
      });
  fitting->SetTipsText("tip");
  Ticks(kFramesPerRedraw);
  ASSERT_THAT(io.written, EndsWith("tip\x1b[K"));
  io.written.clear();
  engine().console().Log("hello");
  // No frame is ticked in between: the status line is back as part of the print itself and does
  // not wait for the next redraw.
  EXPECT_EQ(io.written, std::string(kClearLine) + "log: hello\n[....................]   0%  tip");

  io.written.clear();
  io.echoes = true;
  // Two echoed Enters leave the cursor two lines further down. The screen moves up by 2, returns
  // to the first column, erases everything below and draws the line again, so the echo leaves no
  // gap.
  io.enters = 2;
  Ticks(1);
  EXPECT_EQ(io.written, "\x1b[2A\r\x1b[J[....................]   0%  tip");
}

TEST_F(StatusLineOnTerminal, TheLineIsCutToTheTerminalWidth) {
  StartShown(kTty);
  // The width changes after the start, so it has to be asked for again when drawing. Of 20 columns
  // 19 are used at most: nine wide characters fill 18, and a tenth would need 20.
  io.columns = 20;
  fitting->SetBarActive(false);
  fitting->SetTipsText("正在解压资源，不消耗流量");
  Ticks(kFramesPerRedraw);
  EXPECT_THAT(io.written, EndsWith("\r正在解压资源，不消\x1b[K")) << "19 columns, one left free";
}

TEST_F(StatusLineOnTerminal, WithoutTerminalNothingIsDrawn) {
  StartShown(kNoTty);
  fitting->SetTipsText("tip");
  // Almost three times the frames a redraw needs, so the silence is not just a drawing that is not
  // due yet.
  Ticks(20);
  EXPECT_THAT(io.written, Not(HasSubstr("tip")));
  EXPECT_THAT(io.written, Not(HasSubstr("\x1b")));
}

struct GoneCase {
  const char* name;
  // A plain function pointer is enough because the cases below use lambdas that capture nothing.
  void (*makeGone)(ScreenFitting& fitting, Bootstrap& bootstrap);
};

class StatusLineGone : public StatusLineOnTerminal,
                       public ::testing::WithParamInterface<GoneCase> {};

TEST_P(StatusLineGone, IsClearedOnce) {
  StartShown(kTty);
  fitting->SetTipsText("tip");
  Ticks(kFramesPerRedraw);
  ASSERT_THAT(io.written, EndsWith("tip\x1b[K"));
  io.written.clear();
  GetParam().makeGone(*fitting, *bootstrap);
  // Two frames are fewer than kFramesPerRedraw: clearing the line is expected promptly.
  Ticks(2);
  EXPECT_EQ(io.written, kClearLine);
  // Equality with a single clear after 20 more frames shows that the line is neither cleared again
  // nor redrawn.
  Ticks(20);
  EXPECT_EQ(io.written, kClearLine);
}

// Three separate ways to lose the screen: the game takes over, the object is switched off, or it
// is destroyed. The test must not use fitting after the last one, since its object is gone.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusLineGone,
    ::testing::Values(
        GoneCase{"GameStarted", [](ScreenFitting&, Bootstrap& b) { b.loading_over = true; }},
        GoneCase{"Hidden", [](ScreenFitting& s, Bootstrap&) { s.gameObject()->SetActive(false); }},
        GoneCase{"Destroyed",
                 [](ScreenFitting& s, Bootstrap&) { s.engine().Destroy(s.gameObject()); }}),
    [](const ::testing::TestParamInfo<GoneCase>& p) { return p.param.name; });

TEST_F(StatusLineOnTerminal, TheRunEndingClearsTheLine) {
  StartShown(kTty);
  fitting->SetTipsText("tip");
  Ticks(kFramesPerRedraw);
  ASSERT_THAT(io.written, EndsWith("tip\x1b[K"));
  io.written.clear();
  // Ends the screen as the end of a run does, without a frame in between. The reset in TearDown
  // then finds an empty pointer and does nothing.
  screen.reset();
  EXPECT_EQ(io.written, kClearLine);
}

// The real command on a pseudo-terminal: with every update server refusing, the hot
// update shows its network notice; Enter answers it, so it opens again after the next
// round of failures, and the status line is cleared when the run ends.
TEST(TerminalScreenPty, EnterAnswersTheNetworkNoticeOfTheRealCommand) {
  testing::TempDir dir;
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the command is started. Without the logo the loading screen is there from the start.
  std::ofstream(dir / "qorvale.toml")
      << "[folders]\npersistent = \"data\"\n[engine]\nfade_logo = false\n"
         "[update]\nhot_update = true\nservers = [\"127.0.0.1:1\"]\nstep_report = false\n";
  const std::string config = (dir / "qorvale.toml").string();
  // Built before the fork, so that the child has little left to do but execve. The list must end
  // with a null pointer, and config must outlive it because the list points into it.
  const char* argv[] = {QORVALE_BINARY, "run", "--config", config.c_str(),
                        "--seconds",    "60",  nullptr};
  // A terminal that draws the status line, whatever the caller's TERM.
  testing::ChildEnvironment environment("xterm-256color");
  int master = -1;
  winsize size{24, 100, 0, 0};
  // The child gets the other end of the pseudo-terminal as its standard input, output and error,
  // 100 columns wide; the parent reads and types through master.
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(child, 0);
  if (child == 0) {
    execve(QORVALE_BINARY, const_cast<char**>(argv), environment.envp());
    // Reached only if execve failed. Leaving with _exit keeps the child from running the test
    // program's own exit handlers a second time.
    _exit(127);
  }
  // A failed assertion must not leave the command running.
  struct Reaper {
    pid_t pid;
    // Kills and then waits, so that no zombie remains either. A pid of 0 disarms it after the
    // normal wait further down; a finished child's pid may already belong to another process.
    ~Reaper() {
      if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{child};
  std::string output;
  // Collects output until the condition holds, the time is up or the child is gone. Polling in
  // steps of 100 milliseconds lets the deadline be checked while the terminal is quiet. With a
  // condition that is always false it simply drains the output for the whole limit.
  const auto readUntil = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<char, 4096> buffer{};
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{master, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) {
        continue;
      }
      const ssize_t n = read(master, buffer.data(), buffer.size());
      if (n <= 0) {
        return;  // EIO once the child has gone
      }
      output.append(buffer.data(), static_cast<std::size_t>(n));
    }
  };
  // The line break is a return and a newline because the terminal driver converts newlines on
  // output.
  const std::string notice = "网络环境不佳，更新资源失败，请检查网络！\r\n[ 确定 ] press Enter";
  const auto notices = [&] {
    std::size_t n = 0;
    for (auto at = output.find(notice); at != std::string::npos; at = output.find(notice, at + 1)) {
      ++n;
    }
    return n;
  };
  constexpr auto kPatience = std::chrono::seconds(30);
  readUntil([&] { return notices() >= 1; }, kPatience);
  ASSERT_EQ(notices(), 1U) << output;
  // Unanswered, the notice stays up through the next rounds of failures (one a second).
  readUntil([] { return false; }, std::chrono::seconds(3));
  // Still one after three more seconds: repeated failures must not print the open notice again.
  ASSERT_EQ(notices(), 1U) << output;
  ASSERT_EQ(write(master, "\n", 1), 1);
  readUntil([&] { return notices() >= 2; }, kPatience);
  EXPECT_EQ(notices(), 2U) << output;
  // One Enter was echoed, so the cursor goes up by one line before everything below is erased.
  EXPECT_THAT(output, HasSubstr("\x1b[1A\r\x1b[J")) << "the echoed Enter is wiped";
  kill(child, SIGINT);
  // Keeps reading until the child closes its end. This catches its last output and keeps it from
  // blocking on a full terminal buffer while it shuts down.
  readUntil([] { return false; }, kPatience);
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  reaper.pid = 0;
  // The command has to handle the interrupt and exit by itself; being killed by the signal would
  // fail here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitInterrupted);

  // The tip after a failed round, as the status line shows it after the bar.
  const std::size_t lastStatus = output.rfind("%  加载服务器版本信息文件失败");
  ASSERT_NE(lastStatus, std::string::npos) << output;
  EXPECT_NE(output.find(kClearLine, lastStatus), std::string::npos)
      << "the status line is cleared at the end";
}

}  // namespace
}  // namespace qorvale::app
