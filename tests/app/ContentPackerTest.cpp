/*
 * Packs a small source tree with PackContent and reads the output back through the shell's own
 * manifest, bundle-name table and de-scrambling code, so writer and readers are held to one
 * format. The fixture writes the tree in its constructor; a test alters files, builds a Request,
 * runs it, then compares the report with what lies in the server and built-in folders. Runs in one
 * test build on each other, because versions and kept archives come from what the last run left.
 * Built-in files can be looked up only after the table has been loaded. Separate tests pin glob
 * matching, the messages for bad rules, and the command's exit codes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "app/PackCommand.h"
#include "app/pack/ContentPacker.h"
#include "boot/Bootstrap.h"
#include "codec/LzmaArchive.h"
#include "core/GameGlobal.h"
#include "platform/web/WebRequest.h"
#include "script/Helper.h"
#include "support/ChildProcess.h"
#include "support/FileSyncRecorder.h"
#include "support/ShellFixture.h"
#include "update/ManifestText.h"

namespace qorvale::app::pack {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Eleven bytes: a prime length does not line up with power-of-two chunk sizes, so the key position
// differs from chunk to chunk. CommandExitCodesAndReport spells the same bytes as hex text in its
// configuration and must stay in step if they change.
const std::vector<std::uint8_t> kKey = {0x5a, 0xa5, 0x13, 0x37, 0xc3, 0x3c,
                                        0x01, 0xfe, 0x7f, 0x80, 0x42};

// Core bundles as archives unpacked first, a deferred archive, plain UI files, a late pack and
// a file that is not packed.
constexpr const char* kRules = R"(
[manifest]
url = "http://cdn1.test/res/"
url2 = "http://cdn2.test/res/"
downshowsize = 1.5
needspace = 1000
needram = 2000

[package]
ver = 12
url = "http://pkg.test/qorvale.apk"

[source]
exclude = ["**/.*"]

[[files]]
match = ["lua", "pb"]
zip = 1
type = "core"

[[files]]
match = "res"
zip = 3

[[files]]
match = "ui/**"
type = "ui"

[[files]]
match = "late/*"
pack = 2
lday = 3
)";

// Binary mode keeps each byte as stored. A file that cannot be opened gives an empty string, just
// as an empty file does, so this call alone does not show that a file exists.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lower-case hex of the MD5, the spelling the manifest uses for md5 and md5zip. It is applied to
// names as well as contents, since a built-in file is stored under the MD5 of its logical name.
std::string Md5(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    constexpr const char* kDigits = "0123456789abcdef";
    // The high half of the byte comes first: 0x2f gives '2', then 'f'. Swapping the two lines
    // would give "f2" and match no manifest value.
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

// Every temporary name left in a folder: a complete run leaves none.
std::vector<std::string> Leftovers(const fs::path& folder) {
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".pack-") != std::string::npos || name.find(".part-") != std::string::npos) {
      left.push_back(entry.path().string());
    }
  }
  return left;
}

// The bundle-name table as the shell takes it: "logical,stored" lines, others ignored.
void ReadTable(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto comma = line.find(',');
    // Exactly one comma is required: "a,b" maps a to b, while "a" and "a,b,c" are skipped. A
    // logical name that comes twice keeps the last stored name.
    if (comma != std::string::npos && line.find(',', comma + 1) == std::string::npos) {
      HotResManager::abcodes_()[line.substr(0, comma)] = line.substr(comma + 1);
    }
  }
}

// Every file and folder below `folder` with its content ("/" for a folder).
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Keys are relative to the folder, and folders get entries of their own, so an empty folder
    // that appears or goes away also makes two snapshots differ.
    files[entry.path().lexically_relative(folder).string()] =
        entry.is_directory() ? "/" : ReadFile(entry.path());
  }
  return files;
}

// Gives each test a source tree, empty places for the two outputs, and a Bootstrap whose manifest
// readers can be called directly. The default member initialisers run before the constructor body,
// so the paths are set by the time WriteSource uses them.
class ContentPackerTest : public testing::ShellFixture {
 protected:
  ContentPackerTest() {
    platform::SceneObject* object = engine().CreateObject("boot");
    object->SetActive(false);  // the manifest readers only
    boot = object->AddComponent<Bootstrap>();
    WriteSource();
  }

  // Writes seven files that kRules packs, plus .hidden, which its exclude pattern drops. Both pb
  // and ui/empty have no content; one is archived and the other is stored plain, so each path
  // meets a zero-length file. AFailedRunReplacesNothing calls this again to rebuild the tree
  // between cases.
  void WriteSource() {
    Write("lua", std::string(100000, 'l') + "function Main_Update() end");
    Write("pb", "");
    std::string all;
    for (int i = 0; i < 4096; ++i) {
      // Seven is odd, so the low byte runs through all 256 values before it repeats, and 4096
      // bytes hold each value 16 times. That includes zero and line-end bytes, which a text-mode
      // copy could damage.
      all += static_cast<char>(i * 7);
    }
    Write("res", all);
    Write("ui/login", "登录 <panel/> & \"quotes\"");
    Write("ui/empty", "");
    // The size is 1572869 bytes, which is 11 * 142988 + 1, so the last pass through the key stops
    // after a single byte.
    std::string big(1536 * 1024 + 5, '\0');  // more than one copy chunk, not a key multiple
    for (std::size_t i = 0; i < big.size(); ++i) {
      // The i / 4096 term shifts the pattern by one in each 4096-byte block: byte 0 is 0 and byte
      // 4096 is 1. A block written in its neighbour's place therefore changes the content.
      big[i] = static_cast<char>(i * 31 + i / 4096);
    }
    Write("ui/big", big);
    Write("late/boss", std::string(5000, 'b'));
    Write(".hidden", "not packed");
  }

  void Write(const std::string& name, const std::string& bytes) { WriteTo(source / name, bytes); }
  static void WriteTo(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the next line reads or packs it. Existing content is truncated.
    std::ofstream(file, std::ios::binary) << bytes;
  }

  // Takes the folders as they are at the time of the call, so a test that moves `server` must do
  // so first or set serverFolder itself. The rules are parsed anew each time, and bad rules throw
  // here, before PackContent is reached.
  PackRequest Request(bool needMix, const std::string& rules = kRules) {
    PackRequest request;
    request.source = source;
    request.rules = PackRules::Parse(rules, "rules.toml");
    request.serverFolder = server;
    request.builtin = BuiltinTarget{builtin, needMix, kKey};
    request.threads = 2;
    return request;
  }

  pugi::xml_node ServerRoot() {
    // Loading again discards the previous tree, so nodes from an earlier call must not be used
    // afterwards. The returned node belongs to serverDoc and stays valid only until the next load.
    EXPECT_TRUE(serverDoc.load_file((server / "version.xml").c_str()));
    return serverDoc.child("root");
  }

  // A built-in file as the shell reads it: through the bundle-name table, de-scrambled.
  std::string Builtin(const std::string& logical, bool isText) {
    // The stored name comes from the bundle-name table, so ReadTable must have run before this. An
    // archived file is asked for with ".zip" added to its logical name.
    const std::string stored =
        ReadFile(builtin / HotResManager::DecodeStreamingAssetsFileName(logical));
    platform::WebRequest request({stored.begin(), stored.end()}, "");
    const auto bytes = Helper::DecodeWWWFile(&request, kKey, isText);
    return {bytes->begin(), bytes->end()};
  }

  std::map<std::string, std::int32_t> ServerVersions() {
    std::map<std::string, std::int32_t> versions;
    for (const pugi::xml_node& entry : ServerRoot().children("file")) {
      // The channel entry carries the version of the package, not of a file, so it would spoil the
      // comparison. A file without a type attribute yields an empty value and is kept.
      if (std::string_view(entry.attribute("type").value()) != "channel") {
        versions[entry.attribute("name").value()] = entry.attribute("ver").as_int();
      }
    }
    return versions;
  }

  fs::path source = dir / "src";
  fs::path server = dir / "server";
  fs::path builtin = runtime->config().builtinPath;
  pugi::xml_document serverDoc;
  Bootstrap* boot = nullptr;
};

// Runs the same round trip with scrambling off and on; the parameter is needMix.
class PackedSetTest : public ContentPackerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PackedSetTest, ReadsBackThroughTheShellsReaders) {
  const bool needMix = GetParam();
  // The readers take this setting from global state while the packer takes it from the request, so
  // the two must agree before anything is packed or read.
  GameGlobal::set_needMix(needMix);
  // Plants one stale temporary file in a server subfolder and one in the built-in folder. The run
  // must remove both, which leftoversRemoved counts and the Leftovers checks at the end confirm.
  WriteTo(server / "ui/login.pack-0123456789abcdef", "left by a killed run");
  WriteTo(builtin / "0123.pack-0123456789abcdef.part-fedcba9876543210", "left by a killed run");
  const PackReport report = PackContent(Request(needMix));
  // Of the seven files, lua, pb and res become archives. All but late/boss, which is in pack 2, go
  // into the built-in set, which leaves six.
  EXPECT_EQ(report.files, 7u);
  EXPECT_EQ(report.archives, 3u);
  EXPECT_EQ(report.builtinFiles, 6u) << "pack 2 stays out of the built-in set";
  EXPECT_EQ(report.leftoversRemoved, 2u);

  // The server set, into the catalogue; a first start five days ago activates the late pack.
  const pugi::xml_node root = ServerRoot();
  EXPECT_STREQ(root.attribute("url").value(), "http://cdn1.test/res/");
  EXPECT_STREQ(root.attribute("url2").value(), "http://cdn2.test/res/");
  EXPECT_EQ(manifest::ParseDecimal(root.attribute("downshowsize").value()), 1.5);
  EXPECT_EQ(manifest::ParseInt64(root.attribute("needspace").value()), 1000);
  EXPECT_EQ(manifest::ParseInt64(root.attribute("needram").value()), 2000);
  // The root's ver counts manifest revisions and starts at 1 here, since kRules sets no manifest
  // ver and there is no earlier manifest. It is separate from the package version 12 checked
  // below.
  EXPECT_EQ(manifest::ParseInt32(root.attribute("ver").value()), 1);
  // The 5 is compared with the late rule's lday of 3, so pack 2 counts as in use and late/boss
  // enters the catalogue as the seventh item.
  boot->ReadServerEntries(root, 5);
  EXPECT_EQ(boot->m_curRemoteMainVer, 12);
  EXPECT_EQ(boot->m_remotePackUrl, "http://pkg.test/qorvale.apk");
  EXPECT_TRUE(HotResManager::IsUsePack(2));
  const auto& catalogue = HotResManager::items_();
  // The loop below would pass on an empty catalogue, so the count is asserted first.
  ASSERT_EQ(catalogue.size(), 7u);
  for (const auto& item : catalogue.inOrder()) {
    SCOPED_TRACE(item->name);
    const std::string content = ReadFile(source / item->name);
    EXPECT_EQ(item->md5, Md5(content));
    EXPECT_EQ(ReadFile(server / item->name), content);
    EXPECT_EQ(item->ver, 1);
    // For an archived file, md5 still describes the plain content, but the catalogue's size is
    // that of the archive, although the manifest's own size attribute gives the plain length. A
    // plain file has its content length here.
    if (item->zipType > 0) {
      const fs::path archive = server / (item->name + ".zip");
      EXPECT_EQ(item->md5zip, Md5(ReadFile(archive)));
      EXPECT_EQ(item->size, static_cast<std::int32_t>(fs::file_size(archive)));
      codec::DecompressFile(archive, dir / "unpacked", 64u << 20);
      // Each archive unpacks to the same path, so the comparison has to come before the next round
      // replaces the file.
      EXPECT_EQ(ReadFile(dir / "unpacked"), content);
    } else {
      EXPECT_EQ(item->size, static_cast<std::int32_t>(content.size()));
    }
  }
  EXPECT_EQ(catalogue.Find("lua")->type, "core");
  EXPECT_EQ(catalogue.Find("res")->zipType, 3);
  EXPECT_EQ(catalogue.Find("late/boss")->pack, 2);

  // The built-in set: table, manifest, files and archives, each de-scrambled as the shell does.
  const fs::path table = builtin / (needMix ? GameGlobal::abFilePath : "abcode.txt");
  ASSERT_TRUE(fs::exists(table));
  const std::string storedTable = ReadFile(table);
  platform::WebRequest tableRequest({storedTable.begin(), storedTable.end()}, "");
  const auto tableText = Helper::DecodeWWWFile(&tableRequest, kKey, true);
  ReadTable(std::string(tableText->begin(), tableText->end()));
  EXPECT_EQ(HotResManager::abcodes_().size(), 7u) << "six files and the manifest";
  EXPECT_EQ(HotResManager::abcodes_().count("late/boss"), 0u);
  EXPECT_NE(HotResManager::DecodeStreamingAssetsFileName("version.xml"), "version.xml");
  // In the plain table the logical name "version.xml" can be found as text, and in the scrambled
  // one it cannot. This looks at the raw bytes, because a decoded table would read the same in
  // both runs.
  EXPECT_EQ(storedTable.find("version.xml") == std::string::npos, needMix)
      << "the table is scrambled exactly when scrambling is on";

  pugi::xml_document builtinDoc;
  const std::string builtinManifest = Builtin("version.xml", true);
  ASSERT_TRUE(builtinDoc.load_string(builtinManifest.c_str()));
  // The return value is the package version from the channel entry, 12, while the files go into
  // items_streamingassets_ with their own versions, all 1 after a first run.
  EXPECT_EQ(boot->ReadBuiltinEntries(builtinDoc.child("root")), 12);
  EXPECT_EQ(
      boot->items_streamingassets_,
      (std::unordered_map<std::string, std::int32_t>{
          {"lua", 1}, {"pb", 1}, {"res", 1}, {"ui/big", 1}, {"ui/empty", 1}, {"ui/login", 1}}));

  // Comparing digests keeps a failure message to 32 characters a side, where ui/big itself has
  // over 1.5 million bytes.
  for (const char* name : {"ui/login", "ui/empty", "ui/big"}) {
    EXPECT_EQ(Md5(Builtin(name, false)), Md5(ReadFile(source / name))) << name;
  }
  // The round trip above would also succeed if neither side scrambled anything. Comparing the
  // stored bytes with the source shows that scrambling took place exactly when asked for.
  EXPECT_EQ(ReadFile(builtin / HotResManager::DecodeStreamingAssetsFileName("ui/login")) ==
                ReadFile(source / "ui/login"),
            !needMix);
  for (const char* name : {"lua", "pb", "res"}) {
    // Built-in archives are scrambled after compression, so they have to be decoded before they
    // can be unpacked. For pb this also shows that an archive of an empty file unpacks to an empty
    // file.
    const std::string archive = Builtin(std::string(name) + ".zip", false);
    codec::DecompressBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()),
        dir / "unpacked", 64u << 20);
    EXPECT_EQ(ReadFile(dir / "unpacked"), ReadFile(source / name)) << name;
  }
  EXPECT_TRUE(Leftovers(server).empty());
  EXPECT_TRUE(Leftovers(builtin).empty());
}

INSTANTIATE_TEST_SUITE_P(Scrambling, PackedSetTest, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "On" : "Off"; });

// Follows the versions through five runs. A file's ver rises by one when its content changes and a
// new file starts at 1, whatever the manifest's ver is; the manifest's ver rises by one for a run
// that adds, changes or removes something.
TEST_F(ContentPackerTest, VersionsRiseOnlyForChangedContent) {
  PackContent(Request(false));
  Write("ui/login", "changed");
  Write("ui/new", "new");
  const PackReport second = PackContent(Request(false));
  EXPECT_EQ(second.changed, 1u);
  EXPECT_EQ(second.added, 1u);
  // Eight files are now in the source, of which one changed and one is new, which leaves six.
  EXPECT_EQ(second.unchanged, 6u);
  EXPECT_EQ(second.archivesReused, 3u) << "unchanged files keep their archives";
  EXPECT_EQ(second.manifestVer, 2);
  const std::map<std::string, std::int32_t> expected = {
      {"late/boss", 1}, {"lua", 1},      {"pb", 1},       {"res", 1},
      {"ui/big", 1},    {"ui/empty", 1}, {"ui/login", 2}, {"ui/new", 1}};
  EXPECT_EQ(ServerVersions(), expected);

  const PackReport third = PackContent(Request(false));
  EXPECT_EQ(third.unchanged, 8u);
  EXPECT_EQ(third.manifestVer, 2) << "nothing changed";

  // A file that leaves the built-in set leaves the built-in folder too.
  const fs::path coded = builtin / Md5("ui/new");
  ASSERT_TRUE(fs::exists(coded));
  fs::remove(source / "ui/new");
  const PackReport shrunk = PackContent(Request(false));
  EXPECT_EQ(shrunk.builtinRemoved, 1u);
  EXPECT_FALSE(fs::exists(coded));
  EXPECT_EQ(shrunk.manifestVer, 3) << "a removed file changes the manifest";

  // An explicit previous manifest carries the versions into a fresh folder.
  fs::copy_file(server / "version.xml", dir / "previous.xml");
  Write("res", "new res");
  PackRequest elsewhere = Request(false);
  // Moves the fixture's own `server` along with the request, so that ServerVersions reads the
  // manifest in the new folder.
  elsewhere.serverFolder = server = dir / "server2";
  elsewhere.builtin.reset();
  elsewhere.previousManifest = dir / "previous.xml";
  const PackReport fourth = PackContent(elsewhere);
  EXPECT_EQ(fourth.archivesReused, 0u) << "the fresh folder has no archives to keep";
  EXPECT_EQ(fourth.manifestVer, 4);
  auto moved = expected;
  moved.erase("ui/new");
  // Only res changed since the copied manifest, so it goes from 1 to 2, while ui/login keeps the 2
  // it earned in the second run.
  moved["res"] = 2;
  EXPECT_EQ(ServerVersions(), moved);
}

TEST_F(ContentPackerTest, ADryRunNamesTheChangesAndWritesNothing) {
  PackContent(Request(false));
  Write("ui/login", "changed");
  Write("ui/new", "new");
  fs::remove(source / "late/boss");
  // A dry run must leave even this stale file alone; the server snapshot is taken after it is
  // planted, so removing it would show.
  WriteTo(server / "ui/x.png.part-1", "left by a killed run");
  const auto serverBefore = Snapshot(server);
  const auto builtinBefore = Snapshot(builtin);
  // With TMPDIR pointing to an empty folder of its own, temporary output that the dry run leaves
  // behind can be seen by checking that the folder is empty again.
  const fs::path scratch = dir / "tmp";
  fs::create_directories(scratch);
  const char* oldTmp = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer from getenv. Afterwards oldTmp
  // serves only to tell an unset variable from one that was set, so that the right state is
  // restored.
  const std::string keptTmp = oldTmp != nullptr ? oldTmp : "";
  ::setenv("TMPDIR", scratch.c_str(), 1);

  PackRequest dry = Request(false);
  dry.dryRun = true;
  const PackReport report = PackContent(dry);
  oldTmp != nullptr ? ::setenv("TMPDIR", keptTmp.c_str(), 1) : ::unsetenv("TMPDIR");

  EXPECT_EQ(report.changes.added, std::vector<std::string>{"ui/new"});
  ASSERT_EQ(report.changes.changed.size(), 1u);
  EXPECT_EQ(report.changes.changed[0].name, "ui/login");
  EXPECT_EQ(report.changes.changed[0].before, 1);
  EXPECT_EQ(report.changes.changed[0].after, 2);
  EXPECT_EQ(report.changes.removed, std::vector<std::string>{"late/boss"});
  EXPECT_EQ(report.manifestVer, 2);
  EXPECT_EQ(Snapshot(server), serverBefore) << "nothing written, not even leftovers removed";
  EXPECT_EQ(Snapshot(builtin), builtinBefore);
  EXPECT_TRUE(fs::is_empty(scratch)) << "the dry run's own outputs are gone";

  // The real run reports the same names, one line each.
  PackOptions options;
  options.source = source;
  options.rulesFile = dir / "rules.toml";
  options.serverFolder = server;
  WriteTo(options.rulesFile, kRules);
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_EQ(RunPack(options, out, err, false, nullptr), kPackOk) << err.str();
  EXPECT_THAT(out.str(), HasSubstr("1 changed, 1 new, 5 unchanged, 1 removed\n"
                                   "    changed  ui/login (ver 1 -> 2)\n"
                                   "    new      ui/new\n"
                                   "    removed  late/boss\n"));
}

// The exact bytes of both manifests, every attribute in its place: the shell's readers and
// older shells read these files, so their form does not drift.
TEST_F(ContentPackerTest, ManifestsKeepTheirExactForm) {
  // The constructor's files must go: these rules do not match "lua" or "pb", and a file without a
  // rule makes the run fail.
  fs::remove_all(source);
  Write("core.lua", "print(1)");
  Write("ui/a & b", "<panel/>");
  Write("late/x", "late");
  PackRequest request = Request(false, R"(
[manifest]
ver = 7
url = "http://cdn1.test/res/"
url2 = "http://cdn2.test/"
url3 = "http://cdn3.test/"
versionurl = "http://v.test/version.xml?a=1&b=\"2\""
downshowsize = 1.25
needspace = 100
needram = 200

[package]
name = "qorvale"
ver = 3
url = "http://pkg.test/q.apk"

[[files]]
match = "*.lua"
zip = 2
type = "core"

[[files]]
match = "ui/*"
type = "ui"

[[files]]
match = "late/*"
pack = 2
lday = 4
)");
  PackContent(request);
  // Entries are sorted by name, not by the order of the rules, and attributes without a value,
  // such as the type of late/x, are left out. For core.lua, size 8 is the plain text and zipsize
  // 26 the archive. The fixed md5zip means the archive must come out byte for byte the same on
  // each run, so a compressor change that alters its bytes fails here.
  EXPECT_EQ(ReadFile(server / "version.xml"),
            R"(<?xml version="1.0"?>
<root ver="7" url="http://cdn1.test/res/" url2="http://cdn2.test/" url3="http://cdn3.test/" versionurl="http://v.test/version.xml?a=1&amp;b=&quot;2&quot;" downshowsize="1.25" needspace="100" needram="200">
  <file type="channel" name="qorvale" ver="3" url="http://pkg.test/q.apk" />
  <file name="core.lua" type="core" pack="0" zip="2" md5="186bdbe41e79ea696410ba0a9e8d2762" size="8" md5zip="2f33a263f12e334a33a508b057baa26a" zipsize="26" ver="1" />
  <file name="late/x" pack="2" zip="0" md5="f2c67381db28fa11c59fe7a6df0f2587" size="4" ver="1" lday="4" />
  <file name="ui/a &amp; b" type="ui" pack="0" zip="0" md5="2cbb55494adb9c026fd31b9af3bd33cd" size="8" ver="1" />
</root>
)");
  // The built-in manifest keeps only what ReadBuiltinEntries needs: no addresses, checksums or
  // sizes, and no late/x, since pack 2 is not built in.
  EXPECT_EQ(ReadFile(builtin / Md5("version.xml")), R"(<?xml version="1.0"?>
<root>
  <file type="channel" name="qorvale" ver="3" />
  <file name="core.lua" pack="0" zip="2" ver="1" />
  <file name="ui/a &amp; b" pack="0" zip="0" ver="1" />
</root>
)");
}

TEST(GlobTest, MatchesWholeNames) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"lua", "lua", true},
      {"lua", "lua2", false},
      {"*", "a", true},
      {"*", "a/b", false},
      {"**", "a/b", true},
      {"ui/*", "ui/a", true},
      {"ui/*", "ui/a/b", false},
      {"ui/**", "ui/a/b", true},
      {"**/.*", ".hidden", true},
      {"**/.*", "a/.git", true},
      {"**/.*", "a.b", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"[a-c]x", "bx", true},
      {"[!a-c]x", "bx", false},
      {"[!a-c]x", "dx", true},
      {"[]]", "]", true},
      {"a\\*", "a*", true},
      {"a\\*", "ab", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"*.bytes", "x/y.bytes", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Glob(c.pattern).Matches(c.name), c.matches) << c.pattern << " ~ " << c.name;
  }
  // An empty pattern, an unclosed set and a backslash with nothing after it are refused on
  // construction, so a bad pattern cannot pass as one that matches nothing.
  for (const char* bad : {"", "[abc", "a\\"}) {
    EXPECT_THROW(Glob{bad}, std::invalid_argument) << bad;
  }
}

TEST(PackRulesTest, BadRulesNameTheLineAndTheKey) {
  const struct {
    const char* toml;
    const char* message;
  } cases[] = {
      {"", "rules.toml: files: at least one [[files]] rule"},
      {"[[files]\n", "rules.toml:1:"},
      {"[files]\nmatch = \"*\"", "rules.toml:1: files: must be an array of tables"},
      {"[[files]]\nzip = 1", "rules.toml:1: files[1].match: is required"},
      {"[[files]]\nmatch = []", "rules.toml:2: files[1].match: names no pattern"},
      {"[[files]]\nmatch = \"[a-\"", "rules.toml:2: files[1].match: unclosed '['"},
      {"[[files]]\nmatch = \"*\"\n\nzip = -1", "rules.toml:4: files[1].zip: must be from 0"},
      {"[[files]]\nmatch = \"*\"\n[[files]]\nmatch = \"*\"\npack = 2.5",
       "rules.toml:5: files[2].pack: must be an integer"},
      {"[[files]]\nmatch = \"*\"\npack = 2\nbuiltin = true",
       "rules.toml:4: files[1].builtin: only pack 0 files can be built in"},
      {"[[files]]\nmatch = \"*\"\nlday = 0", "rules.toml:3: files[1].lday: must be from 1"},
      {"[[files]]\nmatch = \"*\"\ntype = \"channel\"", "rules.toml:3: files[1].type"},
      {"[[files]]\nmatch = \"*\"\ncolour = 1", "rules.toml:3: files[1].colour: unknown key"},
      {"[extra]\n[[files]]\nmatch = \"*\"", "rules.toml:1: extra: unknown key"},
      {"[manifest]\nurl = \"http://cdn/res\"\n[[files]]\nmatch = \"*\"",
       "rules.toml:2: manifest.url: must end with '/'"},
      {"[manifest]\nurl3 = \"ftp://cdn/\"\n[[files]]\nmatch = \"*\"",
       "rules.toml:2: manifest.url3: must be an http://"},
      {"[manifest]\ndownshowsize = 0\n[[files]]\nmatch = \"*\"",
       "rules.toml:2: manifest.downshowsize: must be a number greater than 0"},
      {"[manifest]\ndownshowsize = 1000.5\n[[files]]\nmatch = \"*\"",
       "rules.toml:2: manifest.downshowsize: must be a number greater than 0 and at most 1000"},
      {"[manifest]\nneedspace = -5\n[[files]]\nmatch = \"*\"",
       "rules.toml:2: manifest.needspace: must be from 0"},
      {"[manifest]\nver = 3000000000\n[[files]]\nmatch = \"*\"",
       "rules.toml:2: manifest.ver: must be from 0 to 2147483647"},
      {"[package]\nname = \"com.x\"\n[[files]]\nmatch = \"*\"",
       "rules.toml:1: package.ver: is required"},
      {"[source]\nexclude = 3\n[[files]]\nmatch = \"*\"",
       "rules.toml:2: source.exclude: must be a pattern"},
  };
  for (const auto& c : cases) {
    try {
      PackRules::Parse(c.toml, "rules.toml");
      ADD_FAILURE() << "accepted: " << c.toml;
    } catch (const PackRulesError& error) {
      // Only the start of some reasons is listed, so the match is on a part of the text. An
      // exception of another type is not caught here and fails the test.
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.toml;
    }
  }
}

TEST_F(ContentPackerTest, AFailedRunReplacesNothing) {
  PackContent(Request(true));
  // These copies of a good scrambled run are put back after each case, so a case cannot inherit
  // damage from the one before it.
  fs::copy(server, dir / "server.good", fs::copy_options::recursive);
  fs::copy(builtin, dir / "builtin.good", fs::copy_options::recursive);
  std::atomic<bool> cancel{false};
  const auto catchAll = [](PackRequest& request) {
    // Adds a last rule for top-level names that no other rule takes. Without it, res.zip and
    // Version.xml would be refused as unmatched before the checks meant here could be seen.
    request.rules = PackRules::Parse(std::string(kRules) + "[[files]]\nmatch = \"*\"\n", "r");
  };

  const struct {
    const char* what;
    std::function<void()> setUp;
    std::function<void(PackRequest&)> adjust;
    const char* message;
  } cases[] = {
      {"backslash", [&] { Write("ui/a\\b", "x"); }, {}, "backslash in name"},
      {"comma", [&] { Write("ui/a,b", "x"); }, {}, "comma in name"},
      {"temporary name", [&] { Write("ui/a.download", "x"); }, {}, "keeps for itself"},
      {"control", [&] { Write("ui/a\nb", "x"); }, {}, "control character"},
      {"unmatched", [&] { Write("other", "x"); }, {}, "no [[files]] rule matches \"other\""},
      {"archive name taken", [&] { Write("res.zip", "x"); }, catchAll, "would be both"},
      {"manifest name taken", [&] { Write("Version.xml", "x"); }, catchAll, "keeps for itself"},
      {"link to a folder",
       [&] { fs::create_directory_symlink(source / "ui", source / "late/ui"); },
       {},
       "links to folders are not followed"},
      {"broken previous manifest",
       [&] { std::ofstream(server / "version.xml", std::ios::binary) << "<root"; },
       {},
       "does not parse"},
      {"folder in the way",
       [&] {
         // Two files change, but only res.zip is blocked by a folder. The obstacle must be found
         // before ui/login is replaced, or the server snapshot would differ.
         Write("ui/login", "changed");
         Write("res", "changed too");
         fs::remove(server / "res.zip");
         fs::create_directories(server / "res.zip");
       },
       {},
       "is a folder"},
      {"interrupted", [&] { Write("ui/login", "changed"); },
       [&](PackRequest& request) {
         // The first progress report sets the flag that the request points to, so the run is
         // cancelled from within, and with one thread no second worker runs beside it.
         request.threads = 1;
         request.cancel = &cancel;
         request.progress = [&](const PackProgress&) { cancel = true; };
       },
       "interrupted; nothing was replaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.setUp();
    // The snapshots come after setUp, because some cases change the server folder themselves; only
    // what the failed run does may count as a difference.
    const auto serverBefore = Snapshot(server);
    const auto builtinBefore = Snapshot(builtin);
    PackRequest request = Request(true);
    if (c.adjust) {
      c.adjust(request);
    }
    try {
      PackContent(request);
      ADD_FAILURE() << "packed";
    } catch (const PackError& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message));
    }
    EXPECT_EQ(Snapshot(server), serverBefore);
    EXPECT_EQ(Snapshot(builtin), builtinBefore);

    fs::remove_all(source);
    WriteSource();
    for (const auto& [folder, good] :
         {std::pair(server, dir / "server.good"), std::pair(builtin, dir / "builtin.good")}) {
      fs::remove_all(folder);
      fs::copy(good, folder, fs::copy_options::recursive);
    }
    // The flag outlives the case, so a later case that hands it to its request would otherwise
    // start out cancelled.
    cancel = false;
  }
}

TEST_F(ContentPackerTest, EveryOutputIsOnTheDeviceOnceItHasItsName) {
  Write("ui/a..b.png", "dots inside a name are fine");
  // The recorder must exist before the run so that it sees the writes. The outputs checked below
  // are one of each kind: the manifest, a plain file and an archive.
  testing::FileSyncRecorder recorder;
  PackContent(Request(false));
  EXPECT_EQ(ReadFile(server / "ui/a..b.png"), "dots inside a name are fine");
  for (const fs::path& output :
       {server / "version.xml", server / "ui/a..b.png", server / "res.zip"}) {
    EXPECT_TRUE(recorder.ReplacedDurably(output)) << output << "\n" << recorder.Describe();
  }
}

TEST_F(ContentPackerTest, CommandExitCodesAndReport) {
  WriteTo(dir / "rules.toml", kRules);
  WriteTo(dir / "bad.toml", "[[files]]\nmatch = \"*\"\nzip = \"yes\"\n");
  WriteTo(dir / "qorvale.toml",
          "[folders]\nbuiltin = \"builtin\"\n[update]\nhot_update = false\n[scramble]\n"
          "need_mix = true\nkey = \"5a a5 13 37 c3 3c 01 fe 7f 80 42\"\n");
  // Starts from a complete, valid set of options and applies the given changes from left to right,
  // so each case below differs from the working one only in what it names. With no arguments it
  // returns the valid set itself.
  const auto options = [&](auto&&... changes) {
    PackOptions o;
    o.source = source;
    o.rulesFile = dir / "rules.toml";
    o.serverFolder = server;
    o.configFile = dir / "qorvale.toml";
    (changes(o), ...);
    return o;
  };
  const struct {
    const char* what;
    PackOptions options;
    int exitCode;
    const char* output;
  } cases[] = {
      {"packed", options(), kPackOk, "7 files, 3 archives"},
      {"bad rules", options([&](PackOptions& o) { o.rulesFile = dir / "bad.toml"; }), kPackUsage,
       "bad.toml:3: files[1].zip: must be an integer"},
      {"missing rules", options([&](PackOptions& o) { o.rulesFile = dir / "none.toml"; }),
       kPackUsage, "cannot read rules file"},
      {"bad configuration", options([&](PackOptions& o) { o.configFile = dir / "rules.toml"; }),
       kPackUsage, "unknown section"},
      {"no source", options([&](PackOptions& o) { o.source = dir / "none"; }), kPackUsage,
       "does not exist"},
      {"output inside the source", options([&](PackOptions& o) { o.serverFolder = source / "s"; }),
       kPackUsage, "lies inside the source folder"},
      {"missing previous manifest",
       options([&](PackOptions& o) { o.previousManifest = dir / "none.xml"; }), kPackUsage,
       "does not exist"},
      {"refused name", options([&](PackOptions& o) { o.source = dir / "odd"; }), kPackFailed,
       "comma in name"},
  };
  // The name "a,b" matches no rule in kRules either, so the expected message also shows that names
  // are checked before rules are matched. The exit code is kPackFailed, not kPackUsage, because
  // the options are in order and the content is at fault.
  WriteTo(dir / "odd/a,b", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunPack(c.options, out, err, false, nullptr), c.exitCode);
    // Both streams are joined, so these cases check the text but not which stream carries it; the
    // child run below tells them apart.
    EXPECT_THAT(out.str() + err.str(), HasSubstr(c.output));
  }

  // The command itself, as a user runs it: progress on stderr, the built-in set scrambled.
  const testing::ChildRun run = testing::RunChild(
      {QORVALE_BINARY, "pack", source.string(), "--rules", (dir / "rules.toml").string(),
       "--server", server.string(), "--config", (dir / "qorvale.toml").string(), "--jobs", "3"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("packing: 7/7 files"));
  EXPECT_THAT(run.out, HasSubstr("+ hx/hx_1 + version.xml"));
  // The table has this name because the configuration sets need_mix. The relative "builtin" folder
  // in that file comes out below `dir`.
  EXPECT_TRUE(fs::exists(dir / "builtin" / GameGlobal::abFilePath));
  EXPECT_EQ(
      testing::RunChild({QORVALE_BINARY, "pack", source.string(), "--server", server.string()})
          .exitCode,
      kPackUsage)
      << "--rules is required";
}

}  // namespace
}  // namespace qorvale::app::pack
