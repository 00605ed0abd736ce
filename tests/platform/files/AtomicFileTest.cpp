/*
 * Checks that a file is replaced as a whole or not at all. WriteFileAtomically writes to a
 * temporary name beside the target and then renames it, while CommitFile does the last part for a
 * file that is already written. The tests make the steps fail one at a time with real file system
 * conditions, then look at the reported step, the target's old content and any temporary left
 * behind. A recorder checks that the successful replacements were also durable.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/files/AtomicFile.h"
#include "support/FileSyncRecorder.h"
#include "support/TempDir.h"

namespace qorvale::platform {
namespace {

namespace fs = std::filesystem;
using Step = FileFailure::Step;

// A view without a copy, so the text must outlive the call; the string literals used here do.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void Put(const fs::path& file, std::string_view text) {
  // The stream is a temporary, so the file is flushed and closed by the end of this statement.
  std::ofstream(file, std::ios::binary) << text;
}

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files may grow to `bytes` while it lives; a write beyond fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ ends the process; when it is ignored, the oversized write returns an
    // error that the code under test can report.
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the soft
    // one again without privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    // The limit goes back before the signal handler, so the low limit is not in force while the
    // default action could end the process.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

class AtomicFileTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Built from dir, which therefore has to be declared first.
  fs::path target = dir / "version.xml";
};

TEST_F(AtomicFileTest, ReplacesTheFileDurablyAndLeavesNoTemporary) {
  Put(target, "old");
  testing::FileSyncRecorder recorder;
  EXPECT_EQ(WriteFileAtomically(target, Bytes("new content")), std::nullopt);
  EXPECT_EQ(Read(target), "new content");
  EXPECT_FALSE(fs::exists(dir / "version.xml.tmp"));
  EXPECT_TRUE(recorder.ReplacedDurably(target)) << recorder.Describe();

  // The third argument replaces the suffix ".tmp" of the temporary name. Empty content must still
  // create a file.
  EXPECT_EQ(WriteFileAtomically(dir / "fresh", Bytes(""), ".download"), std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(dir / "fresh"));
  EXPECT_FALSE(fs::exists(dir / "fresh.download"));
}

TEST_F(AtomicFileTest, CommitsAStreamedFileDurably) {
  Put(target, "old");
  const fs::path written = dir / "version.xml.download";
  Put(written, "streamed");
  testing::FileSyncRecorder recorder;
  EXPECT_EQ(CommitFile(written, target), std::nullopt);
  EXPECT_EQ(Read(target), "streamed");
  EXPECT_FALSE(fs::exists(written));
  EXPECT_TRUE(recorder.ReplacedDurably(target)) << recorder.Describe();
}

TEST_F(AtomicFileTest, TheTargetKeepsItsOldContentWhenWritingFails) {
  const struct {
    const char* what;
    std::function<void(const fs::path& folder)> arrange;
    Step step;
    bool temporaryLeft;  // the temporary name was taken before the write
  } cases[] = {
      {"the device is full", [](const fs::path&) {}, Step::Write, false},
      {"the temporary name is a folder",
       [](const fs::path& folder) { fs::create_directory(folder / "version.xml.tmp"); },
       Step::Create, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put(target, "old");
    c.arrange(dir.path());
    std::optional<FileFailure> failure;
    {
      // Four bytes leave room for the start of the 25-byte text, so the write fails partway. The
      // limit holds for the whole process, and the inner block lifts it before the checks.
      const FileSizeLimit limit(c.step == Step::Write ? 4 : RLIM_INFINITY);
      failure = WriteFileAtomically(target, Bytes("much more than four bytes"));
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->step, c.step);
    EXPECT_EQ(failure->file, dir / "version.xml.tmp");
    EXPECT_NE(failure->error.value(), 0);
    EXPECT_EQ(Read(target), "old");
    EXPECT_EQ(fs::exists(dir / "version.xml.tmp"), c.temporaryLeft);
    // Clears the folder so the next case finds the name free; nothing happens if it does not
    // exist.
    fs::remove_all(dir / "version.xml.tmp");
  }
}

TEST_F(AtomicFileTest, AFailedRenameKeepsTheTargetAndNamesIt) {
  // A file cannot be renamed onto a folder, so everything up to the rename succeeds and that step
  // alone fails.
  fs::create_directories(target / "inside");
  const auto failure = WriteFileAtomically(target, Bytes("new"));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->step, Step::Replace);
  // Searching backwards from position 0 tests for a prefix, because the system's own error text
  // follows it.
  EXPECT_EQ(failure->Describe().rfind("cannot replace " + target.string() + ": ", 0), 0u)
      << failure->Describe();
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_FALSE(fs::exists(dir / "version.xml.tmp"));
}

TEST_F(AtomicFileTest, CommittingAMissingFileChangesNothing) {
  Put(target, "old");
  const auto failure = CommitFile(dir / "gone.download", target);
  ASSERT_TRUE(failure.has_value());
  // The missing source is noticed when it is to be flushed, before the target is touched.
  EXPECT_EQ(failure->step, Step::Flush);
  EXPECT_EQ(failure->error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(Read(target), "old");
}

TEST_F(AtomicFileTest, AMissingFolderFailsAtCreation) {
  // Missing folders are not created, and the message names the temporary file, since that is the
  // one being opened.
  const auto failure = WriteFileAtomically(dir / "no" / "such" / "file", Bytes("x"));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->step, Step::Create);
  EXPECT_EQ(failure->Describe(),
            "cannot create " + (dir / "no" / "such" / "file.tmp").string() + ": " +
                std::make_error_code(std::errc::no_such_file_or_directory).message());
}

}  // namespace
}  // namespace qorvale::platform
