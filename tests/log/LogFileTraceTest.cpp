/*
 * Checks the sink that writes Log.html in the persistent data directory from a thread of its own.
 * Records are queued by the logging calls and written later, so the tests either close the sink
 * first, which writes out what is queued and adds the footer, or poll the file until it holds the
 * expected text. Files are compared whole, from header to footer, so a lost, repeated or reordered
 * record fails the test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "log/LogCenter.h"
#include "log/LogFileTrace.h"
#include "log/LogFixture.h"

namespace qorvale {
namespace {

using platform::LogType;
using ::testing::IsEmpty;

constexpr const char* kHeader =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" "
    "/><title>Log</title></head><body>";
constexpr const char* kFooter = "</body></html>";

// One record as the file holds it. The text goes in unchanged, so callers pass it already escaped.
std::string Element(const char* color, const std::string& text) {
  return std::string("<div style=\"color:") + color + "\">" + text + "</div>";
}

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps line ends as they are on disk. A file that does not exist yet reads as an
  // empty string, so a polling caller can start before the writer has created it.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits for the writer thread to reach a state; gives up after a generous bound.
bool Eventually(const std::function<bool()>& reached) {
  // A steady clock keeps the bound right even if the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!reached()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class LogFileTraceTest : public testing::LogFixture {
 protected:
  std::filesystem::path logFile() const { return persistent() / "Log.html"; }
};

TEST_F(LogFileTraceTest, WritesColouredElementsForErrorsWarningsAndMessagesOnly) {
  LogCenter::Create();
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::File));
  LogCenter::LogError("e1");
  console().LogWarning("w1");
  LogCenter::Log("l1");
  // Assert and Exception records get no element, whether they come from the console or are pushed
  // directly, so the expected text goes straight from l1 to the multi-line message.
  console().Write(LogType::Assert, "assertion", "");
  console().LogException("exception", "at X");
  LogCenter::Push(LogType::Exception, "pushed exception", std::nullopt);
  console().Log("multi\nline");
  LogCenter::Close();
  EXPECT_EQ(ReadFile(logFile()), std::string(kHeader) + Element("#FF0000", "e1") +
                                     Element("#FF00FF", "w1") + Element("#0000FF", "l1") +
                                     Element("#0000FF", "multi\nline") + kFooter);
}

// Only &, < and > are replaced, and each character once: "&lt;" becomes "&amp;lt;" and so displays
// as it was logged. Quotes stay, and an empty message still gets its element.
TEST_F(LogFileTraceTest, MarkupInMessagesIsEscaped) {
  const struct {
    const char* msg;
    const char* written;
  } cases[] = {
      {"<color=#ff0000>tip</color>", "&lt;color=#ff0000&gt;tip&lt;/color&gt;"},
      {"a & b", "a &amp; b"},
      {"&lt;", "&amp;lt;"},
      {"x > y < z", "x &gt; y &lt; z"},
      {"\"quotes\" and 'ticks'", "\"quotes\" and 'ticks'"},
      {"", ""},
  };
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::File));
  std::string expected = kHeader;
  for (const auto& c : cases) {
    LogCenter::Log(c.msg);
    expected += Element("#0000FF", c.written);
  }
  LogCenter::Close();
  EXPECT_EQ(ReadFile(logFile()), expected + kFooter);
}

TEST_F(LogFileTraceTest, HeaderIsOnDiskWhileTheSinkRunsAndFooterOnlyAfterRelease) {
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::File));
  // The comparison is exact, so it also shows that no footer has been written while the sink is
  // open.
  EXPECT_TRUE(Eventually([&] { return ReadFile(logFile()) == kHeader; }));
  LogCenter::LogWarning("w");
  const std::string element = Element("#FF00FF", "w");
  EXPECT_TRUE(Eventually([&] { return ReadFile(logFile()) == kHeader + element; }));
  LogCenter::Close();
  EXPECT_EQ(ReadFile(logFile()), kHeader + element + kFooter);
}

TEST_F(LogFileTraceTest, ReleaseStillWritesABatchOfRecordsAcceptedBeforeIt) {
  for (int pushed : {1, 29, 30}) {
    SCOPED_TRACE(pushed);
    // Each round opens the sink again and so starts a new file, which is why the expected text
    // starts again from the header.
    ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::File));
    std::string expected = kHeader;
    for (int i = 0; i < pushed; ++i) {
      LogCenter::Log(std::to_string(i));
      expected += Element("#0000FF", std::to_string(i));
    }
    // Closing right after the last push leaves the writer little time, so some records may still
    // be queued and have to be written by the close.
    LogCenter::Close();
    EXPECT_EQ(ReadFile(logFile()), expected + kFooter);
  }
}

// Far more records than the writer takes in one pass, all accepted just before the close.
TEST_F(LogFileTraceTest, ABurstIsWrittenWholeAndOldestFirstByTheClose) {
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::File));
  std::string expected = kHeader;
  for (int i = 0; i < 500; ++i) {
    LogCenter::LogError(std::to_string(i));
    expected += Element("#FF0000", std::to_string(i));
  }
  LogCenter::Close();
  EXPECT_EQ(ReadFile(logFile()), expected + kFooter);
}

TEST_F(LogFileTraceTest, OpeningAgainStartsANewFile) {
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::File));
  LogCenter::Log("first run");
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::File));
  LogCenter::Log("second run");
  LogCenter::Close();
  // The first run's element is gone: the file is replaced, not appended to.
  EXPECT_EQ(ReadFile(logFile()), kHeader + Element("#0000FF", "second run") + kFooter);
}

TEST_F(LogFileTraceTest, GoingAwayWithItsRuntimeFinishesTheFile) {
  LogCenter::Create();
  ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::File));
  LogCenter::Log("last words");
  // Taken before the reset because logFile() reads the path from the runtime's configuration. The
  // directory belongs to the fixture and outlives the runtime.
  const std::filesystem::path file = logFile();
  runtime.reset();
  EXPECT_EQ(ReadFile(file), kHeader + Element("#0000FF", "last words") + kFooter);
}

TEST_F(LogFileTraceTest, DestroyedWithoutReleaseStopsItsThread) {
  {
    LogFileTrace trace;
    ASSERT_TRUE(trace.Init());
    trace.AddLog({3, "kept", std::nullopt});
  }
  EXPECT_EQ(ReadFile(logFile()), kHeader + Element("#0000FF", "kept") + kFooter);
}

TEST_F(LogFileTraceTest, AFileThatCannotBeWrittenStopsTheWriterAndLaterRecordsAreDropped) {
  // Two ways to fail: a directory in the file's place keeps it from being opened for writing,
  // while /dev/full can be opened but refuses the data with a "no space" error.
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> block;
  } cases[] = {
      {"cannot be created", [](const auto& file) { std::filesystem::create_directory(file); }},
      {"device full", [](const auto& file) { std::filesystem::create_symlink("/dev/full", file); }},
  };
  LogCenter::Create();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left. For the symlink this removes the link and not the device
    // behind it.
    std::filesystem::remove_all(logFile());
    c.block(logFile());
    printed.clear();
    ASSERT_TRUE(LogCenter::OpenTrace(LogTraceType::File));
    // A second sink beside the hub's own, held directly because the test needs its QueuedCount.
    // Both start successfully although the file cannot be written; the failure only shows in the
    // writer.
    LogFileTrace trace;
    ASSERT_TRUE(trace.Init());
    trace.AddLog({0, "queued early", std::nullopt});
    // Waits until the early record has left the queue. The records added after that must not pile
    // up, since nothing would take them out again.
    ASSERT_TRUE(Eventually([&] { return trace.QueuedCount() == 0; }));
    for (int i = 0; i < 100; ++i) {
      trace.AddLog({0, "dropped", std::nullopt});
      LogCenter::LogError("dropped");
    }
    EXPECT_EQ(trace.QueuedCount(), 0u);
    trace.Release();
    LogCenter::Close();
    // The failed writer reports nothing on the console.
    EXPECT_THAT(printed, IsEmpty());
  }
}

}  // namespace
}  // namespace qorvale
