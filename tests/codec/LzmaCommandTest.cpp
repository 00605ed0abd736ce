/*
 * Runs the LZMA compress and decompress commands on files in a temporary directory and checks
 * their exit codes, their output and what they write to the error stream.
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

constexpr std::uint64_t kMemoryLimit = 512u << 20;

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
  // Both commands share this stream, so a word from either one fails the test.
  EXPECT_EQ(err_.str(), "");
}

TEST_F(LzmaCommandTest, FailuresExitNonZeroWithOneLineNamingFileAndReason) {
  EXPECT_EQ(RunLzmaCompress(dir_ / "missing", dir_ / "out.zip", err_), 1);
  EXPECT_THAT(err_.str(), HasSubstr("qorvale lzma compress: "));
  EXPECT_THAT(err_.str(), HasSubstr((dir_ / "missing").string()));
  EXPECT_THAT(err_.str(), HasSubstr("No such file or directory"));

  // Emptied so that the newline count below covers the decompress message alone.
  err_.str("");
  // A 13-byte header that declares 9 decoded bytes, then a single stream byte: the header is
  // complete, and the stream runs out before the output is.
  qorvale::testing::WriteBytes(dir_ / "bad.zip", {0x5D, 0, 0, 0x40, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(RunLzmaDecompress(dir_ / "bad.zip", dir_ / "out", kMemoryLimit, err_), 1);
  const std::string message = err_.str();
  EXPECT_THAT(message, HasSubstr("qorvale lzma decompress: "));
  EXPECT_THAT(message, HasSubstr("truncated archive"));
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
}

}  // namespace
}  // namespace qorvale::app
