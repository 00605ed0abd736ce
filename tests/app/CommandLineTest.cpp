// The qorvale command line as a user meets it: the real binary, its messages and exit codes.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "app/LzmaCommand.h"
#include "app/RunCommand.h"
#include "codec/CodecTestSupport.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace qorvale::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Ends the usage messages below, except the one about the missing display, where the command line
// itself is well formed.
constexpr const char* kMoreInformation = "Run with --help for more information.\n";
// Must match the binary's list word for word and in order, so a new command has to be added here
// too.
constexpr const char* kCommands =
    "Commands: run, demo, settings, new, lzma, gameserver, pack, keygen, bundle, api, sdk\n";

class CommandLineTest : public ::testing::Test {
 protected:
  // The members are already initialised when this body runs, so `config_` is a valid path inside
  // the temporary folder. The stream is a temporary and closes at the end of the statement, before
  // any child reads the file.
  CommandLineTest() {
    std::ofstream(config_) << "[folders]\npersistent = \"data\"\n[engine]\nfade_logo = false\n"
                              "[update]\nhot_update = false\n[net]\npacket_mask = 90\n";
  }

  // Puts the binary's path first, as the program name, so callers pass just what a user would type
  // after `qorvale`.
  testing::ChildRun Qorvale(std::vector<std::string> args) const {
    args.insert(args.begin(), QORVALE_BINARY);
    return testing::RunChild(args);
  }

  // Must stay above `config_`: members are initialised in the order of declaration, and the path
  // is built from this folder.
  testing::TempDir dir_;
  const std::string config_ = (dir_ / "qorvale.toml").string();
};

struct UsageCase {
  const char* name;
  std::vector<std::string> args;  // "CONFIG" stands for a configuration file
  std::string err;
};

// Uses `WithParamInterface` and not `TestWithParam`, because the latter would bring in a second
// `::testing::Test` base beside the one from `CommandLineTest`.
class UsageErrors : public CommandLineTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrors, SayWhatIsAllowed) {
  std::vector<std::string> args = GetParam().args;
  // The cases are built before any fixture exists and cannot know the temporary path, so it is
  // filled in here. Only an argument equal to `CONFIG` as a whole is replaced, not one that merely
  // contains it.
  std::replace(args.begin(), args.end(), std::string("CONFIG"), config_);
  const testing::ChildRun run = Qorvale(args);
  EXPECT_EQ(run.exitCode, kExitUsage);
  // Compares the whole text, so a stray extra line fails as surely as a missing one.
  EXPECT_EQ(run.err, GetParam().err);
  EXPECT_EQ(run.out, "");
}

// Several cases sit right at a limit. The largest frame count is 2^63 - 1, and
// 99999999999999999999 does not fit even an unsigned 64-bit number, yet must be echoed as typed. A
// limit of 17592186044416 MiB is 2^44, and times 2^20 bytes that makes 2^64, one more than 64 bits
// can hold. The display case relies on the child running without `DISPLAY`. The names become test
// names, so they must be unique and free of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    ::testing::Values(
        UsageCase{"NoFrames",
                  {"run", "--config", "CONFIG", "--frames", "0"},
                  std::string("--frames: must be at least 1 (got 0)\n") + kMoreInformation},
        UsageCase{"FramesInHex",
                  {"run", "--config", "CONFIG", "--frames", "0x10"},
                  std::string("--frames: '0x10' is not a whole number\n") + kMoreInformation},
        UsageCase{"FramesBeyondAnyCount",
                  {"run", "--config", "CONFIG", "--frames", "99999999999999999999"},
                  std::string("--frames: must be at most 9223372036854775807 (got "
                              "99999999999999999999)\n") +
                      kMoreInformation},
        UsageCase{"NegativeSeconds",
                  {"run", "--config", "CONFIG", "--seconds", "-1"},
                  std::string("--seconds: must be greater than 0 (got -1)\n") + kMoreInformation},
        UsageCase{"EndlessSeconds",
                  {"demo", "--work", "w", "--seconds", "inf"},
                  std::string("--seconds: 'inf' is not a number of seconds\n") + kMoreInformation},
        UsageCase{"NoJobs",
                  {"pack", "--jobs", "0"},
                  std::string("--jobs: must be at least 1 (got 0)\n") + kMoreInformation},
        UsageCase{"PortOutOfRange",
                  {"gameserver", "--config", "CONFIG", "--port", "70000"},
                  std::string("--port: must be at most 65535 (got 70000)\n") + kMoreInformation},
        UsageCase{"MemoryLimitWhoseBytesOverflow",
                  {"lzma", "decompress", "in", "out", "--memory-limit-mib", "17592186044416"},
                  std::string("--memory-limit-mib: must be at most 17592186044415, so that the "
                              "limit in bytes fits in 64 bits (got 17592186044416)\n") +
                      kMoreInformation},
        UsageCase{
            "NegativeMemoryLimit",
            {"lzma", "decompress", "in", "out", "--memory-limit-mib", "-1"},
            std::string("--memory-limit-mib: must be at least 1 (got -1)\n") + kMoreInformation},
        UsageCase{
            "UnknownCommand",
            {"frobnicate"},
            std::string("qorvale: unknown command 'frobnicate'\n") + kCommands + kMoreInformation},
        UsageCase{"NoCommand",
                  {},
                  std::string("qorvale: a command is required\n") + kCommands + kMoreInformation},
        UsageCase{
            "AnOptionInsteadOfACommand",
            {"--frames", "3"},
            std::string("qorvale: unknown option '--frames'\n") + kCommands + kMoreInformation},
        UsageCase{"UnknownLzmaCommand",
                  {"lzma", "frob", "in"},
                  std::string("qorvale lzma: unknown command 'frob'\nCommands: compress, "
                              "decompress\n") +
                      kMoreInformation},
        UsageCase{"NoBundleCommand",
                  {"bundle"},
                  std::string("qorvale bundle: a command is required\nCommands: ls, make\n") +
                      kMoreInformation},
        UsageCase{"ScreenshotWithoutFrame",
                  {"run", "--config", "CONFIG", "--screenshot", "shot.png"},
                  std::string("--screenshot: 'shot.png' is not FRAME:FILE\n") + kMoreInformation},
        UsageCase{"ScreenshotAtFrameZero",
                  {"run", "--config", "CONFIG", "--screenshot", "0:shot.png"},
                  std::string("--screenshot: '0' is not a frame number (1 or more)\n") +
                      kMoreInformation},
        UsageCase{"ScreenshotWithoutFile",
                  {"demo", "--work", "w", "--screenshot", "5:"},
                  std::string("--screenshot: '5:' names no file\n") + kMoreInformation},
        UsageCase{"ScreenshotsEveryNoSeconds",
                  {"run", "--config", "CONFIG", "--screenshot-every", "0:shots"},
                  std::string("--screenshot-every: '0' is not a number of seconds greater than "
                              "0\n") +
                      kMoreInformation},
        UsageCase{"ScreenshotsEveryWithoutFolder",
                  {"run", "--config", "CONFIG", "--screenshot-every", "1.5"},
                  std::string("--screenshot-every: '1.5' is not SECONDS:DIR\n") + kMoreInformation},
        UsageCase{"WindowWithoutDisplay",
                  {"run", "--config", "CONFIG", "--window"},
                  "qorvale: --window: no display to open a window on (DISPLAY is not set)\n"}),
    [](const ::testing::TestParamInfo<UsageCase>& p) { return p.param.name; });

TEST_F(CommandLineTest, ScreenshotsAreWrittenAtTheirFramesAndAMissedOneIsNamed) {
  const fs::path shots = dir_ / "shots";
  // Two screenshots ask for frame 1, to show that a repeated option for the same frame adds a file
  // and does not replace the earlier one. The test creates none of the target folders, so the
  // command has to.
  const testing::ChildRun run = Qorvale({"run", "--config", config_, "--frames", "5",
                                         "--screenshot", "1:" + (shots / "first.png").string(),
                                         "--screenshot", "1:" + (shots / "again.png").string(),
                                         "--screenshot", "5:" + (shots / "late.png").string(),
                                         "--screenshot-every", "60:" + (shots / "every").string()});
  // Without core bundles the launch fails on the first frame and the run ends there.
  EXPECT_EQ(run.exitCode, kExitScriptFailed) << run.err;
  EXPECT_TRUE(fs::exists(shots / "first.png"));
  EXPECT_TRUE(fs::exists(shots / "again.png"));
  EXPECT_FALSE(fs::exists(shots / "late.png"));
  // Every 60 s from the first frame: the first frame's only.
  EXPECT_TRUE(fs::exists(shots / "every" / "screen-0001.png"));
  EXPECT_FALSE(fs::exists(shots / "every" / "screen-0002.png"));
  // The screenshot for frame 5 could not be taken, and the user must learn which file is missing
  // and why.
  EXPECT_THAT(run.err, HasSubstr("qorvale: no screenshot " + (shots / "late.png").string() +
                                 ": the run ended before frame 5\n"));
}

TEST_F(CommandLineTest, TheLargestMemoryLimitIsTakenAsIs) {
  // Archive and original are made here, so the decompressed result can be compared with a known
  // input.
  testing::WriteBytes(dir_ / "plain", testing::MixedData(3000, 1));
  ASSERT_EQ(
      Qorvale({"lzma", "compress", (dir_ / "plain").string(), (dir_ / "a.zip").string()}).exitCode,
      kLzmaOk);
  // The highest value that is accepted: 17592186044415 × 1048576 is 18446744073708503040, which is
  // 2^64 - 2^20 and still fits. One MiB more is the overflow case among the usage errors.
  const testing::ChildRun run =
      Qorvale({"lzma", "decompress", (dir_ / "a.zip").string(), (dir_ / "out").string(),
               "--memory-limit-mib", "17592186044415"});
  EXPECT_EQ(run.exitCode, kLzmaOk) << run.err;
  // An exit code of success alone would not show that the limit left the output intact.
  EXPECT_EQ(testing::ReadBytes(dir_ / "out"), testing::ReadBytes(dir_ / "plain"));
}

TEST_F(CommandLineTest, AFileThatIsNoArchiveIsNamedSo) {
  // The text passes for a header at first: `h` is 104, a legal properties byte. After the 13 bytes
  // of an LZMA header (5 of properties, 8 of size) comes the `s` of `is`, which is 115, where the
  // compressed stream has to start with 0. Changing the text can change the byte in the expected
  // message.
  std::ofstream(dir_ / "notes.txt") << "hello, this is plain text\n";
  const testing::ChildRun run =
      Qorvale({"lzma", "decompress", (dir_ / "notes.txt").string(), (dir_ / "out").string()});
  EXPECT_EQ(run.exitCode, kLzmaFailed);
  EXPECT_THAT(run.err,
              HasSubstr("': not an LZMA archive (the stream starts with byte 115, not 0)\n"));
}

TEST_F(CommandLineTest, HelpSaysThatFramesCountTheLogoPhase) {
  // Help that was asked for is a success, so it goes to standard output with exit code 0, unlike
  // the usage errors.
  const testing::ChildRun run = Qorvale({"run", "--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_THAT(run.out, HasSubstr("logo phase"));
  EXPECT_THAT(run.out, HasSubstr("[engine] fade_logo = false"));
}

// `qorvale lzma` reading IN from a pipe that the test fills, so that the run is surely
// still going when it is signalled; its stderr goes to a file.
class PipedLzma {
 public:
  // The order matters: the pipe must exist before the command starts, and the test's end can be
  // opened only once the command is there to read.
  PipedLzma(const fs::path& dir, const std::string& command) : dir_(dir) {
    const fs::path fifo = dir / "in.fifo";
    mkfifo(fifo.c_str(), 0600);
    const std::string err = (dir / "err.txt").string();
    const std::vector<std::string> args = {QORVALE_BINARY, "lzma", command, fifo.string(),
                                           (dir / "out").string()};
    // Holds pointers into `args`, which must stay alive and unchanged until the spawn. The cast is
    // needed because `posix_spawn` takes `char*` elements, although it does not modify them.
    std::vector<char*> argv;
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    // The argument list has no length; the null pointer marks its end.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Applies to the child alone; the test's own stderr stays where it is. Unlike a pipe, a file
    // needs nobody to drain it, so the command cannot block on its messages.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    testing::ChildEnvironment environment;
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environment.envp()) != 0) {
      // After a failed spawn the value of `pid_` is unspecified. With -1, the signalling and
      // waiting methods leave it alone.
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The command may end before the test has written everything: a write then fails with
    // EPIPE instead of killing the test.
    previousPipeHandler_ = std::signal(SIGPIPE, SIG_IGN);
    OpenOnceRead(fifo);
  }
  // A copy would close the same descriptor and kill the same process a second time.
  PipedLzma(const PipedLzma&) = delete;
  PipedLzma& operator=(const PipedLzma&) = delete;
  // Cleans up even when an assertion leaves the test early. A child still running is killed and
  // reaped, so no process outlives the test to write into the temporary folder. After a successful
  // `Wait` the pid is -1 and this step is skipped.
  ~PipedLzma() {
    if (fifo_ >= 0) close(fifo_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::signal(SIGPIPE, previousPipeHandler_);
  }

  // Opens the pipe once the command has opened its end (a command that never does fails
  // the test's writes rather than hanging it).
  void OpenOnceRead(const fs::path& fifo) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fifo_ < 0 && std::chrono::steady_clock::now() < deadline) {
      // Opening a FIFO for writing without blocking fails until a reader has it open, which turns
      // an endless wait into a loop with a deadline. `O_CLOEXEC` keeps the write end out of
      // children started later; a copy held there would prevent the end of input from being seen.
      fifo_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fifo_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Drops `O_NONBLOCK` again, so that a write to a full pipe waits for the command to read and
    // does not fail with `EAGAIN`. `F_SETFL` does not touch the access mode, so 0 is enough.
    if (fifo_ >= 0) fcntl(fifo_, F_SETFL, 0);
  }

  // False once the command stopped reading.
  bool Write(const testing::Bytes& bytes) {
    // A write may take just part of the bytes; `done` marks where the next one continues.
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fifo_, bytes.data() + done, bytes.size() - done);
      if (n < 0) return errno == EINTR;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Whether the command's temporary output appears within 30 seconds.
  bool AwaitTemporaryOutput() const {
    // The steady clock is not moved by changes to the system time, so the wait cannot be cut short
    // or stretched.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!TemporaryOutputs().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // The temporary file lies in the same folder as `out` and is named `out.part-` plus a suffix.
  // The suffix is not known here, so the search goes by prefix.
  std::vector<std::string> TemporaryOutputs() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("out.part-")) names.push_back(name);
    }
    return names;
  }

  void Signal(int signal) const {
    if (pid_ > 0) kill(pid_, signal);  // never -1: that would signal every process
  }

  // Feeds filler until the command stops reading, then returns its exit code.
  int FeedUntilItEnds() {
    // At most 1024 blocks of 64 KiB, 64 MiB together, so a command that ignores the signal cannot
    // keep this loop going forever.
    const testing::Bytes filler(64u << 10, 0);
    for (int i = 0; i < 1024 && Write(filler); ++i) {
    }
    // Closing the write end gives a command that is still reading the end of its input; otherwise
    // `Wait` could block for good. The -1 set next keeps the destructor from closing the
    // descriptor again.
    close(fifo_);
    fifo_ = -1;
    return Wait();
  }

  // Returns -1 when there is no child, because the spawn failed or it was already reaped.
  // Forgetting the pid afterwards matters: the system may give the number to another process,
  // which must not be signalled.
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return testing::ExitCodeOf(status);
  }

  // Sends SIGINT every 10 ms (signals sent together count as one) until the command has
  // ended, for at most 30 seconds; returns its exit code, or -1 when it would not end.
  int InterruptUntilItEnds() {
    // 3000 rounds of 10 ms make up the 30 seconds.
    for (int round = 0; pid_ > 0 && round < 3000; ++round) {
      Signal(SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      int status = 0;
      // With `WNOHANG` the call returns 0 while the command is still running, and its pid once it
      // has ended and been reaped.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return testing::ExitCodeOf(status);
      }
    }
    return -1;
  }

  // Complete only after the command has ended, so call it after one of the waiting methods.
  std::string Err() const {
    std::ifstream in(dir_ / "err.txt");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  fs::path dir_;
  // -1 means that there is no child to signal or reap; `fifo_` uses the same value for a closed
  // pipe.
  pid_t pid_ = -1;
  int fifo_ = -1;
  void (*previousPipeHandler_)(int) = SIG_DFL;
};

struct InterruptCase {
  const char* name;
  const char* command;
  int signal;
};

class InterruptedLzma : public CommandLineTest,
                        public ::testing::WithParamInterface<InterruptCase> {};

// The first chunk of input is real, so the command is at work when the signal comes; what
// follows is filler that it must never get to decode.
TEST_P(InterruptedLzma, RemovesItsTemporaryOutputAndKeepsTheOld) {
  const InterruptCase& c = GetParam();
  testing::Bytes input = testing::MixedData(6u << 20, 5);
  if (c.command == std::string("decompress")) {
    // `decompress` needs a real archive, so the plain data is encoded first.
    input = testing::EncodeWith(input, 1u << 20, input.size(), false);
    // The resize below must cut the data. If the archive were shorter than 1 MiB, it would be
    // padded with zeros instead, and the whole archive would be in the pipe.
    ASSERT_GT(input.size(), 1u << 20) << "more than the command's first read";
  }
  input.resize(1u << 20);
  // An output from earlier, whose survival is checked at the end.
  testing::WriteBytes(dir_ / "out", {'o', 'l', 'd'});
  PipedLzma lzma(dir_.path(), c.command);
  // A pipe holds far less than 1 MiB by default, so by the time this returns the command has read
  // most of the input.
  ASSERT_TRUE(lzma.Write(input));
  // Signalling before the temporary file exists would leave nothing to remove, and the check for
  // leftovers would prove nothing.
  ASSERT_TRUE(lzma.AwaitTemporaryOutput());
  lzma.Signal(c.signal);
  // The command may be waiting in a read when the signal arrives; the filler lets that read return
  // so it can notice the interruption.
  EXPECT_EQ(lzma.FeedUntilItEnds(), kLzmaInterrupted) << lzma.Err();
  // The message must be the only one and must assure the user that the old output is untouched.
  EXPECT_EQ(lzma.Err(), std::string("qorvale lzma ") + c.command + ": interrupted; " +
                            (dir_ / "out").string() + " was left as it was\n");
  EXPECT_THAT(lzma.TemporaryOutputs(), ::testing::IsEmpty());
  // The old bytes must still be there, neither truncated nor replaced by a partial result.
  EXPECT_EQ(testing::ReadBytes(dir_ / "out"), (testing::Bytes{'o', 'l', 'd'}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptedLzma,
    ::testing::Values(InterruptCase{"DecompressOnCtrlC", "decompress", SIGINT},
                      InterruptCase{"DecompressOnSigterm", "decompress", SIGTERM},
                      InterruptCase{"CompressOnCtrlC", "compress", SIGINT}),
    [](const ::testing::TestParamInfo<InterruptCase>& p) { return p.param.name; });

// A run waiting on input that never comes cannot stop by itself: a second interrupt ends it.
TEST_F(CommandLineTest, ASecondInterruptEndsARunStuckInARead) {
  // Nothing is ever written, and the open write end means that no end of input arrives either, so
  // the command stays in its read.
  PipedLzma lzma(dir_.path(), "compress");
  // The temporary output appears before any input has been read, which makes it a usable sign that
  // the command has started its work.
  ASSERT_TRUE(lzma.AwaitTemporaryOutput());
  // Repeats the signal instead of sending exactly two, since two in quick succession may merge
  // into one. A command that does not end gives -1 here and is killed by the destructor.
  EXPECT_EQ(lzma.InterruptUntilItEnds(), kLzmaInterrupted);
}

}  // namespace
}  // namespace qorvale::app
