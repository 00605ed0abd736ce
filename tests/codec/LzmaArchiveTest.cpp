/*
 * Compresses and decodes LZMA archives through files and from memory, and checks the bytes, the
 * error texts and what is left on disk. Most decode tests feed the same archive to DecompressFile
 * and DecompressBytes, since the two must give equal results. The fixture's Compress leaves its
 * input and archive in the test folder, and some tests use those files again. Failure tests share
 * one rule: whether the cause is a bad archive, a limit, a stop request or a failed write, the
 * output path keeps its former state.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <regex>

#include "codec/CodecTestSupport.h"
#include "codec/LzmaArchive.h"
#include "support/FileSyncRecorder.h"
#include "support/TempDir.h"

namespace qorvale::codec {
namespace {

using testing::Bytes;
using ::testing::HasSubstr;
using testing::MixedData;
using testing::ReadBytes;
using testing::WriteBytes;

// 512 MiB is 536870912 bytes, the figure that the memory limit message is matched against below.
constexpr std::uint64_t kMemoryLimit = 512u << 20;

// Files in `dir` whose name marks an unfinished write.
std::vector<std::string> LeftoverTemps(const std::filesystem::path& dir) {
  // Returns the names and not just a flag, so a failed emptiness check prints which files were
  // left.
  std::vector<std::string> temps;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".part-") != std::string::npos) temps.push_back(name);
  }
  return temps;
}

class LzmaArchiveTest : public ::testing::Test {
 protected:
  Bytes Compress(const Bytes& data) {
    WriteBytes(dir_ / "plain", data);
    CompressFile(dir_ / "plain", dir_ / "archive");
    return ReadBytes(dir_ / "archive");
  }

  // Decodes `archive` with both the file and the in-memory decoder; both must agree.
  Bytes DecodeBoth(const Bytes& archive) {
    // Outputs go to fixed names that are replaced on each call, so a test can call this repeatedly
    // or put old content there first.
    WriteBytes(dir_ / "input.lzma", archive);
    DecompressFile(dir_ / "input.lzma", dir_ / "from-file", kMemoryLimit);
    DecompressBytes(archive, dir_ / "from-bytes", kMemoryLimit);
    const Bytes fromFile = ReadBytes(dir_ / "from-file");
    EXPECT_EQ(fromFile, ReadBytes(dir_ / "from-bytes"));
    return fromFile;
  }

  qorvale::testing::TempDir dir_;
};

TEST(LzmaHeaderTest, ParsesWhatItSerializes) {
  struct Case {
    LzmaHeader header;
    std::array<std::uint8_t, 13> bytes;
  };
  // The first byte packs the first three fields as (third * 5 + second) * 9 + first: 3, 0, 2 gives
  // 93 or 0x5D, 0, 4, 4 gives 216 and 1, 2, 0 gives 19. Four bytes of dictionary size and eight of
  // decoded size follow, lowest byte first; an unknown size is eight 0xFF bytes.
  const Case cases[] = {
      {{3, 0, 2, 4u << 20, 0x0102030405u},
       {0x5D, 0x00, 0x00, 0x40, 0x00, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00}},
      {{0, 4, 4, 0xFFFFFFFFu, std::nullopt},
       {216, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {{1, 2, 0, 12345, 0}, {19, 0x39, 0x30, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.header.Serialize(), c.bytes);
    const LzmaHeader parsed = LzmaHeader::Parse(c.bytes);
    // Serializing the parsed header again compares the packed fields and the dictionary in one
    // step. The size is also compared directly, because a size of 0 and no size at all must stay
    // distinct.
    EXPECT_EQ(parsed.Serialize(), c.bytes);
    EXPECT_EQ(parsed.decodedSize, c.header.decodedSize);
  }
}

class RoundTripTest : public LzmaArchiveTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RoundTripTest, WritesStandardHeaderAndRestoresInput) {
  const std::size_t size = GetParam();
  const Bytes data = MixedData(size, 7);
  const Bytes archive = Compress(data);
  // Guards the 13-byte slice taken below, which would run past the end of a shorter archive.
  ASSERT_GE(archive.size(), 13u);
  // A 4 MiB dictionary and then the size, lowest byte first: 65537 gives 1, 0, 1, 0. The upper
  // four bytes are fixed at 0 because the sizes tested all fit in 32 bits.
  const Bytes expectedHeader = {0x5D,
                                0x00,
                                0x00,
                                0x40,
                                0x00,
                                static_cast<std::uint8_t>(size),
                                static_cast<std::uint8_t>(size >> 8),
                                static_cast<std::uint8_t>(size >> 16),
                                static_cast<std::uint8_t>(size >> 24),
                                0,
                                0,
                                0,
                                0};
  EXPECT_EQ(Bytes(archive.begin(), archive.begin() + 13), expectedHeader);
  EXPECT_EQ(DecodeBoth(archive), data);
  EXPECT_THAT(LeftoverTemps(dir_.path()), ::testing::IsEmpty());
}

// Covers empty input, a few bytes, one byte more than 64 KiB, and 3 MiB, which is longer than a
// read chunk.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTripTest, ::testing::Values(0, 1, 5, 4096, 65537, 3u << 20));

TEST_F(LzmaArchiveTest, ReplacesExistingOutputCompletely) {
  const Bytes data = MixedData(1000, 1);
  // The old file is far longer than the new archive, so writing over its start without replacing
  // it would leave the old tail behind.
  WriteBytes(dir_ / "archive", Bytes(100000, 0xAA));
  const Bytes archive = Compress(data);
  EXPECT_LT(archive.size(), 100000u);

  const Bytes longer(50000, 0xBB);
  WriteBytes(dir_ / "from-file", longer);
  WriteBytes(dir_ / "from-bytes", longer);
  EXPECT_EQ(DecodeBoth(archive), data);
}

TEST_F(LzmaArchiveTest, OutputsAreOnTheDeviceOnceTheyHaveTheirNames) {
  const Bytes archive = Compress(MixedData(1000, 1));
  WriteBytes(dir_ / "input.lzma", archive);
  // Created after the input files are written, so that it watches only the three operations under
  // test.
  qorvale::testing::FileSyncRecorder recorder;
  CompressFile(dir_ / "plain", dir_ / "archive");
  DecompressFile(dir_ / "input.lzma", dir_ / "from-file", kMemoryLimit);
  DecompressBytes(archive, dir_ / "from-bytes", kMemoryLimit);
  for (const char* output : {"archive", "from-file", "from-bytes"}) {
    EXPECT_TRUE(recorder.ReplacedDurably(dir_ / output)) << output << "\n" << recorder.Describe();
  }
}

// Archives from writers other than ours, and what users feed to the decoder.
TEST_F(LzmaArchiveTest, DecodesArchivesOfOtherWriters) {
  const Bytes data = MixedData(200000, 3);
  const std::uint64_t size = data.size();
  Bytes trailing = testing::EncodeWith(data, 1u << 20, size, false);
  // Nonzero and zero bytes are mixed in the tail, so the decoder has to stop at the declared size
  // and not at some particular byte.
  trailing.insert(trailing.end(), {'j', 'u', 'n', 'k', 0, 0, 0, 0, 0xFF});
  Bytes oddDictionary = testing::EncodeWith(data, 300000, size, false);
  oddDictionary[1] = 0x41;  // 300001: neither 2^n nor 2^n + 2^(n-1)
  struct Case {
    const char* what;
    Bytes archive;
    Bytes expected;
  };
  // UINT64_MAX in the size field means that the size is unknown; such a stream can end only at its
  // end marker. With a known size the marker is optional, and both forms must decode alike.
  const Case cases[] = {
      {"unknown size with end marker", testing::EncodeWith(data, 1u << 20, UINT64_MAX, true), data},
      {"known size with end marker", testing::EncodeWith(data, 1u << 20, size, true), data},
      {"dictionary not a power of two", oddDictionary, data},
      {"trailing bytes after the stream", trailing, data},
      {"size 0 and no stream bytes", {0x5D, 0x00, 0x00, 0x40, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
      {"unknown size, empty content", testing::EncodeWith({}, 1u << 20, UINT64_MAX, true), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeBoth(c.archive), c.expected);
  }
}

// Bytes after the end of the stream are left out of the output and reported, by both decoders.
TEST_F(LzmaArchiveTest, ReportsBytesAfterTheStream) {
  const Bytes data = MixedData(5000, 8);
  // Takes the archive by value and returns the longer copy, so the caller's bytes stay as they
  // were.
  const auto withTail = [](Bytes archive, std::size_t size) {
    archive.resize(archive.size() + size, 0xEE);
    return archive;
  };
  struct Case {
    const char* what;
    Bytes archive;
    Bytes expected;
    std::uint64_t trailing;
  };
  const Case cases[] = {
      {"our own archive", Compress(data), data, 0},
      {"our own archive of nothing (its stream is the coder's flush)", Compress({}), {}, 0},
      {"a known size's end marker is part of the stream",
       testing::EncodeWith(data, 1u << 20, data.size(), true), data, 0},
      {"junk after a known-size stream", withTail(Compress(data), 9), data, 9},
      {"junk after an archive of nothing", withTail(Compress({}), 4), {}, 4},
      {"junk after an end marker",
       withTail(testing::EncodeWith(data, 1u << 20, UINT64_MAX, true), 5), data, 5},
      {"a tail longer than the read chunks", withTail(Compress(data), 3u << 20), data, 3u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(dir_ / "input.lzma", c.archive);
    // The return value is compared along with the output, so extra bytes may neither reach the
    // file nor go uncounted.
    EXPECT_EQ(DecompressFile(dir_ / "input.lzma", dir_ / "from-file", kMemoryLimit).trailingBytes,
              c.trailing);
    EXPECT_EQ(DecompressBytes(c.archive, dir_ / "from-bytes", kMemoryLimit).trailingBytes,
              c.trailing);
    EXPECT_EQ(ReadBytes(dir_ / "from-file"), c.expected);
    EXPECT_EQ(ReadBytes(dir_ / "from-bytes"), c.expected);
  }
  // Nothing trailing means no warning, and a single byte gets the singular wording.
  EXPECT_THAT(LzmaDecodeReport{}.Warnings(), ::testing::IsEmpty());
  EXPECT_THAT(LzmaDecodeReport{1}.Warnings(),
              ::testing::ElementsAre("1 byte after the end of the LZMA stream ignored"));
  EXPECT_THAT(LzmaDecodeReport{9}.Warnings(),
              ::testing::ElementsAre("9 bytes after the end of the LZMA stream ignored"));
}

TEST_F(LzmaArchiveTest, RefusesDictionaryAboveMemoryLimitBeforeDecoding) {
  Bytes archive = Compress(MixedData(1000, 2));
  // Bytes 1 to 4 are the dictionary size, so this claims 4294967295 bytes while the rest of the
  // archive stays valid.
  archive[1] = archive[2] = archive[3] = archive[4] = 0xFF;
  try {
    DecompressBytes(archive, dir_ / "out", kMemoryLimit);
    // Reached only if nothing was thrown; without it a decoder that accepted the archive would
    // pass unnoticed.
    FAIL() << "no error";
  } catch (const LzmaError& error) {
    EXPECT_THAT(error.reason(),
                ::testing::MatchesRegex("the decoder needs [0-9]+ bytes for a dictionary of "
                                        "4294967295 bytes, more than the memory limit of "
                                        "536870912 bytes"));
  }
  // The limit is a parameter: the standard 4 MiB dictionary does not fit into 1 MiB.
  EXPECT_THROW(DecompressBytes(Compress(MixedData(1000, 2)), dir_ / "out", 1u << 20), LzmaError);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
}

// The decoder needs its tables beside the dictionary, so a limit of just the dictionary's size
// is too small; the message gives the figure that was compared with the limit.
TEST_F(LzmaArchiveTest, MemoryLimitMessageNamesTheDecodersNeed) {
  const Bytes archive = Compress(MixedData(1000, 2));
  // Exactly the 4194304 bytes of the dictionary, so that only the additional tables push the need
  // over the limit.
  const std::uint64_t limit = LzmaHeader::kDefaultDictionarySize;
  try {
    DecompressBytes(archive, dir_ / "out", limit);
    FAIL() << "no error";
  } catch (const LzmaError& error) {
    std::smatch match;
    // The match results point into this string, so it has to be a named variable that lives until
    // the figure is read.
    const std::string reason = error.reason();
    ASSERT_TRUE(std::regex_match(
        reason, match,
        std::regex("the decoder needs ([0-9]+) bytes for a dictionary of 4194304 bytes, more "
                   "than the memory limit of 4194304 bytes")))
        << reason;
    EXPECT_GT(std::stoull(match[1].str()), limit);
  }
}

TEST_F(LzmaArchiveTest, ErrorsNameTheFilesAndTheReason) {
  try {
    DecompressFile(dir_ / "missing.zip", dir_ / "out", kMemoryLimit);
    FAIL() << "no error";
  } catch (const LzmaError& error) {
    // The full text names both paths, while the reason below holds the cause alone and can be
    // compared exactly.
    EXPECT_THAT(error.what(), HasSubstr((dir_ / "missing.zip").string()));
    EXPECT_THAT(error.what(), HasSubstr((dir_ / "out").string()));
    EXPECT_EQ(error.reason(), "cannot open input: No such file or directory");
  }
  try {
    // Both the input and the output folder are missing, so the expected text shows that the input
    // is opened first.
    CompressFile(dir_ / "missing", dir_ / "no-such-folder" / "out");
    FAIL() << "no error";
  } catch (const LzmaError& error) {
    EXPECT_THAT(error.reason(), HasSubstr("cannot open input"));
  }
  // With the input now present, the same missing folder shows up as an output error.
  WriteBytes(dir_ / "plain", {1, 2, 3});
  try {
    CompressFile(dir_ / "plain", dir_ / "no-such-folder" / "out");
    FAIL() << "no error";
  } catch (const LzmaError& error) {
    EXPECT_EQ(error.reason(), "cannot create output: No such file or directory");
  }
}

// A failed decode leaves the output path as it was and no temporary file.
TEST_F(LzmaArchiveTest, FailedDecodeKeepsPreviousOutput) {
  Bytes archive = Compress(MixedData(100000, 4));
  // The header still promises 100000 bytes, but half of the archive is gone, so decoding starts
  // normally and then runs out of input.
  archive.resize(archive.size() / 2);
  WriteBytes(dir_ / "input.lzma", archive);
  WriteBytes(dir_ / "out", {'o', 'l', 'd'});
  EXPECT_THROW(DecompressFile(dir_ / "input.lzma", dir_ / "out", kMemoryLimit), LzmaError);
  EXPECT_THROW(DecompressBytes(archive, dir_ / "out", kMemoryLimit), LzmaError);
  EXPECT_EQ(ReadBytes(dir_ / "out"), (Bytes{'o', 'l', 'd'}));
  EXPECT_THAT(LeftoverTemps(dir_.path()), ::testing::IsEmpty());
}

TEST_F(LzmaArchiveTest, StopRequestAbandonsEveryOperation) {
  const Bytes archive = Compress(MixedData(100000, 5));
  WriteBytes(dir_ / "input.lzma", archive);
  std::stop_source stop;
  // The stop is requested before any call, so the result does not depend on timing: each operation
  // has to notice the token before it completes.
  stop.request_stop();
  const std::stop_token token = stop.get_token();
  const std::filesystem::path out = dir_ / "out";
  EXPECT_THROW(DecompressBytes(archive, out, kMemoryLimit, token), LzmaCancelled);
  EXPECT_THROW(DecompressFile(dir_ / "input.lzma", out, kMemoryLimit, {}, token), LzmaCancelled);
  // Compresses the file that Compress left in the folder, so a missing input cannot be what ends
  // the call.
  EXPECT_THROW(CompressFile(dir_ / "plain", out, {}, token), LzmaCancelled);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_THAT(LeftoverTemps(dir_.path()), ::testing::IsEmpty());
}

// A write that fails half-way (here the file size limit, standing in for a full disk) is an
// error that removes the partial file. Runs in a child process, which the limit is set for.
TEST_F(LzmaArchiveTest, WriteFailureRemovesPartialOutput) {
  const Bytes archive = Compress(MixedData(1u << 20, 6));
  const auto decodeUnderLimit = [&] {
    // By default this signal kills the process when a file passes the limit. Once it is ignored,
    // the write fails with "File too large" instead, and the decoder can report it.
    std::signal(SIGXFSZ, SIG_IGN);
    // 256 KiB for both the soft and the hard limit, a quarter of the 1 MiB output, so the write
    // fails after part of the file is on disk.
    const rlimit limit{256u << 10, 256u << 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      DecompressBytes(archive, dir_ / "out", kMemoryLimit);
    } catch (const LzmaError& error) {
      const bool clean = error.reason() == "cannot write output: File too large" &&
                         !std::filesystem::exists(dir_ / "out") &&
                         LeftoverTemps(dir_.path()).empty();
      // Exit code 0 means the right error and nothing left behind, 2 a wrong text or a leftover
      // file, and 1 below that no error was thrown. Leaving this way runs no destructors or exit
      // handlers in the child.
      std::_Exit(clean ? 0 : 2);
    }
    std::_Exit(1);
  };
  // The lambda is called inside the macro so that it runs in the child; called before it, the
  // limit and the exit would hit the test program itself.
  EXPECT_EXIT(decodeUnderLimit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qorvale::codec
