/*
 * Runs the HotResManager readers end to end: a bundle and its catalogue entry are put in place, a
 * reader derives the bundle and asset names from the passed path, loads the bundle if needed and
 * returns the asset or null. The general resource, protocol and script readers work differently,
 * as they need Cache() to have run. Asynchronous model reads are started from Lua, report to a
 * script function that records them in the table models, and finish only as the test runs frames.
 * The last tests reach the readers through late atlas requests and the loading screen.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "boot/ScreenFitting.h"
#include "net/Premier.h"
#include "platform/assets/SpriteAtlasManager.h"
#include "platform/ui/Widgets.h"
#include "resources/ResourceTestSupport.h"

namespace qorvale {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using namespace testing;

// Held as a std::string so that it can be joined to literals in the tables below.
const std::string kTpl(HotResManager::kTemplateSuffix);

// The atlas refers to its texture by name, so the tests put an image called atlas.png into the
// same bundle.
BundleEntry Atlas(const std::string& name) {
  return {name, platform::AssetType::SpriteAtlas,
          ToBytes(R"({"texture": "atlas.png", "sprites": [{"name": "a", "rect": [0, 0, 1, 1]}]})")};
}
BundleEntry Sound(const std::string& name) {
  return {name, platform::AssetType::AudioClip, Wav({.samples = Bytes(8, 0)})};
}

class ReadersTest : public ResourceFixture {};

// The worked naming examples, each read through its reader from a bundle that holds the
// asset under the name the rules give.
TEST_F(ReadersTest, EveryReaderFindsItsAssetByTheNamingRules) {
  using Read = std::function<std::shared_ptr<const platform::Asset>(const std::string&)>;
  // Each row names the path, the reader, the bundle that must be opened and the asset it must
  // hold. The two Item01 rows differ in their bundle: with a folder in between, the folder names
  // it (image_icon), without one the image does (image_item01).
  const struct {
    const char* passed;
    Read read;
    std::string bundle;
    BundleEntry asset;
  } cases[] = {
      {"UI/Login/LoginPanel", HotResManager::ReadUI, "ui_login", Model("LoginPanel", "Login")},
      {"Image/Icon/Item01", HotResManager::ReadImage, "image_icon", Image("item01")},
      {"Image/Item01", HotResManager::ReadImage, "image_item01", Image("item01")},
      {"Model/Hero/Hero01/Hero01", HotResManager::ReadModel, "model_hero01",
       Model("hero01" + kTpl, "Hero01")},
      {"Model/Hero/Hero01", HotResManager::ReadModel, "model_hero01" + kTpl,
       Model("hero01" + kTpl, "Hero01")},
      {"Hit01", HotResManager::ReadFx, "fx_hit01" + kTpl, Model("hit01" + kTpl, "Hit01")},
      {"Map01/Tile_3", HotResManager::ReadTile2D, "tiles_map01", Image("tile_3")},
      {"Common", HotResManager::ReadAtlas, "atlas_common", Atlas("common")},
      {"Hit", HotResManager::ReadSound, "sound_hit", Sound("hit")},
  };
  for (const auto& c : cases) {
    if (HotResManager::items_().Find(c.bundle) == nullptr) {
      // The texture goes into every bundle, though only the atlas row needs it; this keeps the
      // rows uniform.
      AddEntry(c.bundle, ePath::ePath_PersistantDataPath, {c.asset, Image("atlas.png")});
    }
    const auto asset = c.read(c.passed);
    ASSERT_NE(asset, nullptr) << c.passed;
    // Compares pointers, so the second read must return the very same asset object.
    EXPECT_EQ(c.read(c.passed), asset) << c.passed << ": read again from the loaded bundle";
  }
  // The nine rows use nine different bundles and each is read twice, so any bundle loaded again
  // under a new entry would raise the count.
  EXPECT_EQ(runtime->assets().loadedBundles().size(), 9u) << "one load each";
  // The bundle part is lower-cased and still finds ui_login, but the asset is stored as
  // LoginPanel, so the lookup inside the bundle fails and gives null.
  EXPECT_EQ(HotResManager::ReadUI("UI/login/loginpanel"), nullptr) << "the UI asset keeps its case";
  EXPECT_EQ(HotResManager::ReadImage("Image/Icon/Item02"), nullptr) << "no such asset";
  EXPECT_EQ(HotResManager::ReadImage("Image/Other/Item01"), nullptr) << "no such bundle";
}

TEST_F(ReadersTest, TheGeneralResourceBundleIsReadByLowerCasedPath) {
  EXPECT_THROW(HotResManager::ReadResource<platform::TextAsset>("Config/Data.lua"),
               std::runtime_error)
      << "before Cache";
  AddEntry("pb", ePath::ePath_PersistantDataPath, {Text("Login.pb", "pb bytes")});
  AddEntry("lua", ePath::ePath_PersistantDataPath, {Text("Main", "main")});
  AddEntry("res", ePath::ePath_PersistantDataPath,
           {Text("assets/temp/res/config/data.lua.bytes", "data"),
            Model("assets/temp/res/prefab/panel", "Panel"),
            {"assets/temp/res/font/main", platform::AssetType::Font, Ttf(u"Main Sans")}});
  HotResManager::Cache();
  // "Config/Data.lua" becomes assets/temp/res/config/data.lua.bytes, the name under which the text
  // was stored above.
  EXPECT_EQ(HotResManager::ReadResource<platform::TextAsset>("Config/Data.lua")->text(), "data");
  EXPECT_EQ(Helper::LoadResourceGameObject("Prefab/Panel")->rootName(), "Panel");
  // The font loader puts the Font folder in front itself, so "Main" leads to
  // assets/temp/res/font/main.
  EXPECT_EQ(Helper::LoadResourceFont("Main")->familyName(), "Main Sans");
  EXPECT_EQ(Helper::LoadResource<platform::Texture2D>("Prefab/Panel"), nullptr) << "another type";
}

TEST_F(ReadersTest, ProtocolAndScriptFilesAreReadByTheirExactNamesOrRaise) {
  // Until Cache has run, these two readers raise an error instead of returning nothing.
  EXPECT_THROW(HotResManager::ReadPb("Login.pb"), std::runtime_error);
  EXPECT_THROW(HotResManager::ReadLua("Main"), std::runtime_error);
  AddEntry("pb", ePath::ePath_PersistantDataPath, {Text("Login.pb", "pb bytes")});
  AddEntry("lua", ePath::ePath_PersistantDataPath, {Text("Main", "main")});
  AddEntry("res", ePath::ePath_PersistantDataPath, {Text("a", "a")});
  HotResManager::Cache();
  EXPECT_EQ(HotResManager::ReadPb("Login.pb"), ToBytes("pb bytes"));
  EXPECT_EQ(HotResManager::ReadLua("Main"), ToBytes("main"));
  // Names are not lower-cased here: the asset is stored as Login.pb, so login.pb is not found. The
  // error names the missing asset.
  EXPECT_THAT([] { HotResManager::ReadPb("login.pb"); },
              ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("no text asset login.pb")));
  EXPECT_THROW(HotResManager::ReadLua("main"), std::runtime_error);
}

TEST_F(ReadersTest, ANullNameIsLoggedByEachReader) {
  const std::optional<std::string> none;
  // Each function returns true when its reader gave nothing back, which lets readers with
  // different result types share one table.
  const struct {
    const char* message;
    std::function<bool()> readsNothing;
  } cases[] = {
      {"HotResManager ReadUI fileName == null", [&] { return !HotResManager::ReadUI(none); }},
      {"HotResManager ReadAtlas fileName == null", [&] { return !HotResManager::ReadAtlas(none); }},
      {"HotResManager ReadImage fileName == null", [&] { return !HotResManager::ReadImage(none); }},
      {"HotResManager ReadModel fileName == null", [&] { return !HotResManager::ReadModel(none); }},
      {"HotResManager ReadSound fileName == null", [&] { return !HotResManager::ReadSound(none); }},
      {"HotResManager ReadFx fileName == null", [&] { return !HotResManager::ReadFx(none); }},
      {"HotResManager ReadTile2D fileName == null",
       [&] { return !HotResManager::ReadTile2D(none); }},
      {"HotResManager ReadScene fileName == null",
       [&] {
         // ReadScene has no result to test, so this row relies on the log line alone.
         HotResManager::ReadScene(none);
         return true;
       }},
      {"HotResManager ReadResource fileName == null",
       [&] { return !HotResManager::ReadResource<platform::TextAsset>(none); }},
      {"HotResManager ReadModelAsync fileName == null",
       [&] { return !HotResManager::ReadModelAsync(nullptr, none, {}, {}, false); }},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.readsNothing()) << c.message;
    EXPECT_THAT(console, Contains(std::string("error: ") + c.message));
  }
}

TEST_F(ReadersTest, ReadSceneLoadsTheSceneBundleAndNamesWithoutAFolderRaise) {
  Item& scene = AddEntry("scene_battle" + std::string(HotResManager::kSceneSuffix),
                         ePath::ePath_PersistantDataPath, {Text("a", "a")});
  HotResManager::ReadScene("Battle");
  // The call returns nothing, so the bundle held by the catalogue entry is what shows that the
  // scene was loaded, and it must be there as soon as the call returns.
  EXPECT_NE(scene.ab, nullptr);
  EXPECT_THROW(HotResManager::ReadUI("UI"), std::invalid_argument);
  EXPECT_THROW(HotResManager::ReadTile2D("Tile_3"), std::invalid_argument);
}

// Three ways to fail at the start: Nowhere has no catalogue entry, Listed has an entry without a
// place to load from, and the bundle of Hero01 is loaded but holds no asset called other.
TEST_F(ReadersTest, ModelReadsThatCannotStartReturnFalseAndStartNothing) {
  StartShell(kRecorder);
  AddEntry("model_listed", ePath::ePath_None);
  AddEntry("model_hero01", ePath::ePath_PersistantDataPath, {Model("hero01" + kTpl, "Hero01")});
  // Loaded beforehand so that the missing asset can be noticed within the call itself.
  HotResManager::GetAssetBundle("model_hero01");
  const auto tasks = engine().runningTaskCount();
  for (const char* path :
       {"Model/Hero/Nowhere/Nowhere", "Model/Hero/Listed/Listed", "Model/Hero/Hero01/Other"}) {
    EXPECT_FALSE(HotResManager::ReadModelAsync(engine().CreateObject("P"), std::string(path),
                                               Function("OnModel"), {}, false))
        << path;
  }
  // A flag left set after a refused read would make the manager look busy with a read that never
  // started.
  EXPECT_FALSE(HotResManager::m_isReadingModel());
  EXPECT_EQ(engine().runningTaskCount(), tasks);
}

TEST_F(ReadersTest, APooledInstanceIsReusedResetAndActivated) {
  StartShell(kRecorder);
  AddEntry("model_hero01", ePath::ePath_PersistantDataPath, {Model("hero01" + kTpl, "Hero01")});
  // The pool is asked only when the bundle is already loaded; without this line the read would
  // create a new instance.
  HotResManager::GetAssetBundle("model_hero01");
  platform::SceneObject* oldParent = engine().CreateObject("Old");
  // The instance starts with a wrong parent, position, scale and rotation and is inactive, so each
  // reset checked below has something to undo.
  platform::SceneObject* pooled = engine().CreateObject("Pooled", oldParent->transform());
  pooled->transform()->set_localPosition({1, 2, 3});
  pooled->transform()->set_localScale({2, 2, 2});
  pooled->transform()->set_localRotation(platform::Quaternion::Euler(0, 90, 0));
  pooled->SetActive(false);
  // The key must be exactly the path passed to the read, including its case.
  ASSERT_TRUE(Helper::AddToModelPool(pooled, std::string("Model/Hero/Hero01/Hero01")));
  Run("parent = SceneObject('Parent')");
  // Counted after the parent exists, so that a newly created model would be the only thing to
  // change the number.
  const std::size_t objects = engine().objects().size();

  Run("HotResManager.ReadModelAsync(parent, 'Model/Hero/Hero01/Hero01', OnModel, 7, false)");
  // Even a pooled instance is delivered through the callback on a later frame, so callers can rely
  // on ReadModelAsync returning first.
  EXPECT_EQ(Eval<int>("#models"), 0) << "one frame later";
  engine().Tick();
  ASSERT_EQ(Eval<int>("#models"), 1);
  EXPECT_EQ(Eval<std::string>("models[1].obj.name"), "Pooled");
  EXPECT_EQ(Eval<int>("models[1].param"), 7);
  EXPECT_EQ(engine().objects().size(), objects) << "nothing instantiated";
  EXPECT_TRUE(pooled->activeSelf());
  EXPECT_TRUE(Eval<bool>("models[1].obj.transform.parent == parent.transform"));
  const platform::Transform* t = pooled->transform();
  EXPECT_EQ(t->localPosition().x, 0);
  EXPECT_EQ(t->localScale().y, 1);
  // A w of 1 means no rotation; the 90 degree turn given above would leave about 0.71.
  EXPECT_EQ(t->localRotation().w, 1);
  EXPECT_FALSE(HotResManager::m_isReadingModel());
}

TEST_F(ReadersTest, AReadWhoseParentIsGoneCallsNothingAndThePooledInstanceGoesBack) {
  StartShell(kRecorder);
  AddEntry("model_hero01", ePath::ePath_PersistantDataPath, {Model("hero01" + kTpl, "Hero01")});
  const std::string path = "Model/Hero/Hero01/Hero01";
  platform::SceneObject* pooled = engine().CreateObject("Pooled");
  Helper::AddToModelPool(pooled, path);

  // A fresh load (the bundle is not loaded yet, so the pool is not asked), then one that
  // takes the pooled instance, then one that completes.
  Run("gone = SceneObject('Gone') kept = SceneObject('Kept')");
  Run("HotResManager.ReadModelAsync(gone, '" + path + "', OnModel, 'load', false)");
  Run("HotResManager.ReadModelAsync(gone, '" + path + "', OnModel, 'pooled', false)");
  Run("HotResManager.ReadModelAsync(kept, '" + path + "', OnModel, 'kept', false)");
  // All three reads are requested while their parents exist, and the parent is destroyed before
  // any frame runs, so the first two find it gone only when they want to deliver.
  engine().DestroyImmediate(engine().Find("Gone"));
  // Waits for a callback instead of a fixed number of frames, since loading the bundle may take
  // several.
  ASSERT_TRUE(FramesUntil([&] { return Eval<int>("#models") == 1; }));
  EXPECT_EQ(Eval<std::string>("models[1].param"), "kept");
  EXPECT_FALSE(HotResManager::m_isReadingModel());
  // The instance taken for the destroyed parent must return under the same path, otherwise it
  // would be lost to later reads.
  EXPECT_EQ(Helper::GetModelPoolObj(path), pooled) << "back in the pool";
  EXPECT_EQ(engine().Find("Hero01"), engine().Find("Kept")->transform()->GetChild(0)->gameObject())
      << "only the kept parent got an instance";
}

TEST_F(ReadersTest, LateAtlasRequestsAreAnsweredByTheAtlasReader) {
  AddEntry("atlas_common", ePath::ePath_PersistantDataPath, {Atlas("common"), Image("atlas.png")});
  // The script host hands the network side its atlas reader.
  LuaManager::Instance().Create();
  Premier::Instance().Create();
  const auto atlas = runtime->spriteAtlases().RequestAtlas("Common");
  ASSERT_NE(atlas, nullptr);
  // The late request and a direct read must give the same object, which shows that both go through
  // one reader and one loaded bundle.
  EXPECT_EQ(atlas, HotResManager::ReadAtlas("Common"));
  // No bundle exists for this name, and the request passes the reader's null on.
  EXPECT_EQ(runtime->spriteAtlases().RequestAtlas("Other"), nullptr);
}

TEST_F(ReadersTest, TheLoadingScreenRotatesPicturesFromTheirBundles) {
  Bootstrap& boot = StartShell();
  ScreenFitting& screen = *boot.loadingUI.Get();
  platform::RawImage* picture = screen.selfComps[1]->GetComponent<platform::RawImage>();
  screen.loadingPicChangeInterval = 1;
  screen.loadingPicList = {"bg1", "bg2"};
  // The loading screen's bundles carry ".png" in their names, while ReadImage looks for names
  // without it, such as image_item01. The asset inside is plain bg1.
  AddEntry("image_bg1.png", ePath::ePath_PersistantDataPath, {Image("bg1")});
  AddEntry("image_bg2.png", ePath::ePath_PersistantDataPath, {Image("bg2")});
  const auto frames = [&](int count) {
    for (int i = 0; i < count; ++i) {
      engine().Tick();
    }
  };
  frames(40);
  // Which picture shows after 40 frames is left open, so either one is accepted.
  EXPECT_THAT(picture->texture(), ::testing::AnyOf("bg1", "bg2"));
  EXPECT_THAT(console, Contains(HasSubstr("log: persistentDataPath File Exists")));

  // Both bundles are loaded by now or by the reader; the files are not needed again.
  HotResManager::GetAssetBundle("image_bg1.png");
  HotResManager::GetAssetBundle("image_bg2.png");
  std::filesystem::remove(Persistent("image_bg1.png"));
  std::filesystem::remove(Persistent("image_bg2.png"));
  // Clearing the log and the texture makes the checks below speak only for the second round, in
  // which a picture has to be set again without its file.
  console.clear();
  picture->set_texture("");
  frames(40);
  EXPECT_THAT(picture->texture(), ::testing::AnyOf("bg1", "bg2"));
  EXPECT_THAT(console, ::testing::Not(Contains(HasSubstr("error:"))));

  // The same name twice means that the screen tries bg3 whichever entry it picks. The bundle opens
  // but holds an asset called other, which gives the error about the missing texture.
  screen.loadingPicList = {"bg3", "bg3"};
  AddEntry("image_bg3.png", ePath::ePath_PersistantDataPath, {Image("other")});
  frames(40);
  EXPECT_THAT(console, Contains("error: 找不到Texture2D资源 bg3"));
  screen.loadingPicList = {"bg4", "bg4"};
  // This entry comes without contents, so the failure lies in the bundle and not in the asset, and
  // a different message is logged.
  AddEntry("image_bg4.png", ePath::ePath_PersistantDataPath);
  frames(40);
  EXPECT_THAT(console, Contains("error: 找不到替换的loading图片 bg4"));
}

}  // namespace
}  // namespace qorvale
