/*
 * Tests the LZMA compress and decompress commands through their exit codes, the files they write
 * and the exact text they put on the error stream. The tests write input files into a temporary
 * folder, run a command and read the result back; archives to be decompressed come from the
 * compress command or are written by hand. The error stream gathers the messages of all calls in
 * one test, so a test that looks at a single message has to clear it first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "app/LzmaCommand.h"
#include "codec/CodecTestSupport.h"
#include "support/TempDir.h"

namespace qorvale::app {
namespace {

using qorvale::testing::Bytes;
using ::testing::HasSubstr;

// 512 shifted left by 20 is 536,870,912 bytes, that is 512 MiB, handed to each decompression as
// its limit.
constexpr std::uint64_t kMemoryLimit = 512u << 20;

// The framework builds a new fixture for each test, so the folder and the error stream start out
// empty.
class LzmaCommandTest : public ::testing::Test {
 protected:
  qorvale::testing::TempDir dir_;
  std::ostringstream err_;
};

TEST_F(LzmaCommandTest, CompressThenDecompressSucceedsQuietly) {
  const Bytes data = qorvale::testing::MixedData(50000, 9);
  qorvale::testing::WriteBytes(dir_ / "in", data);
  EXPECT_EQ(RunLzmaCompress(dir_ / "in", dir_ / "in.zip", err_), 0);
  EXPECT_EQ(RunLzmaDecompress(dir_ / "in.zip", dir_ / "out", kMemoryLimit, err_), 0);
  EXPECT_EQ(qorvale::testing::ReadBytes(dir_ / "out"), data);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(LzmaCommandTest, FailuresExitNonZeroWithOneLineNamingFileAndReason) {
  EXPECT_EQ(RunLzmaCompress(dir_ / "missing", dir_ / "out.zip", err_), 1);
  EXPECT_THAT(err_.str(), HasSubstr("qorvale lzma compress: "));
  EXPECT_THAT(err_.str(), HasSubstr((dir_ / "missing").string()));
  EXPECT_THAT(err_.str(), HasSubstr("No such file or directory"));

  // Drops the compress message, so the newline count below covers the decompress message alone.
  err_.str("");
  // These 14 bytes are one more than the 13 of a full header, so the failure is a truncated
  // archive and not a truncated header, and no output file may remain.
  qorvale::testing::WriteBytes(dir_ / "bad.zip", {0x5D, 0, 0, 0x40, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(RunLzmaDecompress(dir_ / "bad.zip", dir_ / "out", kMemoryLimit, err_), 1);
  const std::string message = err_.str();
  EXPECT_THAT(message, HasSubstr("qorvale lzma decompress: "));
  EXPECT_THAT(message, HasSubstr("truncated archive"));
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
}

TEST_F(LzmaCommandTest, AFileThatIsNoArchiveIsNamedSo) {
  // Six bytes including the newline, which is where the "6 of 13 bytes" in the message comes from.
  qorvale::testing::WriteBytes(dir_ / "notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
  EXPECT_EQ(RunLzmaDecompress(dir_ / "notes.txt", dir_ / "out", kMemoryLimit, err_), kLzmaFailed);
  EXPECT_EQ(err_.str(), "qorvale lzma decompress: cannot decompress '" +
                            (dir_ / "notes.txt").string() + "' into '" + (dir_ / "out").string() +
                            "': not an LZMA archive (truncated header: 6 of 13 bytes)\n");
}

TEST_F(LzmaCommandTest, BytesAfterTheStreamAreAWarning) {
  const Bytes data = qorvale::testing::MixedData(5000, 3);
  qorvale::testing::WriteBytes(dir_ / "in", data);
  ASSERT_EQ(RunLzmaCompress(dir_ / "in", dir_ / "in.zip", err_), kLzmaOk);
  Bytes archive = qorvale::testing::ReadBytes(dir_ / "in.zip");
  // The stream before these four bytes stays complete, so the data still comes out whole, the exit
  // code is success and the warning counts 4 bytes.
  archive.insert(archive.end(), {'j', 'u', 'n', 'k'});
  qorvale::testing::WriteBytes(dir_ / "in.zip", archive);
  EXPECT_EQ(RunLzmaDecompress(dir_ / "in.zip", dir_ / "out", kMemoryLimit, err_), kLzmaOk);
  EXPECT_EQ(qorvale::testing::ReadBytes(dir_ / "out"), data);
  EXPECT_EQ(err_.str(), "qorvale lzma decompress: warning: " + (dir_ / "in.zip").string() +
                            ": 4 bytes after the end of the LZMA stream ignored\n");
}

TEST_F(LzmaCommandTest, AStoppedRunLeavesTheOutputAsItWas) {
  qorvale::testing::WriteBytes(dir_ / "in", qorvale::testing::MixedData(5000, 4));
  ASSERT_EQ(RunLzmaCompress(dir_ / "in", dir_ / "in.zip", err_), kLzmaOk);
  qorvale::testing::WriteBytes(dir_ / "out", {'o', 'l', 'd'});
  std::stop_source stop;
  // Stop is requested before either command starts, so both see a stopped token from the outset
  // and the outcome does not depend on timing.
  stop.request_stop();
  EXPECT_EQ(RunLzmaCompress(dir_ / "in", dir_ / "out", err_, stop.get_token()), kLzmaInterrupted);
  EXPECT_EQ(RunLzmaDecompress(dir_ / "in.zip", dir_ / "out", kMemoryLimit, err_, stop.get_token()),
            kLzmaInterrupted);
  const std::string left = " was left as it was\n";
  EXPECT_EQ(err_.str(), "qorvale lzma compress: interrupted; " + (dir_ / "out").string() + left +
                            "qorvale lzma decompress: interrupted; " + (dir_ / "out").string() +
                            left);
  EXPECT_EQ(qorvale::testing::ReadBytes(dir_ / "out"), (Bytes{'o', 'l', 'd'}));
  // The distance from a directory iterator to the end iterator is the number of entries, so a
  // leftover temporary file would make it 4.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            3)
      << "in, in.zip and out, no temporary file";
}

}  // namespace
}  // namespace qorvale::app
