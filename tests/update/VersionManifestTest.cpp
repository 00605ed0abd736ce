#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "boot/Bootstrap.h"
#include "support/RuntimeFixture.h"
#include "update/ManifestText.h"

namespace qorvale {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using Item = HotResManager::Item;

class VersionManifestTest : public testing::RuntimeFixture {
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
