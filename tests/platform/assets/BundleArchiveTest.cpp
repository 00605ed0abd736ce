/*
 * These tests fix the bundle format byte for byte, then check that BundleArchive refuses damaged
 * or hostile bundles and that BundleWriter refuses bad names and replaces files whole. Valid
 * bundles come from BundleWriter, while RawBundle builds them by hand so that single header or
 * index fields can be false. Opening checks the header and index, and an entry's data is checked
 * only when Read is called, so the tests expect errors at different moments. Many cases run from a
 * file and from memory, since both ways of opening must agree.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/assets/AssetTestSupport.h"
#include "platform/assets/BundleArchive.h"
#include "platform/assets/BundleWriter.h"
#include "support/FileSyncRecorder.h"
#include "support/TempDir.h"

namespace qorvale::platform {
namespace {

using testing::Bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::RawBundle;
using testing::RawEntry;
using testing::RawHeader;
using testing::ToBytes;

// GoogleTest builds a new fixture for each test, so each has its own directory object and files
// from one test do not show up in another.
class BundleArchiveTest : public ::testing::Test {
 protected:
  // The stream is a temporary that is destroyed at the end of the statement, which flushes and
  // closes the file before the path is returned. Writing the same name again replaces the earlier
  // content.
  std::filesystem::path WriteFile(const std::string& name, const Bytes& bytes) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::string Text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
  }

  testing::TempDir dir;
};

// RawBundle acts as a second description of the format. Comparing whole bundles means that a
// change to the writer's layout, entry order or type numbers fails here even if the reader was
// changed along with it.
TEST_F(BundleArchiveTest, WriterOutputFollowsTheDocumentedLayoutAndReadsBack) {
  BundleWriter writer;
  writer.Add("lua/main.lua", AssetType::Text, "print('hi')");
  writer.Add("empty", AssetType::Text, "");
  writer.Add("ui/login/LoginPanel.tpl", AssetType::Template, R"({"name": "LoginPanel"})");
  const Bytes bundle = writer.Finish();
  // The numbers are the stored asset types, 1 for Text and 7 for Template. They are part of the
  // file format, so renumbering the enum would make existing bundles unreadable.
  EXPECT_EQ(bundle, RawBundle({{"lua/main.lua", 1, "print('hi')"},
                               {"empty", 1, ""},
                               {"ui/login/LoginPanel.tpl", 7, R"({"name": "LoginPanel"})"}}));

  const auto fromFile = BundleArchive::OpenFile(WriteFile("b.bundle", bundle));
  const auto fromMemory = BundleArchive::OpenMemory(bundle, "memory bundle");
  for (const auto& archive : {fromFile, fromMemory}) {
    // Fatal, because the next line indexes the third entry.
    ASSERT_EQ(archive->entries().size(), 3u);
    EXPECT_EQ(archive->entries()[2].type, AssetType::Template);
    EXPECT_EQ(Text(archive->Read(*archive->Find("lua/main.lua"))), "print('hi')");
    // An entry without data is still found and reads as zero bytes, so being empty is not the same
    // as being missing.
    EXPECT_EQ(Text(archive->Read(*archive->Find("empty"))), "");
    EXPECT_EQ(archive->Find("lua/Main.lua"), nullptr);  // names are case-sensitive
  }
  EXPECT_EQ(fromMemory->source(), "memory bundle");
  EXPECT_EQ(writer.entryCount(), 0u);  // Finish starts the writer afresh
}

TEST_F(BundleArchiveTest, WriterRefusesNamesThatCannotNameAnEntry) {
  struct Case {
    std::string name;
    std::string reason;
  };
  // The long name is one byte over the limit, and "a/" fails because nothing follows its slash.
  // The last three are malformed UTF-8 of different kinds: a lead byte with nothing after it, an
  // overlong form of '/', and an encoded surrogate. The overlong form matters because a lax
  // decoder would turn it into a path separator after the name was checked.
  const std::vector<Case> cases = {
      {"", "is empty"},
      {std::string(1025, 'a'), "longer than 1024"},
      {"/etc/passwd", "absolute"},
      {"../evil", "'..'"},
      {"a/../../evil", "'..'"},
      {"a//b", "empty or '.' part"},
      {"a/./b", "empty or '.' part"},
      {"a/", "empty or '.' part"},
      {"a\\b", "backslash"},
      {std::string("a\nb"), "control character"},
      {"caf\xC3", "not valid UTF-8"},
      {"\xC0\xAF", "not valid UTF-8"},
      {"a/\xED\xA0\x80", "not valid UTF-8"},
  };
  for (const auto& c : cases) {
    // A new writer for each name keeps an earlier case from affecting this one. ADD_FAILURE lets
    // the loop go on, so one run lists each name that was wrongly accepted.
    BundleWriter writer;
    try {
      writer.Add(c.name, AssetType::Text, "x");
      ADD_FAILURE() << "accepted " << c.name;
    } catch (const BundleError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.reason)) << c.name;
    }
  }
  BundleWriter writer;
  // Two dots are refused only as a whole path part, so "a..b" is fine. The next name has
  // three-byte and four-byte UTF-8 sequences, which are allowed.
  writer.Add("a..b/c.d", AssetType::Text, "dots inside a part are fine");
  writer.Add("\xE7\x95\x8C\xE9\x9D\xA2/\xF0\x9F\x98\x80", AssetType::Text, "and so is UTF-8");
  // A repeated name is refused by Add itself, not later by Finish.
  EXPECT_THROW(writer.Add("a..b/c.d", AssetType::Text, "again"), BundleError);
}

TEST_F(BundleArchiveTest, OpeningReadsOnlyTheIndex) {
  // Damaged entry data goes unnoticed until that entry is read, and the other entries read.
  Bytes bundle = RawBundle({{"good", 1, "fine"}, {"bad", 1, "soon damaged"}});
  // The header takes 40 bytes and "fine" the next 4, so this is the third byte of "soon damaged".
  // Flipping its bits leaves the header and index intact, and the bundle still opens.
  bundle[40 + 4 + 2] ^= 0xFF;
  const auto archive = BundleArchive::OpenFile(WriteFile("b.bundle", bundle));
  EXPECT_EQ(Text(archive->Read(*archive->Find("good"))), "fine");
  try {
    archive->Read(*archive->Find("bad"));
    FAIL() << "damaged data was read";
  } catch (const BundleError& error) {
    EXPECT_THAT(error.what(), HasSubstr("entry 'bad' is damaged (checksum mismatch)"));
  }
}

TEST_F(BundleArchiveTest, FileThatShrinksAfterOpeningFailsTheReadClearly) {
  const Bytes bundle = RawBundle({{"a", 1, std::string(1000, 'a')}});
  const auto path = WriteFile("b.bundle", bundle);
  const auto archive = BundleArchive::OpenFile(path);
  // 100 bytes leave the header and 60 of the entry's 1000 bytes. The index was read while the file
  // was whole, so the entry is still listed and only its Read can notice the loss.
  std::filesystem::resize_file(path, 100);
  EXPECT_THROW(
      {
        try {
          // The inner catch checks the message, then rethrows so that EXPECT_THROW can check the
          // type. Without the rethrow the outer check would report that nothing was thrown.
          archive->Read(archive->entries()[0]);
        } catch (const BundleError& error) {
          EXPECT_THAT(error.what(), HasSubstr("shrunk"));
          throw;
        }
      },
      BundleError);
}

// Every hostile or damaged bundle gives a BundleError saying what is wrong, from a file and
// from memory alike; none crashes or allocates what its header claims.
TEST_F(BundleArchiveTest, HostileBundlesAreRefusedWithTheReason) {
  const std::vector<RawEntry> two = {{"a", 1, "alpha"}, {"b", 2, "beta"}};
  // Long names make the index big enough for a claimed count of 3 to look possible. The error then
  // comes from running out of records at entry 2, counted from 0, and not from the earlier check
  // that refuses absurd counts.
  const std::vector<RawEntry> longNames = {{std::string(30, 'a'), 1, "alpha"},
                                           {std::string(30, 'b'), 1, "beta"}};
  const Bytes good = RawBundle(two);
  const auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };
  Bytes badMagic = good;
  badMagic[0] = 'X';
  Bytes badHeaderCrc = good;
  // Flips one bit without updating the checksum, so the damage itself is what must be noticed.
  badHeaderCrc[12] ^= 1;
  Bytes badIndexCrc = good;
  // The index is the last thing in a bundle, so the final byte belongs to it. For the same reason
  // the extra byte added below counts as data after the index.
  badIndexCrc.back() ^= 1;
  Bytes trailing = good;
  trailing.push_back(0);
  struct Case {
    std::string what;
    Bytes bundle;
    std::string reason;
  };
  // An entry's fourth and fifth values replace its offset and size. Size 2 for one byte of data
  // reaches a single byte into the index. Offset and size of 2^63 add up to 2^64, which wraps to 0
  // in 64 bits, so a bounds check on the plain sum would let it pass. The control-character name
  // is split into two literals because "\x01b" would be read as the single byte 0x1B; the message
  // prints that character as '?'.
  const std::vector<Case> cases = {
      {"empty file", {}, "too short for a bundle"},
      {"cut inside the header", cut(39), "too short for a bundle"},
      {"cut right after the header", cut(40), "lies beyond the end"},
      {"cut inside the data", cut(44), "lies beyond the end"},
      {"cut inside the index", cut(good.size() - 3), "is it truncated?"},
      {"not a bundle", ToBytes(std::string(64, 'x')), "not a bundle (bad magic)"},
      {"bad magic", badMagic, "bad magic"},
      {"damaged header", badHeaderCrc, "header is damaged"},
      {"damaged index", badIndexCrc, "index is damaged"},
      {"newer format", RawBundle(two, {.version = 2}), "unsupported bundle format version 2"},
      {"huge entry count", RawBundle(two, {.count = 0xFFFFFFFF}), "entry count 4294967295"},
      {"more entries than records", RawBundle(longNames, {.count = 3}),
       "index ends inside entry 2"},
      {"fewer entries than records", RawBundle(two, {.count = 1}), "bytes after its last entry"},
      {"index offset beyond the file", RawBundle(two, {.indexOffset = 1ull << 40}),
       "beyond the end"},
      {"index offset inside the header", RawBundle(two, {.indexOffset = 8}), "inside the header"},
      {"huge index size", RawBundle(two, {.indexSize = 1ull << 62}), "beyond the end"},
      {"offset beyond the file", RawBundle({{"a", 1, "x", 1ull << 40}}), "lies outside the data"},
      {"offset inside the header", RawBundle({{"a", 1, "x", 0}}), "lies outside the data"},
      {"size beyond the file", RawBundle({{"a", 1, "x", {}, 1ull << 40}}), "lies outside the data"},
      {"data running into the index", RawBundle({{"a", 1, "x", {}, 2}}), "lies outside the data"},
      {"offset plus size wrapping around", RawBundle({{"a", 1, "x", 1ull << 63, 1ull << 63}}),
       "lies outside the data"},
      {"name climbing out", RawBundle({{"../../etc/passwd", 1, "x"}}), "climbs out of the bundle"},
      {"absolute name", RawBundle({{"/etc/passwd", 1, "x"}}), "absolute path"},
      {"empty name", RawBundle({{"", 1, "x"}, {"long enough to pass the count", 1, "y"}}),
       "is empty"},
      {"name with a control character",
       RawBundle({{"a\x01"
                   "b",
                   1, "x"}}),
       "'a?b'"},
      {"name that is not UTF-8", RawBundle({{"caf\xC3", 1, "x"}}), "is not valid UTF-8"},
      {"duplicate names", RawBundle({{"a", 1, "x"}, {"a", 1, "y"}}),
       "entry name 'a' appears twice"},
      {"unknown asset type", RawBundle({{"a", 99, "x"}}), "unknown asset type 99"},
      {"asset type zero", RawBundle({{"a", 0, "x"}}), "unknown asset type 0"},
      {"bytes after the index", trailing, "1 bytes after its index"},
  };
  for (const auto& c : cases) {
    const auto path = WriteFile("hostile.bundle", c.bundle);
    // Both ways of opening must give the same reason for the same bytes. The file is rewritten for
    // each case, so it holds only the current one.
    for (const bool fromFile : {true, false}) {
      try {
        if (fromFile) {
          BundleArchive::OpenFile(path);
        } else {
          BundleArchive::OpenMemory(c.bundle, "memory");
        }
        ADD_FAILURE() << c.what << " was opened";
      } catch (const BundleError& error) {
        EXPECT_THAT(error.what(), HasSubstr(c.reason)) << c.what;
        // The message must also say which bundle was refused: the path for a file, or the label
        // passed to OpenMemory.
        EXPECT_THAT(error.what(), HasSubstr(fromFile ? path.string() : "memory")) << c.what;
      }
    }
  }
}

TEST_F(BundleArchiveTest, EveryTruncationOfABundleIsRefused) {
  BundleWriter writer;
  writer.Add("a", AssetType::Text, "alpha");
  writer.Add("dir/b", AssetType::Text, std::string(300, 'b'));
  const Bytes bundle = writer.Finish();
  // Covers each length from nothing to one byte short. The index lies at the end, so even the
  // smallest cut takes part of it, and opening must fail without waiting for a Read.
  for (std::size_t size = 0; size < bundle.size(); ++size) {
    EXPECT_THROW(BundleArchive::OpenMemory(Bytes(bundle.begin(), bundle.begin() + size), "cut"),
                 BundleError)
        << size;
  }
}

TEST_F(BundleArchiveTest, MissingFileAndDirectoryAreRefused) {
  // The expected text is the system's own wording for a missing file on POSIX, so the reason for
  // the failed open has to reach the message.
  EXPECT_THAT([&] { BundleArchive::OpenFile(dir / "missing"); },
              ::testing::ThrowsMessage<BundleError>(HasSubstr("No such file or directory")));
  EXPECT_THAT([&] { BundleArchive::OpenFile(dir.path()); },
              ::testing::ThrowsMessage<BundleError>(HasSubstr("not a regular file")));
}

TEST_F(BundleArchiveTest, FinishToFileReplacesTheFileWhole) {
  const auto path = dir / "out.bundle";
  {
    // The first writer's bundle must be gone afterwards: the archive opened below may list "new"
    // alone, which rules out appending or merging.
    BundleWriter writer;
    writer.Add("old", AssetType::Text, "1");
    writer.FinishToFile(path);
  }
  BundleWriter writer;
  writer.Add("new", AssetType::Text, "2");
  writer.FinishToFile(path);
  const auto archive = BundleArchive::OpenFile(path);
  ASSERT_EQ(archive->entries().size(), 1u);
  EXPECT_EQ(archive->entries()[0].name, "new");
  std::vector<std::filesystem::path> files;  // no temporary file is left behind
  for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
    files.push_back(file.path());
  }
  // Works because the test wrote nothing else into its directory, so an extra file could only come
  // from FinishToFile.
  EXPECT_THAT(files, ElementsAre(path));

  BundleWriter unwritable;
  unwritable.Add("x", AssetType::Text, "x");
  // The folder is not created on demand; a path that cannot be written is reported as a
  // BundleError.
  EXPECT_THROW(unwritable.FinishToFile(dir / "no-such-folder" / "out.bundle"), BundleError);
}

TEST_F(BundleArchiveTest, FinishToFileIsOnTheDeviceOnceTheFileHasItsName) {
  const auto path = dir / "out.bundle";
  BundleWriter writer;
  writer.Add("a", AssetType::Text, "1");
  // The recorder is created before the write so that it is in place for each step of it. Reading
  // the file back could not show whether its data was flushed before the rename, as the content
  // looks the same either way.
  testing::FileSyncRecorder recorder;
  writer.FinishToFile(path);
  EXPECT_TRUE(recorder.ReplacedDurably(path)) << recorder.Describe();
}

}  // namespace
}  // namespace qorvale::platform
