/*
 * Checks the manifest writer, which takes snapshots of a file through Submit and writes them in
 * the background. A snapshot still waiting is replaced by a newer one, and Wait or the end of the
 * writer returns once the newest is written. The first test swaps the file access for GatedWrites,
 * which keeps a write open until released; the others use real files in a temporary folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "update/ManifestWriter.h"

namespace qorvale::update {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Records what it is asked to write, in order; while held, a write waits for the release.
class GatedWrites {
 public:
  ManifestWriter::WriteFile Writer() {
    return [this](const std::filesystem::path&, std::span<const std::uint8_t> bytes) {
      std::unique_lock lock(lock_);
      // Recorded before the wait, so that WaitForWrites can see a write that is still held.
      written_.emplace_back(bytes.begin(), bytes.end());
      changed_.notify_all();
      // The wait gives up lock_, which lets the test thread look at the list and release. held_
      // never becomes true again, so later writes pass straight through.
      changed_.wait(lock, [&] { return !held_; });
      return std::optional<platform::FileFailure>();
    };
  }
  void WaitForWrites(std::size_t count) {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return written_.size() >= count; });
  }
  void Release() {
    std::lock_guard lock(lock_);
    held_ = false;
    changed_.notify_all();
  }
  std::vector<std::string> Written() {
    std::lock_guard lock(lock_);
    return written_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = true;
  std::vector<std::string> written_;
};

TEST(ManifestWriterTest, ASnapshotWaitingForTheWriterIsReplacedByANewerOneAndNeverLandsAfterIt) {
  GatedWrites writes;
  std::vector<std::string> log;
  ManifestWriter writer([&](const std::string& line) { log.push_back(line); }, writes.Writer());
  writer.Submit("version.xml", "1");
  // Makes sure that "1" is already being written. If it were still waiting, "2" and then "3" would
  // replace it and only "3" would be recorded.
  writes.WaitForWrites(1);
  writer.Submit("version.xml", "2");
  writer.Submit("version.xml", "3");
  writes.Release();
  writer.Wait();
  EXPECT_THAT(writes.Written(), ElementsAre("1", "3"));
  writer.Submit("version.xml", "4");
  writer.Wait();
  EXPECT_THAT(writes.Written(), ElementsAre("1", "3", "4"));
  EXPECT_THAT(log, IsEmpty());
}

TEST(ManifestWriterTest, TheFileHoldsTheNewestSnapshotOnceWaitOrTheWriterEndReturns) {
  testing::TempDir dir;
  const auto file = dir / "version.xml";
  {
    ManifestWriter writer([](const std::string& line) { ADD_FAILURE() << line; });
    for (int i = 0; i < 200; ++i) {
      writer.Submit(file, "snapshot " + std::to_string(i));
    }
    writer.Wait();
    EXPECT_EQ(ReadFile(file), "snapshot 199");
    // No Wait follows, so it is the writer's destructor at the end of the block that has to get
    // this onto disk.
    writer.Submit(file, "last");
  }
  EXPECT_EQ(ReadFile(file), "last");
  EXPECT_FALSE(std::filesystem::exists(dir / "version.xml.tmp"));
}

TEST(ManifestWriterTest, AFailedWriteIsLoggedOnTheOwnersThreadAndTheNextOneStillLands) {
  testing::TempDir dir;
  std::vector<std::string> log;
  ManifestWriter writer([&](const std::string& line) { log.push_back(line); });
  // The folder "missing" is never created, so this write fails.
  writer.Submit(dir / "missing" / "version.xml", "lost");
  writer.Wait();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_THAT(log[0], HasSubstr("missing"));
  writer.Submit(dir / "version.xml", "kept");
  writer.Wait();
  EXPECT_EQ(ReadFile(dir / "version.xml"), "kept");
  // Still one line: the write that succeeded logged nothing.
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace qorvale::update
