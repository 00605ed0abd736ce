/*
 * Pins how HotResManager turns the path a caller passes into a bundle name and an asset name, how
 * it stores which packs are in use, and how its catalogue finds bundles. The naming tests need
 * only strings and load no bundle. The other tests seed state that the manager holds statically,
 * such as items_(), url_() and the runtime settings, and then ask for an answer, so within a test
 * the order of writes and queries matters. Logged errors are read from the fixture's console as
 * lines that start with "error: ".
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "resources/HotResManager.h"
#include "support/ShellFixture.h"

namespace qorvale {
namespace {

using ::testing::Contains;

class HotResManagerTest : public testing::ShellFixture {};

TEST_F(HotResManagerTest, NamingRulesOfEveryReader) {
  const std::string tpl(HotResManager::kTemplateSuffix);
  // The second folder of a UI path names the bundle and the last part names the asset, so
  // "UI/Bag/Sub/ItemCell" drops "Sub" and gives ui_bag and ItemCell. Only the UI asset name keeps
  // its case. A four-part model path takes its bundle from the third part without the suffix,
  // while in a three-part path the last part names both and both get the suffix. An effect name
  // that already ends in .tpl gets no second one.
  const struct {
    BundleAsset (*rule)(const std::string&);
    const char* name;
    BundleAsset expected;
  } cases[] = {
      {HotResManager::UIName, "UI/Login/LoginPanel", {"ui_login", "LoginPanel"}},
      {HotResManager::UIName, "UI/Bag/Sub/ItemCell", {"ui_bag", "ItemCell"}},
      {HotResManager::AtlasName, "Common/Icons", {"atlas_common/icons", "common/icons"}},
      {HotResManager::ImageName, "Image/Icon/Item01", {"image_icon", "item01"}},
      {HotResManager::ImageName, "Image/Item01", {"image_item01", "item01"}},
      {HotResManager::ModelName, "Model/Hero/Hero01/Hero01", {"model_hero01", "hero01" + tpl}},
      {HotResManager::ModelName, "Model/Hero/Hero01", {"model_hero01" + tpl, "hero01" + tpl}},
      {HotResManager::SoundName, "Sound/Hit", {"sound_sound/hit", "sound/hit"}},
      {HotResManager::FxName, "Hit01", {"fx_hit01" + tpl, "hit01" + tpl}},
      {HotResManager::FxName, "hit01.tpl", {"fx_hit01" + tpl, "hit01" + tpl}},
      {HotResManager::TileName, "Map01/Tile_3", {"tiles_map01", "tile_3"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rule(c.name), c.expected) << c.name;
  }
  EXPECT_EQ(HotResManager::ResourceAssetName("Font/Main"), "assets/temp/res/font/main");
  // A ".lua" name gains ".bytes", while "Font/Main" above is only lower-cased and prefixed.
  EXPECT_EQ(HotResManager::ResourceAssetName("Config/Items.lua"),
            "assets/temp/res/config/items.lua.bytes");
  EXPECT_EQ(HotResManager::SceneBundleName("Scenes/Battle"), "scene_scenes/battle.scene");
  // The scene suffix is added only when it is not there yet, so "x.scene" does not become
  // "x.scene.scene".
  EXPECT_EQ(HotResManager::GetSceneABName(std::string("x.scene")), "scene_x.scene");
}

TEST_F(HotResManagerTest, NamesWithoutTheNeededFolderAreErrors) {
  EXPECT_THROW(HotResManager::UIName("UI"), std::invalid_argument);
  // One folder is not enough for a UI path: "Login" could name the bundle, but nothing is left to
  // name the asset.
  EXPECT_THROW(HotResManager::UIName("UI/Login"), std::invalid_argument);
  EXPECT_THROW(HotResManager::TileName("Tile_3"), std::invalid_argument);
}

TEST_F(HotResManagerTest, ModelNameIsTheSameWithOrWithoutSuffixAndNullIsLogged) {
  EXPECT_EQ(HotResManager::GetModelABName(std::string("Model/Hero/Hero01")),
            HotResManager::GetModelABName(std::string("model/hero/hero01.tpl")));
  // A null name is logged and gives an empty string, unlike a path with too few parts, which
  // throws.
  EXPECT_EQ(HotResManager::GetModelABName(std::nullopt), "");
  EXPECT_EQ(HotResManager::GetSceneABName(std::nullopt), "");
  EXPECT_THAT(console, Contains("error: HotResManager GetModelABName fileName == null"));
  EXPECT_THAT(console, Contains("error: HotResManager GetSceneABName fileName == null"));
}

TEST_F(HotResManagerTest, PacksZeroAndOneAreAlwaysInUseOthersOnceActivated) {
  EXPECT_TRUE(HotResManager::IsUsePack(0));
  EXPECT_TRUE(HotResManager::IsUsePack(1));
  EXPECT_FALSE(HotResManager::IsUsePack(2));
  EXPECT_FALSE(HotResManager::IsUsePack(-1)) << "a negative pack is no small pack";
  HotResManager::SetUsePack(2);
  EXPECT_TRUE(HotResManager::IsUsePack(2));
  // Each setting holds the flags of 30 packs as bits. Pack 2 is bit 2 of the setting ending in 0;
  // pack 31 gives 31 / 30 = 1 and 31 % 30 = 1, so it is bit 1 of the setting ending in 1.
  EXPECT_EQ(runtime->settings().GetInt("HotResPackActivited0"), 1 << 2);
  HotResManager::SetUsePack(31);
  EXPECT_EQ(runtime->settings().GetInt("HotResPackActivited1"), 1 << 1);
}

TEST_F(HotResManagerTest, PackAnswersAreRememberedForTheRun) {
  EXPECT_FALSE(HotResManager::IsUsePack(5));
  // The flag is written behind the manager's back after it has answered once, so the second query
  // still returns the remembered false.
  runtime->settings().SetInt("HotResPackActivited0", 1 << 5);
  EXPECT_FALSE(HotResManager::IsUsePack(5));
  runtime->settings().SetInt("HotResPackActivited0", 1 << 6);
  // SetUsePack adds its bit to the value now in the settings, not to a remembered one: bit 6,
  // written directly, survives next to bit 7.
  HotResManager::SetUsePack(7);
  EXPECT_EQ(runtime->settings().GetInt("HotResPackActivited0"), (1 << 6) | (1 << 7));
}

TEST_F(HotResManagerTest, CatalogueLookupsAndAddresses) {
  auto item = std::make_shared<HotResManager::Item>();
  item->name = "ui_login";
  item->pack = 3;
  ASSERT_TRUE(HotResManager::items_().Add(item));
  // The copy is a different object with the same name, and the name alone decides that it is
  // refused.
  EXPECT_FALSE(HotResManager::items_().Add(std::make_shared<HotResManager::Item>(*item)));
  EXPECT_EQ(HotResManager::GetBundlePackID(std::string("ui_login")), 3);
  // An unknown bundle and a null name both give pack 0, which IsUsePack always reports as in use.
  EXPECT_EQ(HotResManager::GetBundlePackID(std::string("missing")), 0);
  EXPECT_EQ(HotResManager::GetBundlePackID(std::nullopt), 0);

  // Part of a name must not match, and a lookup in a catalogue with no entries must return null
  // too.
  EXPECT_EQ(HotResManager::items_().Find("ui_log"), nullptr);
  EXPECT_EQ(HotResManager::Catalogue{}.Find("ui_login"), nullptr);

  HotResManager::url_() = {"http://a/", "http://b/"};
  EXPECT_EQ(HotResManager::GetDownloadUrl(1), "http://b/");
  // An index past the last address gives an empty string, but a negative one throws.
  EXPECT_EQ(HotResManager::GetDownloadUrl(2), "");
  EXPECT_THROW(HotResManager::GetDownloadUrl(-1), std::out_of_range);

  HotResManager::abcodes_()["version.xml"] = "a1b2";
  EXPECT_EQ(HotResManager::DecodeStreamingAssetsFileName("version.xml"), "a1b2");
  // A name without a code comes back unchanged.
  EXPECT_EQ(HotResManager::DecodeStreamingAssetsFileName("other"), "other");
  EXPECT_DOUBLE_EQ(HotResManager::nDownloadShowRate(), 1.0);
}

// The index grows while entries arrive one by one and when room is made ahead; every entry
// stays findable, in the order it came, and a second entry of a name is refused.
TEST_F(HotResManagerTest, CatalogueKeepsEveryEntryThroughGrowth) {
  // With 0 the catalogue grows only through Add. 700 is less than the 1000 entries added, so
  // entries keep arriving after the reserved count is used up.
  for (const std::size_t reserved : {std::size_t{0}, std::size_t{700}}) {
    HotResManager::Catalogue catalogue;
    catalogue.Reserve(reserved);
    for (int i = 0; i < 1000; ++i) {
      auto item = std::make_shared<HotResManager::Item>();
      item->name = "f" + std::to_string(i);
      item->ver = i;
      ASSERT_TRUE(catalogue.Add(std::move(item)));
    }
    auto again = std::make_shared<HotResManager::Item>();
    again->name = "f17";
    // Tried after all growth, so the refusal also shows that the early name f17 is still known;
    // the size must stay 1000.
    EXPECT_FALSE(catalogue.Add(again));
    ASSERT_EQ(catalogue.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
      const HotResManager::Item* found = catalogue.Find("f" + std::to_string(i));
      ASSERT_NE(found, nullptr) << i;
      EXPECT_EQ(found->ver, i);
      // The ordered list and the lookup by name must lead to the same object, not to equal copies.
      EXPECT_EQ(catalogue.inOrder()[static_cast<std::size_t>(i)].get(), found);
    }
    EXPECT_EQ(catalogue.Find("f1000"), nullptr);
  }
}

}  // namespace
}  // namespace qorvale
