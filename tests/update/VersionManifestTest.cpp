#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "boot/Bootstrap.h"
#include "support/FileSyncRecorder.h"
#include "support/ShellFixture.h"
#include "update/ManifestText.h"
#include "update/ManifestXml.h"

namespace qorvale {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using Item = HotResManager::Item;

class VersionManifestTest : public testing::ShellFixture {
 protected:
  VersionManifestTest() {
    platform::SceneObject* object = engine().CreateObject("boot");
    object->SetActive(false);  // no start-up hook: only the manifest operations
    boot = object->AddComponent<Bootstrap>();
  }
  pugi::xml_node Parse(const char* xml) {
    EXPECT_TRUE(doc.load_string(xml));
    return doc.child("root");
  }
  std::filesystem::path Persistent() {
    return runtime->config().persistentDataPath / "version.xml";
  }
  void WritePersistent(const std::string& text) { std::ofstream(Persistent()) << text; }

  pugi::xml_document doc;
  Bootstrap* boot = nullptr;
};

TEST_F(VersionManifestTest, ServerEntriesFillTheCatalogue) {
  boot->ReadServerEntries(Parse(R"(<root url="http://a/">
      <f name="res" type="core" pack="0" zip="2" size="5000" zipsize="1200" ver="7"
         md5="aa" md5zip="bb"/>
      <f name="ui_login"/>
      <f type="channel" name="com.other.game" ver="99" url="http://other"/>
      <f type="channel" name="com.zuzar.qorvale" ver="12" url="http://pkg"/>
    </root>)"),
                          0);
  const Item* res = HotResManager::items_().Find("res");
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->size, 1200) << "an archive's size is the archive's";
  EXPECT_EQ(res->zipType, 2);
  EXPECT_EQ(res->ver, 7);
  EXPECT_EQ(res->md5zip, "bb");
  EXPECT_EQ(res->type, "core");
  const Item* bare = HotResManager::items_().Find("ui_login");
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->ver, 0);
  EXPECT_EQ(bare->md5, "");
  EXPECT_EQ(boot->m_curRemoteMainVer, 12);
  EXPECT_EQ(boot->m_remotePackUrl, "http://pkg");
  EXPECT_EQ(HotResManager::items_().size(), 2u);
}

TEST_F(VersionManifestTest, DuplicateAndUnsafeNamesAreRefusedWithOneLineEach) {
  boot->ReadServerEntries(Parse(R"(<root>
      <f name="a" ver="1"/><f name="a" ver="2"/>
      <f name=""/><f name="/etc/passwd"/><f name="../up"/><f name="x/../../y"/><f name="b\c"/>
    </root>)"),
                          0);
  EXPECT_EQ(HotResManager::items_().size(), 1u);
  EXPECT_EQ(HotResManager::items_().Find("a")->ver, 1);
  EXPECT_THAT(console, Contains(HasSubstr("names \"a\" twice")));
  EXPECT_EQ(std::count_if(console.begin(), console.end(),
                          [](const std::string& l) { return l.find("entry refused") != l.npos; }),
            5);
}

TEST_F(VersionManifestTest, NamesAreRefusedForWhereTheyLeadNotForTheirDots) {
  const struct {
    const char* name;
    const char* refusal;  // none: the entry is taken
  } cases[] = {
      {"a..b.png", nullptr},
      {"ui/a..b", nullptr},
      {"..a", nullptr},
      {"a/settings.db", nullptr},
      {"hotDownloads", nullptr},
      {"a.download.png", nullptr},
      {"a//b", "empty part in name"},
      {"a/", "empty part in name"},
      {".", "'.' in name"},
      {"./a", "'.' in name"},
      {"a/./b", "'.' in name"},
      {"a/..", "'..' in name"},
      {"settings.db", "name of the shell's own file"},
      {"SETTINGS.DB", "name of the shell's own file"},
      {"settings.db-wal", "name of the shell's own file"},
      {"settings.db-shm", "name of the shell's own file"},
      {"settings.db-journal", "name of the shell's own file"},
      {"settings.db.corrupt-1", "name of the shell's own file"},
      {"Log.html", "name of the shell's own file"},
      {"log.HTML", "name of the shell's own file"},
      {"version.xml", "name of the shell's own file"},
      {"version.xml.tmp", "name of the shell's own file"},
      {"Version.xml.corrupt-638000000000000000", "name of the shell's own file"},
      {"Screenshot.png", "name of the shell's own file"},
      {"hotDownload", "name of the shell's own file"},
      {"HOTDOWNLOAD/avatars/a.png", "name of the shell's own file"},
      {"a.download", "name of the shell's own file"},
      {"ui/b.DOWNLOAD", "name of the shell's own file"},
      {"a.part-0123456789abcdef", "name of the shell's own file"},
      {"a.tmp", "name of the shell's own file"},
      {"a.tmp/b", "name of the shell's own file"},
  };
  std::string xml = "<root>";
  for (const auto& c : cases) {
    xml += std::string("<f name=\"") + c.name + "\"/>";
  }
  boot->ReadServerEntries(Parse((xml + "</root>").c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = std::string("error: server manifest entry refused (") +
                             (c.refusal ? c.refusal : "") + "): \"" + c.name + "\"";
    EXPECT_EQ(HotResManager::items_().Find(c.name) == nullptr, c.refusal != nullptr);
    EXPECT_EQ(Logged(line), c.refusal != nullptr);
  }
}

TEST_F(VersionManifestTest, AReferenceToNulIsFoundAsTheParserReadsIt) {
  const char* cases[] = {"&#0;",  "&#00;",  "&#x0;", "&#x00;",   "&#4294967296;", "&#x100000000;",
                         "&#X0;", "&#0",    "&#;",   "&#x;",     "&#xG;",         "&#-0;",
                         "&#1;",  "&#x0A;", "&#xa;", "&amp;#0;", "&#48;",         "plain"};
  for (const char* reference : cases) {
    SCOPED_TRACE(reference);
    const std::string written = std::string("p") + reference + "q";
    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_string(("<r a=\"" + written + "\"/>").c_str()));
    const bool cut = !std::string_view(parsed.child("r").attribute("a").value()).ends_with('q');
    EXPECT_EQ(manifest::HoldsNulReference(written), cut);
  }
}

TEST_F(VersionManifestTest, ANulReferenceRefusesItsEntryInsteadOfCuttingIt) {
  const std::string xml = R"(<root url="http://a/">
      <f name="a&#0;b"/><f name="kept" md5="&#x61;"/><f name="x" type="t&#x0;"/>
      <f name="&#x0;"/><!-- &#0; in a comment --><f name="last"/></root>)";
  pugi::xml_document loaded;
  std::vector<manifest::NulEntry> removed;
  ASSERT_TRUE(manifest::LoadManifest(
      loaded, std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()), removed));
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_EQ(removed[0].attribute, "name");
  EXPECT_EQ(removed[0].writtenName, "a&#0;b");
  EXPECT_EQ(removed[1].attribute, "type");
  EXPECT_EQ(removed[1].writtenName, "x");
  EXPECT_EQ(removed[2].writtenName, "&#x0;");
  std::vector<std::string> left;
  for (const pugi::xml_node& entry : loaded.child("root").children()) {
    left.push_back(entry.attribute("name").value());
  }
  EXPECT_THAT(left, ::testing::ElementsAre("kept", "last"));
  EXPECT_STREQ(
      loaded.child("root").find_child_by_attribute("name", "kept").attribute("md5").value(), "a");
  EXPECT_STREQ(loaded.child("root").attribute("url").value(), "http://a/");
}

TEST_F(VersionManifestTest, DigestsAreKeptWholeAndOverlongOnesRefuseTheEntry) {
  const std::string digest(32, 'f');
  boot->ReadServerEntries(Parse(("<root><f name='whole' md5='" + digest + "' md5zip='" + digest +
                                 "'/><f name='long' md5='" + digest +
                                 "0'/><f name='longzip' md5zip='" + digest + "0'/></root>")
                                    .c_str()),
                          0);
  ASSERT_NE(HotResManager::items_().Find("whole"), nullptr);
  EXPECT_EQ(HotResManager::items_().Find("whole")->md5, digest);
  EXPECT_EQ(HotResManager::items_().Find("whole")->md5zip, digest);
  EXPECT_EQ(HotResManager::items_().size(), 1u);
  EXPECT_THAT(console, Contains(HasSubstr("refused (md5 longer than 32 characters): \"long\"")));
  EXPECT_THAT(console,
              Contains(HasSubstr("refused (md5zip longer than 32 characters): \"longzip\"")));
  EXPECT_THROW(DigestText(digest + "0"), std::length_error);
}

// A negative size would lower the download total (and skip the mobile-data question); a
// negative order would be checked as a plain file and decoded as an archive.
TEST_F(VersionManifestTest, NegativeSizesAndOrdersRefuseTheEntry) {
  boot->ReadServerEntries(Parse(R"(<root>
      <f name="size" size="-1"/>
      <f name="zipsize" zip="2" size="10" zipsize="-5"/>
      <f name="plainzipsize" size="10" zipsize="-1"/>
      <f name="order" zip="-1" size="10" zipsize="4"/>
      <f name="zero" size="0" zipsize="0" zip="0"/>
      <f name="archive" zip="3" size="10" zipsize="4"/>
    </root>)"),
                          0);
  EXPECT_EQ(HotResManager::items_().size(), 2u);
  EXPECT_NE(HotResManager::items_().Find("zero"), nullptr);
  EXPECT_NE(HotResManager::items_().Find("archive"), nullptr);
  for (const auto& [field, name] :
       {std::pair{"size", "size"}, std::pair{"zipsize", "zipsize"},
        std::pair{"zipsize", "plainzipsize"}, std::pair{"zip", "order"}}) {
    EXPECT_THAT(console, Contains("error: server manifest entry refused (negative " +
                                  std::string(field) + "): \"" + name + "\""));
  }
  EXPECT_EQ(std::count_if(console.begin(), console.end(),
                          [](const std::string& l) { return l.find("entry refused") != l.npos; }),
            4);
}

TEST_F(VersionManifestTest, LdayActivatesThePackOnceTheFirstStartIsOldEnough) {
  const auto xml = R"(<root><f name="late" pack="3" lday="3"/></root>)";
  boot->ReadServerEntries(Parse(xml), 2);
  EXPECT_FALSE(HotResManager::IsUsePack(3));
  HotResManager::items_() = {};
  boot->ReadServerEntries(Parse(xml), 3);
  EXPECT_TRUE(HotResManager::IsUsePack(3));

  constexpr std::int64_t kDay = 864'000'000'000;
  const std::int64_t now = 133'000'000'000'000'000;
  EXPECT_EQ(manifest::FirstStartAgeDays(std::to_string(now - 3 * kDay + kDay / 24), now), 2);
  EXPECT_EQ(manifest::FirstStartAgeDays(std::to_string(now - 3 * kDay), now), 3);
  EXPECT_EQ(manifest::FirstStartAgeDays("", now), 0);
}

TEST_F(VersionManifestTest, BuiltinEntriesRecordVersionsAndThePackage) {
  const auto installed = boot->ReadBuiltinEntries(Parse(R"(<root>
      <f name="a" ver="5" pack="0"/><f name="b" ver="7" pack="1"/>
      <f name="c" ver="x" pack="0"/><f name="d" pack="0"/>
      <f type="channel" name="com.zuzar.qorvale" ver="11"/>
    </root>)"));
  EXPECT_EQ(installed, 11);
  EXPECT_EQ(boot->items_streamingassets_.at("a"), 5);
  EXPECT_EQ(boot->items_streamingassets_.at("b"), 0) << "pack 1 copies never count as current";
  EXPECT_FALSE(boot->items_streamingassets_.contains("c"));
  EXPECT_FALSE(boot->items_streamingassets_.contains("d"));
  EXPECT_EQ(std::count_if(console.begin(), console.end(),
                          [](const std::string& l) { return l.find("is ignored") != l.npos; }),
            2);
}

TEST_F(VersionManifestTest, PersistentManifestRoundTripsThroughSaveVersion) {
  boot->LoadVersionUnderPersistantDataPath("version.xml");
  Item item;
  item.ver = 3;
  item.md5 = "cafe";
  item.pack = 2;
  boot->SaveVersion("a", item);
  item.ver = 4;
  item.zipStatus = HotResManager::eZipStatus::eZipStatus_Finish;
  boot->SaveVersion("a", item);
  boot->SaveVersion("b", Item{});
  boot->SavePersistentManifest();

  Bootstrap* again = engine().CreateObject("again")->AddComponent<Bootstrap>();
  again->LoadVersionUnderPersistantDataPath("version.xml");
  EXPECT_EQ(again->items_persistantdatapath_.at("a"), 4);
  EXPECT_EQ(again->items_persistantdatapath_ziptype.at("a"), 1);
  EXPECT_EQ(again->items_persistantdatapath_ziptype.at("b"), 0);
  EXPECT_EQ(again->docMap.size(), 2u);
  const pugi::xml_node a = again->docMap.at("a");
  EXPECT_STREQ(a.name(), "file");
  EXPECT_STREQ(a.attribute("md5").value(), "cafe");
  EXPECT_STREQ(a.first_attribute().name(), "name");
  EXPECT_FALSE(std::filesystem::exists(Persistent().string() + ".tmp"));
}

TEST_F(VersionManifestTest, TheSavedManifestIsOnTheDeviceBeforeItReplacesTheOldOne) {
  boot->LoadVersionUnderPersistantDataPath("version.xml");
  boot->SaveVersion("a", Item{});
  testing::FileSyncRecorder recorder;
  boot->SavePersistentManifest();
  EXPECT_TRUE(recorder.ReplacedDurably(Persistent())) << recorder.Describe();
}

TEST_F(VersionManifestTest, MissingEmptyAndBrokenPersistentManifests) {
  Item item;
  boot->SaveVersion("a", item);
  EXPECT_THAT(console, Contains("error: persistentDataPath/version.xml failed to open"));

  WritePersistent("");
  boot->LoadVersionUnderPersistantDataPath("version.xml");
  ASSERT_TRUE(boot->doc_);
  EXPECT_TRUE(boot->doc_->child("root"));

  WritePersistent("<root><file name='x' ver='1'");
  Bootstrap* broken = engine().CreateObject("broken")->AddComponent<Bootstrap>();
  broken->LoadVersionUnderPersistantDataPath("version.xml");
  EXPECT_TRUE(broken->items_persistantdatapath_.empty());
  EXPECT_FALSE(std::filesystem::exists(Persistent())) << "the broken file was moved aside";
  EXPECT_THAT(console, Contains(HasSubstr("does not parse")));

  // A document without its root element would take every record and keep none of them.
  WritePersistent("<files><file name='x' ver='1'/></files>");
  Bootstrap* rootless = engine().CreateObject("rootless")->AddComponent<Bootstrap>();
  rootless->LoadVersionUnderPersistantDataPath("version.xml");
  EXPECT_FALSE(std::filesystem::exists(Persistent())) << "the rootless file was moved aside";
  EXPECT_THAT(console, Contains(HasSubstr("(no root element); moved to")));
  rootless->SaveVersion("a", item);
  rootless->SavePersistentManifest();
  Bootstrap* reread = engine().CreateObject("reread")->AddComponent<Bootstrap>();
  reread->LoadVersionUnderPersistantDataPath("version.xml");
  EXPECT_TRUE(reread->items_persistantdatapath_.contains("a"));
}

TEST_F(VersionManifestTest, IntegersParseStrictly) {
  const struct {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {{"7", 7},
               {" -3 ", -3},
               {"+4", 4},
               {"\t12\r\n", 12},
               {"007", 7},
               {"2147483647", 2147483647},
               {"-2147483648", -2147483647 - 1},
               {"", std::nullopt},
               {"  ", std::nullopt},
               {"-", std::nullopt},
               {"+-1", std::nullopt},
               {"--1", std::nullopt},
               {"- 1", std::nullopt},
               {"1 2", std::nullopt},
               {"1.5", std::nullopt},
               {"x", std::nullopt},
               {"2147483648", std::nullopt},
               {"-2147483649", std::nullopt},
               {"00000000000000000001", 1},
               {"0", 0},
               {"-0", 0},
               {"99999999999999999999", std::nullopt}};
  // Attribute values are read without measuring them first; both forms must agree.
  for (const auto& c : cases) {
    EXPECT_EQ(manifest::ParseInt32(c.text), c.value) << c.text;
    EXPECT_EQ(manifest::ParseInt32(std::string_view(c.text)), c.value) << c.text;
  }
  EXPECT_EQ(manifest::ParseDecimal("1.25"), 1.25);
  EXPECT_EQ(manifest::ParseDecimal("abc"), std::nullopt);
}

}  // namespace
}  // namespace qorvale
