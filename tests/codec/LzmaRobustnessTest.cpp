// Bad archives: each gives an LzmaError (or, for damage that still forms a valid stream, some
// output), never a crash, a hang or an allocation sized by the header, and leaves no file behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "codec/CodecTestSupport.h"
#include "codec/LzmaArchive.h"
#include "support/TempDir.h"

namespace qorvale::codec {
namespace {

using testing::Bytes;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::uint64_t kMemoryLimit = 512u << 20;

class LzmaRobustnessTest : public ::testing::Test {
 protected:
  // Runs once, before the first test. The archive is kept in memory and shared, so tests change
  // copies and leave *archive_ as it is.
  static void SetUpTestSuite() {
    qorvale::testing::TempDir dir;
    data_ = new Bytes(testing::MixedData(20000, 11));
    testing::WriteBytes(dir / "plain", *data_);
    CompressFile(dir / "plain", dir / "archive");
    archive_ = new Bytes(testing::ReadBytes(dir / "archive"));
  }
  static void TearDownTestSuite() {
    delete data_;
    delete archive_;
  }

  // The reason of the error that decoding `archive` gives; empty when it decodes.
  std::string DecodeError(const Bytes& archive) {
    try {
      // An exception of another type, such as std::bad_alloc, isn't caught here and fails the
      // test. On success the output stays at out_, and the caller has to remove it.
      DecompressBytes(archive, out_, kMemoryLimit);
      return {};
    } catch (const LzmaError& error) {
      EXPECT_FALSE(std::filesystem::exists(out_));
      return error.reason();
    }
  }

  // Counts whatever is in the directory, so a temporary file under another name is noticed too. A
  // test that puts its own input there can't use this.
  void ExpectNothingLeft() {
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              0);
  }

  // Stores the value in little-endian order: 20001 (0x4E21) at offset 5 with width 8 gives 0x21,
  // 0x4E and six zeros. The archive is taken by value, so the shared one stays intact, and it must
  // hold at least offset + width bytes.
  static Bytes WithHeaderField(Bytes archive, std::size_t offset, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
      archive[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return archive;
  }

  static inline Bytes* data_ = nullptr;
  static inline Bytes* archive_ = nullptr;
  qorvale::testing::TempDir dir_;
  std::filesystem::path out_ = dir_ / "out";
};

TEST_F(LzmaRobustnessTest, EveryCutPointIsAnError) {
  for (std::size_t cut = 0; cut < archive_->size(); ++cut) {
    const Bytes prefix(archive_->begin(), archive_->begin() + static_cast<std::ptrdiff_t>(cut));
    const std::string error = DecodeError(prefix);
    // With a 13-byte header, cut 0 is an empty file, cuts 1 to 12 leave part of a header, and cut
    // 13 leaves a whole header without a stream. The last cut drops a single byte and must still
    // be noticed.
    if (cut < LzmaHeader::kSize) {
      EXPECT_THAT(error, cut == 0 ? StartsWith("not an LZMA archive (empty file)")
                                  : StartsWith("not an LZMA archive (truncated header"))
          << "cut " << cut;
    } else {
      EXPECT_THAT(error, StartsWith("truncated archive")) << "cut " << cut;
    }
  }
  ExpectNothingLeft();
}

TEST_F(LzmaRobustnessTest, FileDecoderReportsCutsToo) {
  // Both sides of the header's end, the middle of the archive and one byte short of its end.
  const std::size_t cuts[] = {0, 12, 13, 14, archive_->size() / 2, archive_->size() - 1};
  for (const std::size_t cut : cuts) {
    testing::WriteBytes(dir_ / "cut", Bytes(archive_->begin(),
                                            archive_->begin() + static_cast<std::ptrdiff_t>(cut)));
    EXPECT_THROW(DecompressFile(dir_ / "cut", out_, kMemoryLimit), LzmaError) << "cut " << cut;
    EXPECT_FALSE(std::filesystem::exists(out_));
  }
}

TEST_F(LzmaRobustnessTest, BadHeadersAreErrors) {
  const std::uint64_t size = data_->size();
  // Byte 13, the first of the stream, is here the 's' of "is", 115. The first byte, 'h' = 104 = (2
  // * 5 + 1) * 9 + 5, would read as lc=5 lp=1 and be reported as unsupported if the properties
  // were checked first.
  static constexpr char kText[] = "hello, this is plain text\n";
  static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00,
                                          0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00};
  // The reason is compared as a prefix, so an entry can stop before the part that varies, such as
  // the memory needed.
  struct Case {
    const char* what;
    Bytes archive;
    const char* reason;
  };
  // The properties byte holds (pb * 5 + lp) * 9 + lc, at most (4 * 5 + 4) * 9 + 8 = 224, so 225 is
  // the first value out of range. The third case writes 13, which unpacks to lc=4 lp=1 pb=0: in
  // range, but with a sum of 5.
  const Case cases[] = {
      {"properties byte out of range", WithHeaderField(*archive_, 0, 225, 1),
       "not an LZMA archive"},
      {"properties byte 0xFF", WithHeaderField(*archive_, 0, 0xFF, 1), "not an LZMA archive"},
      {"lc + lp above 4", WithHeaderField(*archive_, 0, (0 * 5 + 1) * 9 + 4, 1),
       "unsupported properties lc=4 lp=1"},
      {"dictionary 2^32-1", WithHeaderField(*archive_, 1, 0xFFFFFFFFu, 4), "the decoder needs "},
      // A zero dictionary is read as the 4 KiB minimum, too small for this stream's matches.
      {"dictionary 0", WithHeaderField(*archive_, 1, 0, 4), "corrupt data"},
      {"size 2^62", WithHeaderField(*archive_, 5, 1ull << 62, 8), "truncated archive"},
      {"size 2^63", WithHeaderField(*archive_, 5, 1ull << 63, 8),
       "not an LZMA archive (invalid decoded size"},
      {"size one more than the stream holds", WithHeaderField(*archive_, 5, size + 1, 8),
       "truncated archive"},
      {"size one less than the stream holds", WithHeaderField(*archive_, 5, size - 1, 8),
       "corrupt data"},
      {"size 0 with no stream is fine, but unknown size needs a stream",
       WithHeaderField(Bytes(archive_->begin(), archive_->begin() + 13), 5, UINT64_MAX, 8),
       "truncated archive"},
      {"empty file", {}, "not an LZMA archive (empty file)"},
      {"12-byte file", Bytes(archive_->begin(), archive_->begin() + 12),
       "not an LZMA archive (truncated header: 12 of 13 bytes)"},
      // The range coder writes 0 first; checked before the properties and the dictionary, so
      // that a file of another kind is named as such.
      {"stream not starting with 0", WithHeaderField(*archive_, 13, 1, 1),
       "not an LZMA archive (the stream starts with byte 1, not 0)"},
      {"a text file", Bytes(kText, kText + sizeof kText - 1),
       "not an LZMA archive (the stream starts with byte 115, not 0)"},
      {"a PNG image", Bytes(std::begin(kPng), std::end(kPng)),
       "not an LZMA archive (the stream starts with byte 72, not 0)"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(DecodeError(c.archive), StartsWith(c.reason)) << c.what;
  }
  ExpectNothingLeft();
}

TEST_F(LzmaRobustnessTest, RandomByteFlipsNeverCrash) {
  // The fixed seed, with plain remainders instead of a standard distribution, repeats the same
  // damage on each run.
  std::mt19937 random(20240501);
  int decoded = 0;
  for (int round = 0; round < 400; ++round) {
    Bytes damaged = *archive_;
    const int flips = 1 + static_cast<int>(random() % 3);
    // Two flips can hit the same bit and cancel out, which leaves an intact archive that decodes.
    for (int i = 0; i < flips; ++i) {
      damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    }
    if (DecodeError(damaged).empty()) {
      ++decoded;
      // A flip may have changed the size field itself, so the output is measured against the
      // damaged header, not against data_.
      EXPECT_EQ(std::filesystem::file_size(out_), LzmaHeader::Parse(damaged).decodedSize);
      // A later round that fails to decode expects no file at out_.
      std::filesystem::remove(out_);
    }
  }
  // Nearly all damage is detected; a flip in a spot that does not matter may still decode.
  EXPECT_LT(decoded, 40);
  ExpectNothingLeft();
}

}  // namespace
}  // namespace qorvale::codec
