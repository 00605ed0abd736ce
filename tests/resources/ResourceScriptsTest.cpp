/*
 * Drives the resource manager from Lua and checks the outcome from both sides. Bundles are written
 * to disk and registered in the catalogue, a script reads them through HotResManager, and the
 * results are compared through Lua globals or the C++ catalogue. The scripts leave what is to be
 * checked in globals, since Eval runs later and cannot see their locals. Tests that run script
 * text directly create the Lua state first, while those about the boot controller let it bring up
 * the scripts. Core bundles have to be cached before a script or resource in them can be found.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/ui/Widgets.h"
#include "resources/ResourceTestSupport.h"

namespace qorvale {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using namespace testing;

class ResourceScriptsTest : public ResourceFixture {
 protected:
  // Registers the three core bundles, with `scripts` as the content of "lua". The one-asset lists
  // for "pb" and "res" matter: AddEntry writes no file for an empty list, so the entry would point
  // at nothing. The same holds if `scripts` is empty.
  void AddCoreBundles(const std::vector<BundleEntry>& scripts) {
    AddEntry("pb", ePath::ePath_PersistantDataPath, {Text("Login.pb", "pb")});
    AddEntry("lua", ePath::ePath_PersistantDataPath, scripts);
    AddEntry("res", ePath::ePath_PersistantDataPath, {Text("assets/temp/res/a", "a")});
  }
};

TEST_F(ResourceScriptsTest, MainComesFromTheLuaBundleAfterCache) {
  // Main reaches Util through require, so both lookups go to the bundle: Util returns {x = 42} and
  // `answer` becomes 42.
  AddCoreBundles({Text("Main", "from_bundle = true local util = require('Util') answer = util.x"),
                  Text("Util", "return {x = 42}")});
  HotResManager::Cache();
  LuaManager::Instance().Create();
  LuaManager::Instance().RunLuaFile("Main");
  EXPECT_TRUE(Eval<bool>("from_bundle"));
  EXPECT_EQ(Eval<int>("answer"), 42);
  // A name found in neither place throws instead of being skipped.
  EXPECT_THROW(LuaManager::Instance().RunLuaFile("Missing"), std::exception) << "not in any source";
}

TEST_F(ResourceScriptsTest, TheReadinessGateLoadsTheCoreBundlesBeforeTheScripts) {
  AddCoreBundles({Text("Main", "function Main_OnGameStart() started = true end")});
  platform::SceneObject* object = engine().CreateObject("boot");
  // The object is inactive before Bootstrap is attached and no frame is ticked, so the direct
  // CheckLoading call below is what does the loading.
  object->SetActive(false);
  Bootstrap* boot = object->AddComponent<Bootstrap>();
  boot->CheckLoading();
  EXPECT_TRUE(boot->loading_over);
  EXPECT_TRUE(Eval<bool>("started"));
  // The test makes no Cache call of its own, so a filled Lua_ shows that the gate loaded the
  // bundles. `started` shows that Main ran afterwards and its start function was called.
  EXPECT_NE(HotResManager::Lua_(), nullptr);
}

TEST_F(ResourceScriptsTest, ABuiltinScriptShadowsTheBundle) {
  AddCoreBundles({Text("Main", "source = 'bundle'")});
  // Both sources offer a "Main" that sets the same global, so the value of `source` tells which
  // one ran.
  WriteScript("Main", "source = 'builtin'");
  HotResManager::Cache();
  LuaManager::Instance().Create();
  LuaManager::Instance().RunLuaFile("Main");
  EXPECT_EQ(Eval<std::string>("source"), "builtin");
}

TEST_F(ResourceScriptsTest, ReadersAndBundlesAsScriptsSeeThem) {
  AddCoreBundles({Text("Main", "")});
  AddEntry("ui_login", ePath::ePath_PersistantDataPath,
           {Model("LoginPanel", "Login"), Image("bg")});
  AddEntry("image_icon", ePath::ePath_PersistantDataPath, {Image("item01")});
  LuaManager::Instance().Create();
  // Read paths are mapped to a bundle and an asset: "UI/Login/LoginPanel" is found as LoginPanel
  // in ui_login, and "Image/Icon/Item01" as the lower-case item01 in image_icon. The last line
  // assigns a bundle to UI_ to show that scripts can write that slot too.
  Run(R"(
    HotResManager.Cache()
    pb = HotResManager.ReadPb("Login.pb")
    panel = HotResManager.ReadUI("UI/Login/LoginPanel")
    instance = panel:Instantiate()
    icon = HotResManager.ReadImage("Image/Icon/Item01")
    none = HotResManager.ReadAtlas(nil)
    bundle = HotResManager.GetAssetBundle("ui_login")
    HotResManager.UI_ = bundle
  )");
  EXPECT_EQ(Eval<std::string>("pb"), "pb");
  // The template carries its asset name, LoginPanel, while an instance takes the name of the root
  // node inside it, Login.
  EXPECT_EQ(Eval<std::string>("panel.name"), "LoginPanel");
  EXPECT_EQ(Eval<std::string>("instance.name"), "Login");
  EXPECT_EQ(Eval<int>("icon.width"), 2);
  // A nil name is logged and gives nil, so the script goes on. An unknown bundle or script,
  // checked further down, raises an error instead.
  EXPECT_TRUE(Eval<bool>("none == nil"));
  EXPECT_THAT(console, Contains("error: HotResManager ReadAtlas fileName == null"));
  EXPECT_TRUE(Eval<bool>("bundle:Contains('bg') and HotResManager.UI_.name == 'ui_login'"));
  // The slot written from Lua holds the very bundle the catalogue entry points at, not a second
  // load of it.
  EXPECT_EQ(HotResManager::UI_(), HotResManager::items_().Find("ui_login")->ab);
  EXPECT_TRUE(Eval<bool>("HotResManager.IsBundleLoaded('ui_login')"));
  EXPECT_TRUE(Eval<bool>("HotResManager.Lua_ ~= nil"));
  EXPECT_THAT(
      [&] { Run("HotResManager.GetAssetBundle('nowhere')"); },
      ::testing::ThrowsMessage<std::exception>(HasSubstr("nowhere is not in the catalogue")));
  EXPECT_THAT([&] { Run("HotResManager.ReadLua('Nope')"); },
              ::testing::ThrowsMessage<std::exception>(HasSubstr("no text asset Nope")));
}

TEST_F(ResourceScriptsTest, AModelReadHandsTheScriptItsParamUnchanged) {
  // The shell has to run first, because its boot controller owns the loader's tasks. The entry can
  // still be added afterwards, since the catalogue is consulted when the read is made.
  StartShell(kRecorder);
  AddEntry("model_hero01", ePath::ePath_PersistantDataPath, {Model("hero01.tpl", "Hero01")});
  Run(R"(
    parent = SceneObject("Parent")
    param = {tag = "mine"}
    ok = HotResManager.ReadModelAsync(parent, "Model/Hero/Hero01/Hero01", OnModel, param, false)
  )");
  // `ok` says that the read was accepted; the model itself arrives on a later frame. Both checks
  // are ASSERTs because the lines below index models[1].
  ASSERT_TRUE(Eval<bool>("ok"));
  ASSERT_TRUE(FramesUntil([&] { return Eval<int>("#models") == 1; }));
  // Plain Lua tables compare by identity, so a copy with the same tag would fail here.
  EXPECT_TRUE(Eval<bool>("models[1].param == param"));
  EXPECT_EQ(Eval<std::string>("models[1].path"), "Model/Hero/Hero01/Hero01");
}

TEST_F(ResourceScriptsTest, TheCatalogueTablesAndEntriesAsScriptsSeeThem) {
  HotResManager::abcodes_() = {{"a.ab", "x1"}};
  HotResManager::url_() = {"http://one/", "http://two/"};
  // The test keeps its own shared pointer to the entry, so that what the script writes to `item`
  // can be checked on the same object below.
  auto entry = std::make_shared<HotResManager::Item>();
  entry->name = "ui_login";
  entry->pack = 2;
  entry->size = 300;
  entry->md5 = "0123456789abcdef0123456789abcdef";
  HotResManager::items_().Add(entry);
  LuaManager::Instance().Create();
  // The script reads the tables, changes an entry, replaces two tables whole and adds an entry
  // made in Lua. The two pcalls at the end try what must be refused: renaming an entry that is
  // filed under its name, and adding a name twice.
  Run(R"(
    codes = HotResManager.abcodes_
    urls = HotResManager.url_
    items = HotResManager.items_
    item = items:TryGetValue("ui_login")
    item.path = HotResManager.ePath.ePath_PersistantDataPath
    item.downStatus = HotResManager.eDownStatus.IntToEnum(2)
    item.urlIndex = 1
    HotResManager.abcodes_ = {["b.ab"] = "y2"}
    HotResManager.url_ = {"http://three/"}
    added = HotResManager.Item()
    added.name = "fx_fire"
    added.zipType = 3
    added.zipStatus = HotResManager.eZipStatus.eZipStatus_Wait
    items:Add("fx_fire", added)
    HotResManager.items_ = items
    renamed, renameError = pcall(function() item.name = "other" end)
    twice, twiceError = pcall(function() items:Add("fx_fire", added) end)
  )");
  // `codes` and `urls` were read before the tables were replaced and still show the old contents.
  EXPECT_EQ(Eval<std::string>("codes['a.ab']"), "x1");
  EXPECT_EQ(Eval<std::string>("urls[1] .. urls[2]"), "http://one/http://two/");
  // ui_login and fx_fire make 2; the refused second Add has not changed the count.
  EXPECT_EQ(Eval<int>("items.Count"), 2);
  EXPECT_TRUE(Eval<bool>("items:ContainsKey('fx_fire') and not items:ContainsKey('none')"));
  EXPECT_TRUE(Eval<bool>("items:TryGetValue('none') == nil"));
  // Keys come in the order of insertion; sorted by name, fx_fire would be first.
  EXPECT_EQ(Eval<std::string>("table.concat(items:Keys(), ',')"), "ui_login,fx_fire");
  EXPECT_EQ(Eval<std::string>("item.md5 .. ' ' .. item.size .. ' ' .. item.pack"),
            "0123456789abcdef0123456789abcdef 300 2");
  EXPECT_TRUE(Eval<bool>("item.ab == nil"));

  EXPECT_EQ(entry->path, HotResManager::ePath::ePath_PersistantDataPath) << "shared with the shell";
  EXPECT_EQ(entry->downStatus, HotResManager::eDownStatus::eDownStatus_Finish);
  EXPECT_EQ(entry->urlIndex, 1);
  // Assigning a table replaces the map rather than merging into it, so "a.ab" is gone.
  EXPECT_EQ(HotResManager::abcodes_(), (std::map<std::string, std::string>{{"b.ab", "y2"}}));
  EXPECT_EQ(HotResManager::url_(), std::vector<std::string>{"http://three/"});
  const HotResManager::Item* fire = HotResManager::items_().Find("fx_fire");
  ASSERT_NE(fire, nullptr);
  EXPECT_EQ(fire->zipType, 3);
  EXPECT_EQ(fire->zipStatus, HotResManager::eZipStatus::eZipStatus_Wait);
  EXPECT_FALSE(Eval<bool>("renamed"));
  EXPECT_THAT(Eval<std::string>("renameError"), HasSubstr("cannot change"));
  EXPECT_FALSE(Eval<bool>("twice"));
  EXPECT_THAT(Eval<std::string>("twiceError"), HasSubstr("already has fx_fire"));
  // Lua readily turns numbers into strings, but the list of addresses does not accept one.
  // select(2, ...) drops the status flag of pcall and leaves the message.
  EXPECT_THAT(Eval<std::string>("select(2, pcall(function() HotResManager.url_ = {1} end))"),
              HasSubstr("no string"));
}

// An atlas with its image: the atlas "common" cutting "common.png" into "icon" and "frame".
std::vector<BundleEntry> CommonAtlas() {
  // A rect is x, y, width, height. The 8x4 image is split into two 4x4 halves, with "frame"
  // starting at x = 4. Its border has a different last value, so a mix-up of the sides would show.
  return {
      {"common.png", platform::AssetType::Texture, EncodeImage(8, 4)},
      {"common", platform::AssetType::SpriteAtlas, ToBytes(R"({"texture": "common.png", "sprites": [
             {"name": "icon", "rect": [0, 0, 4, 4]},
             {"name": "frame", "rect": [4, 0, 4, 4], "border": [1, 1, 1, 2]}]})")}};
}

// What a game does first, written against the surface `qorvale api` prints: a screen from a
// template, its widgets filled by name, a sprite of an atlas on an image, a text resource as
// its title, and a button whose clicks are counted in the stored settings.
TEST_F(ResourceScriptsTest, AScreenBuiltFromBundlesReactsToItsButton) {
  // AddCoreBundles is not used here because "res" needs content of its own.
  AddEntry("pb", ePath::ePath_PersistantDataPath, {Text("Login.pb", "pb")});
  AddEntry("lua", ePath::ePath_PersistantDataPath, {Text("Main", "")});
  // ReadResource("Config/Data.lua") finds this asset: the path is lower-cased, put under
  // assets/temp/res/ and given the suffix .bytes.
  AddEntry("res", ePath::ePath_PersistantDataPath,
           {Text("assets/temp/res/config/data.lua.bytes", "Welcome back")});
  AddEntry("atlas_common", ePath::ePath_PersistantDataPath, CommonAtlas());
  AddEntry("ui_login", ePath::ePath_PersistantDataPath,
           {{"LoginPanel", platform::AssetType::Template, ToBytes(R"({"name": "LoginPanel",
             "components": [{"type": "Canvas"}], "children": [
               {"name": "Txt_Title", "components": [{"type": "Text"}]},
               {"name": "Img_Icon", "components": [{"type": "Image"}]},
               {"name": "Btn_Ok", "components": [{"type": "Button"}]}]})")}});
  // A start value other than zero shows that the script reads the stored number: 4 and two clicks
  // give 6.
  runtime->settings().SetInt("clicks", 4);
  LuaManager::Instance().Create();
  // FillLuaComps files the widgets in `w` under the names of their nodes, so the keys used below
  // must match the template's child names.
  Run(R"(
    HotResManager.Cache()
    local data = HotResManager.ReadResource("Config/Data.lua")
    local atlas = HotResManager.ReadAtlas("Common")
    local icon = atlas:GetSprite("icon")
    panel = HotResManager.ReadUI("UI/Login/LoginPanel"):Instantiate()
    w = {}
    Helper.FillLuaComps(panel.transform, w)
    w.Txt_Title.text = data.text
    w.Img_Icon.sprite = icon
    iconWidth = icon.rect.width .. "/" .. icon.texture.width
    w.Btn_Ok.onClick:AddListener(function()
      StoredSettings.SetInt("clicks", StoredSettings.GetInt("clicks", 0) + 1)
    end)
    w.Btn_Ok.onClick:Invoke()
    w.Btn_Ok.onClick:Invoke()
  )");
  platform::Transform* panel = engine().Find("LoginPanel")->transform();
  EXPECT_EQ(panel->Find("Txt_Title")->gameObject()->GetComponent<platform::Text>()->text(),
            "Welcome back");
  EXPECT_EQ(panel->Find("Img_Icon")->gameObject()->GetComponent<platform::Image>()->sprite(),
            "icon");
  // The sprite is 4 wide, but its texture is the whole 8-wide image.
  EXPECT_EQ(Eval<std::string>("iconWidth"), "4/8");
  EXPECT_EQ(runtime->settings().GetInt("clicks"), 6);
}

TEST_F(ResourceScriptsTest, BundlesAndAssetsAsScriptsSeeThem) {
  std::vector<BundleEntry> entries = CommonAtlas();
  // A zero byte in the middle shows whether the data is cut off like a C string on its way to Lua.
  entries.push_back({"blob", platform::AssetType::Text, {'a', 0, 'b'}});
  entries.push_back(Model("hero.tpl", "Hero"));
  AddEntry("atlas_common", ePath::ePath_PersistantDataPath, entries);
  LuaManager::Instance().Create();
  // The asset type can be given as a class, such as TextAsset, or as a string, such as "Texture".
  // An asset of another type and an unknown name both give nil, not an error.
  Run(R"(
    bundle = HotResManager.GetAssetBundle("atlas_common")
    names = table.concat(bundle:GetAllAssetNames(), ",")
    atlas = bundle:LoadAsset("common")
    blob = bundle:LoadAsset("blob", TextAsset)
    texture = bundle:LoadAsset("common.png", "Texture")
    wrongType = bundle:LoadAsset("blob", Font)
    missing = bundle:LoadAsset("nothing")
    hero = bundle:LoadAsset("hero.tpl", SceneObject):Instantiate()
    textures = bundle:LoadAllAssets(Texture2D)
    all = bundle:LoadAllAssets()
    frame = atlas:GetSprite("frame")
    sprites = atlas:GetSprites()
  )");
  EXPECT_EQ(Eval<std::string>("names"), "common.png,common,blob,hero.tpl");
  EXPECT_EQ(Eval<std::string>("bundle.name"), "atlas_common");
  EXPECT_EQ(Eval<std::string>("atlas.name .. ' ' .. atlas.spriteCount"), "common 2");
  // The length is given because a plain "a\0b" would end at the zero.
  EXPECT_EQ(Eval<std::string>("blob.bytes"), std::string("a\0b", 3)) << "bytes keep their zeros";
  EXPECT_EQ(Eval<int>("#blob.text"), 3);
  EXPECT_EQ(Eval<std::string>("texture.name .. ' ' .. texture.width .. 'x' .. texture.height"),
            "common 8x4");
  EXPECT_TRUE(Eval<bool>("wrongType == nil and missing == nil"));
  EXPECT_EQ(Eval<std::string>("hero.name"), "Hero");
  EXPECT_EQ(Eval<int>("#textures"), 1);
  // The texture drops its extension in `name`, so it and the atlas both read "common", although
  // the bundle lists them as common.png and common.
  EXPECT_EQ(Eval<std::string>("all[1].name .. all[2].name .. all[3].name"), "commoncommonblob");
  EXPECT_EQ(Eval<int>("#all"), 4);
  // rect.x is 4; border.x = 1 and border.w = 2 are joined without a space, which makes "12".
  EXPECT_EQ(Eval<std::string>(
                "frame.name .. ' ' .. frame.rect.x .. ' ' .. frame.border.x .. frame.border.w"),
            "frame 4 12");
  // The sprites come back by name, not in the order of the JSON, where icon is first.
  EXPECT_EQ(Eval<std::string>("sprites[1].name .. sprites[2].name"), "frameicon");
  EXPECT_TRUE(Eval<bool>("atlas:GetSprite('none') == nil"));
  // A type name that does not exist raises an error, unlike an existing type that does not fit the
  // asset.
  EXPECT_THAT([&] { Run("bundle:LoadAsset('blob', 'Shader')"); },
              ::testing::ThrowsMessage<std::exception>(HasSubstr("'Shader' is no asset type")));
  EXPECT_THAT([&] { Run("SceneObject('x'):AddComponent('Image').sprite = bundle"); },
              ::testing::ThrowsMessage<std::exception>(HasSubstr("asset name or asset")));

  // Unloading empties the bundle object, but `frame` and `blob` stay usable. The joined string is
  // 9 bytes: 6 of "common" and 3 of the blob, zero included.
  Run("bundle:Unload(true)");
  EXPECT_FALSE(Eval<bool>("bundle.isLoaded or bundle:Contains('blob')"));
  EXPECT_EQ(Eval<std::string>("frame.texture.name .. blob.text"), std::string("commona\0b", 9))
      << "assets a script holds outlive their bundle";
}

}  // namespace
}  // namespace qorvale
