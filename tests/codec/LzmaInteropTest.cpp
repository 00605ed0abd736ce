// Our archives against the reference tools, in both directions: xz (liblzma's .lzma writer and
// reader) and lzma_alone (the LZMA SDK's own tool).

#include <gtest/gtest.h>

#include "codec/CodecTestSupport.h"
#include "codec/LzmaArchive.h"
#include "support/TempDir.h"

namespace qorvale::codec {
namespace {

using testing::Bytes;
using testing::ReadBytes;
using testing::RunTool;
using testing::WriteBytes;

constexpr const char* kXz = "/usr/bin/xz";
constexpr const char* kLzmaAlone = "/usr/bin/lzma_alone";
constexpr std::uint64_t kMemoryLimit = 512u << 20;

struct Sample {
  const char* name;
  Bytes data;
};

// The empty sample covers an archive without content. The largest, 3u << 20 = 3,145,728 bytes,
// still fits in the 4 MiB dictionary that -d22 sets below.
std::vector<Sample> Samples() {
  return {{"empty", {}},
          {"few bytes", {'q', 'o', 'r', 'v', 'a', 'l', 'e', '\n'}},
          {"3 MiB mixed", testing::MixedData(3u << 20, 42)}};
}

class LzmaInteropTest : public ::testing::Test {
 protected:
  // The tools among `tools` that are not installed, for the skip message.
  static std::string Missing(std::initializer_list<const char*> tools) {
    // With both tools absent this becomes "/usr/bin/xz, /usr/bin/lzma_alone"; an empty result
    // means that the test can run.
    std::string missing;
    for (const char* tool : tools) {
      if (!testing::ToolExists(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
    }
    return missing;
  }

  // Declared before the paths, because their initialisers use it and members are initialised in
  // declaration order.
  qorvale::testing::TempDir dir_;
  std::filesystem::path plain_ = dir_ / "plain";
  std::filesystem::path archive_ = dir_ / "archive.zip";
  std::filesystem::path decoded_ = dir_ / "decoded";
};

TEST_F(LzmaInteropTest, ReferenceToolsDecodeOurArchives) {
  if (const std::string missing = Missing({kXz, kLzmaAlone}); !missing.empty()) {
    GTEST_SKIP() << missing << " not installed (scripts/install-deps.sh installs it)";
  }
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    WriteBytes(plain_, sample.data);
    CompressFile(plain_, archive_);

    // With -dc xz writes to standard output, which RunTool puts into decoded_; lzma_alone below
    // takes the output path as an argument.
    ASSERT_EQ(RunTool({kXz, "--format=lzma", "-dc", archive_.string()}, decoded_), 0);
    EXPECT_EQ(ReadBytes(decoded_), sample.data);
    // Without this, output left by xz could pass for the result of lzma_alone.
    std::filesystem::remove(decoded_);
    ASSERT_EQ(RunTool({kLzmaAlone, "d", archive_.string(), decoded_.string()}), 0);
    EXPECT_EQ(ReadBytes(decoded_), sample.data);
  }
}

TEST_F(LzmaInteropTest, WeDecodeLzmaAloneArchives) {
  if (const std::string missing = Missing({kLzmaAlone}); !missing.empty()) {
    GTEST_SKIP() << missing << " not installed (scripts/install-deps.sh installs it)";
  }
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    WriteBytes(plain_, sample.data);
    // Kept apart from archive_, which lzma_alone writes twice per sample, so that the two headers
    // can be compared.
    CompressFile(plain_, dir_ / "ours.zip");
    const Bytes ours = ReadBytes(dir_ / "ours.zip");

    ASSERT_EQ(RunTool({kLzmaAlone, "e", plain_.string(), archive_.string()}), 0);
    DecompressFile(archive_, decoded_, kMemoryLimit);
    EXPECT_EQ(ReadBytes(decoded_), sample.data) << "default settings";

    ASSERT_EQ(RunTool({kLzmaAlone, "e", plain_.string(), archive_.string(), "-d22", "-fb32"}), 0);
    const Bytes theirs = ReadBytes(archive_);
    ASSERT_GE(theirs.size(), 13u);
    // These 13 bytes are the properties, the dictionary size and the decoded size. Equal headers
    // mean that our encoder declares the same settings as -d22, a dictionary of 2^22 bytes; -fb32
    // tunes the match search and doesn't show in the header.
    EXPECT_EQ(Bytes(theirs.begin(), theirs.begin() + 13), Bytes(ours.begin(), ours.begin() + 13));
    DecompressBytes(theirs, decoded_, kMemoryLimit);
    EXPECT_EQ(ReadBytes(decoded_), sample.data) << "-d22 -fb32";
  }
}

TEST_F(LzmaInteropTest, WeDecodeXzArchives) {
  if (const std::string missing = Missing({kXz}); !missing.empty()) {
    GTEST_SKIP() << missing << " not installed (scripts/install-deps.sh installs it)";
  }
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    WriteBytes(plain_, sample.data);
    // liblzma's .lzma writer leaves the decoded size unknown and closes the stream with an end
    // marker, so here the decoder has to stop at the marker instead of at a declared size.
    ASSERT_EQ(RunTool({kXz, "--format=lzma", "-zc", plain_.string()}, archive_), 0);
    DecompressFile(archive_, decoded_, kMemoryLimit);
    EXPECT_EQ(ReadBytes(decoded_), sample.data);
  }
}

}  // namespace
}  // namespace qorvale::codec
