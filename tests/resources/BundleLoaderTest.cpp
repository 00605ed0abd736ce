/*
 * Tests how asset bundles are found, opened and cached through HotResManager, with files that the
 * tests write to the built-in or the persistent folder. A read starts from a catalogue entry made
 * by AddEntry, and the opened bundle is kept in that entry. Further tests cover archives that are
 * still packed, a decode or load already under way, and model reads whose results reach a script
 * callback. The last fixture repeats the loads in a build whose built-in files are scrambled.
 * Tests of asynchronous loads run frames until the script or the catalogue shows the result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "codec/ZIPWrapper.h"
#include "core/Scramble.h"
#include "core/ShellSettings.h"
#include "resources/CreaturePick.h"
#include "resources/ResourceTestSupport.h"

namespace qorvale {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace testing;

class BundleLoaderTest : public ResourceFixture {
 protected:
  std::size_t LoadedBundles() { return runtime->assets().loadedBundles().size(); }
  // The bundle as a built-in LZMA archive under "<name>.zip".
  void WriteBuiltinArchive(const std::string& name, const std::vector<BundleEntry>& bundle) {
    // The compressor works from file to file, so a plain copy has to be written first.
    const auto plain = dir / (name + ".plain");
    WriteFile(plain, MakeBundle(bundle));
    std::filesystem::create_directories(Builtin("x").parent_path());
    ZIPWrapper::CompressFileLZMA(plain.string(), Builtin(name + ".zip").string());
  }
};

TEST_F(BundleLoaderTest, ABundleIsLoadedOnceAndKeptInItsEntry) {
  Item& item = AddEntry("ui_login", ePath::ePath_PersistantDataPath, {Model("LoginPanel", "L")});
  const auto first = HotResManager::GetAssetBundle("ui_login");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(item.ab, first);
  // With the file gone, a second read from disk could not succeed, so the same pointer must come
  // from the entry.
  std::filesystem::remove(Persistent("ui_login"));
  EXPECT_EQ(HotResManager::GetAssetBundle("ui_login"), first) << "the file is not read again";
  EXPECT_EQ(LoadedBundles(), 1u);
}

// Three outcomes differ: a name outside the catalogue throws, an entry without a place logs and
// gives null, and one whose file is absent gives null without a log line. The count is 2 because
// the synchronous and the asynchronous call each log once.
TEST_F(BundleLoaderTest, UnknownNamesAreErrorsAndEntriesWithoutACopyAreLogged) {
  EXPECT_THROW(HotResManager::GetAssetBundle("nowhere"), std::out_of_range);
  AddEntry("ui_bag", ePath::ePath_None);
  EXPECT_EQ(HotResManager::GetAssetBundle("ui_bag"), nullptr);
  HotResManager::LoadAssetBundleAsync(std::string("ui_bag"));
  EXPECT_EQ(std::count(console.begin(), console.end(), "error: cannot find ab ui_bag"), 2);
  AddEntry("ui_gone", ePath::ePath_StreamingAssets);
  EXPECT_EQ(HotResManager::GetAssetBundle("ui_gone"), nullptr);
  EXPECT_THAT(console, ::testing::Not(Contains(HasSubstr("ui_gone")))) << "a failed load is silent";
}

TEST_F(BundleLoaderTest, ADamagedBundleFileIsReportedAndLoadsAsNone) {
  AddEntry("ui_bad", ePath::ePath_PersistantDataPath);
  // The file exists but holds no bundle, and unlike an absent file this is reported.
  WriteFile(Persistent("ui_bad"), ToBytes("not a bundle"));
  EXPECT_EQ(HotResManager::GetAssetBundle("ui_bad"), nullptr);
  EXPECT_THAT(console, Contains(HasSubstr("HotResManager cannot open bundle")));
}

TEST_F(BundleLoaderTest, CacheLoadsTheDedicatedBundlesAndNeedsAllThree) {
  AddEntry("pb", ePath::ePath_StreamingAssets, {Text("login.pb", "pb")});
  AddEntry("lua", ePath::ePath_PersistantDataPath, {Text("Main", "x = 1")});
  // The entries for pb and lua are there already, so it is res alone that makes Cache throw. The
  // failed call does not stand in the way of the later one.
  EXPECT_THROW(HotResManager::Cache(), std::out_of_range) << "no res in the catalogue";
  AddEntry("res", ePath::ePath_PersistantDataPath, {Text("assets/temp/res/a", "a")});
  HotResManager::Cache();
  EXPECT_EQ(HotResManager::Pb_(), HotResManager::items_().Find("pb")->ab);
  EXPECT_EQ(HotResManager::Lua_(), HotResManager::items_().Find("lua")->ab);
  EXPECT_EQ(HotResManager::Resource_(), HotResManager::items_().Find("res")->ab);
  // Rules out that the comparison above passed with null on both sides.
  EXPECT_NE(HotResManager::Resource_(), nullptr);
}

TEST_F(BundleLoaderTest, ACopyAtTheOtherPlaceIsLoadedWhenTheFirstHasNone) {
  const struct {
    const char* name;
    ePath path;
    bool copyInDataFolder;
  } cases[] = {
      {"builtin_entry", ePath::ePath_StreamingAssets, true},
      {"persistent_entry", ePath::ePath_PersistantDataPath, false},
  };
  for (const auto& c : cases) {
    // The entry names one place, while the file is written only to the other.
    AddEntry(c.name, c.path);
    WriteFile(c.copyInDataFolder ? Persistent(c.name) : Builtin(c.name),
              MakeBundle({Text("a", "a")}));
    const auto bundle = HotResManager::GetAssetBundle(c.name);
    ASSERT_NE(bundle, nullptr) << c.name;
    EXPECT_TRUE(bundle->Contains("a")) << c.name;
  }
}

// A name the catalogue does not know counts as both loaded and downloaded, unlike a null name,
// which is neither. A built-in entry counts as downloaded from the start, but not as loaded before
// it has been read.
TEST_F(BundleLoaderTest, LoadedAndDownloadedStates) {
  AddEntry("missing", ePath::ePath_None);
  AddEntry("builtin", ePath::ePath_StreamingAssets, {Text("a", "a")});
  AddEntry("loaded", ePath::ePath_PersistantDataPath, {Text("a", "a")});
  HotResManager::GetAssetBundle("loaded");
  const struct {
    std::optional<std::string> name;
    bool loaded;
    bool downloaded;
  } cases[] = {
      {std::nullopt, false, false}, {"not in the catalogue", true, true},
      {"missing", false, false},    {"builtin", false, true},
      {"loaded", true, true},
  };
  for (const auto& c : cases) {
    const std::string shown = c.name.value_or("null");
    EXPECT_EQ(HotResManager::IsBundleLoaded(c.name), c.loaded) << shown;
    EXPECT_EQ(HotResManager::IsBundleDownloaded(c.name), c.downloaded) << shown;
  }
}

TEST_F(BundleLoaderTest, ADeferredArchiveIsUnpackedOnItsFirstRead) {
  Bootstrap& boot = StartShell();
  WriteBuiltinArchive("ui_late", {Text("a", "late")});
  const struct {
    const char* name;
    bool loads;
  } cases[] = {{"ui_late", true}, {"ui_lost", false}};
  // There is no archive behind ui_lost. Its read fails, yet it too ends as Finish and leaves the
  // list, just as the good one does; the name "other" must stay in place.
  for (const auto& c : cases) {
    Item& item = AddEntry(c.name, ePath::ePath_PersistantDataPath);
    item.zipType = 2;
    item.zipStatus = eZipStatus::eZipStatus_Wait;
    boot.lateUnZipList = {"other", c.name};
    const auto bundle = HotResManager::GetAssetBundle(c.name);
    EXPECT_EQ(bundle != nullptr, c.loads) << c.name;
    EXPECT_EQ(item.zipStatus, eZipStatus::eZipStatus_Finish) << c.name;
    EXPECT_THAT(boot.lateUnZipList, ElementsAre("other")) << c.name;
  }
  EXPECT_TRUE(std::filesystem::exists(Persistent("ui_late")));
  EXPECT_THAT(console, Contains(HasSubstr("UnZipNow cannot read the archive of ui_lost")));
}

TEST_F(BundleLoaderTest, AReadWaitsForTheDecodeWorkerUntilTheFileIsWrittenOrItsDecodeFailed) {
  const auto plain = dir / "plain";
  WriteFile(plain, MakeBundle({Text("a", "a")}));
  ZIPWrapper::CompressFileLZMA(plain.string(), (dir / "archive").string());
  std::ifstream in(dir / "archive", std::ios::binary);
  const Bytes archive{std::istreambuf_iterator<char>(in), {}};
  const struct {
    const char* name;
    Bytes bytes;
    bool loads;
  } cases[] = {{"ui_zipping", archive, true}, {"ui_damaged", ToBytes("no lzma here"), false}};
  for (const auto& c : cases) {
    Item& item = AddEntry(c.name, ePath::ePath_PersistantDataPath);
    // Set by hand to put the entry in the state of a decode under way; the worker started next
    // writes the file the read is waiting for.
    item.zipStatus = eZipStatus::eZipStatus_Zipping;
    ASSERT_TRUE(ZIPWrapper::AsyncDecodeNoCoroutine(c.name, c.bytes, Persistent(c.name).string()));
    // Waits until the worker is done with this name, then opens the file or, after a failed
    // decode, gives null.
    EXPECT_EQ(HotResManager::GetAssetBundle(c.name) != nullptr, c.loads) << c.name;
    EXPECT_EQ(item.zipStatus, eZipStatus::eZipStatus_Zipping) << "left for its owner to collect";
  }
}

TEST_F(BundleLoaderTest, AnAsynchronousLoadWaitsUntilDeferredUnpackingHasPassedItsOrder) {
  Bootstrap& boot = StartShell();
  for (const auto& [name, order] : {std::pair{"d2", 2}, {"d3", 3}, {"d4", 4}}) {
    Item& item = AddEntry(name, ePath::ePath_PersistantDataPath);
    // Here zipType serves as the position in the unpacking order, and the sizes 20, 30 and 40 feed
    // the percentage.
    item.zipType = order;
    item.size = order * 10;
  }
  const auto tip = [&] { return boot.loadingUI->textLabel->text(); };
  const auto frames = [&](int count) {
    for (int i = 0; i < count; ++i) {
      engine().Tick();
    }
  };
  // Both values let the load of order 3 go ahead: 4 has moved past it, and 0 does so too although
  // it is smaller.
  for (const std::int32_t endOrder : {4, 0}) {
    const std::string name = "m3_" + std::to_string(endOrder);
    AddEntry(name, ePath::ePath_PersistantDataPath, {Text("a", "a")}).zipType = 3;
    // Kept in reverse, so pop_back takes d2, the first in the unpacking order.
    boot.lateUnZipList = {"d4", "d3", "d2"};
    boot.nCurUnZipFileOrder = 2;
    HotResManager::LoadAssetBundleAsync(name);
    frames(20);
    EXPECT_EQ(tip(), "正在解压资源，不消耗流量[00FF00](0.00%)");
    EXPECT_FALSE(HotResManager::IsBundleLoaded(name));
    boot.lateUnZipList.pop_back();
    boot.nCurUnZipFileOrder = 3;
    frames(10);
    // Orders up to 3 count: d2 is done, so 20 of 20 + 30 gives 40.00%. d4 with its 40 comes later
    // and is left out.
    EXPECT_EQ(tip(), "正在解压资源，不消耗流量[00FF00](40.00%)") << "every 0.3 s";
    EXPECT_FALSE(HotResManager::IsBundleLoaded(name)) << "order 3 is being unpacked";
    boot.nCurUnZipFileOrder = endOrder;
    ASSERT_TRUE(FramesUntil([&] { return HotResManager::IsBundleLoaded(name); })) << endOrder;
    EXPECT_EQ(tip(), "正在加载场景");
  }
}

TEST_F(BundleLoaderTest, ASynchronousReadTakesTheModelBundleWhoseLoadIsInFlight) {
  StartShell(kRecorder);
  Item& item =
      AddEntry("model_hero01", ePath::ePath_PersistantDataPath, {Model("hero01.tpl", "Hero01")});
  platform::SceneObject* parent = engine().CreateObject("Parent");
  ASSERT_TRUE(HotResManager::ReadModelAsync(parent, "Model/Hero/Hero01/Hero01", Function("OnModel"),
                                            {}, false));
  ASSERT_EQ(HotResManager::loadABRequestCache().count("model_hero01"), 1u);
  const auto pending = HotResManager::loadABRequestCache().at("model_hero01");
  // Takes the bundle from the pending request and does not open the file a second time, which is
  // why one loaded bundle is counted at the end.
  const auto bundle = HotResManager::GetAssetBundle("model_hero01");
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle, pending->assetBundle()) << "the bundle of the load in flight";
  ASSERT_TRUE(FramesUntil([&] { return Eval<int>("#models") == 1; }));
  EXPECT_EQ(item.ab, bundle);
  EXPECT_TRUE(HotResManager::loadABRequestCache().empty());
  EXPECT_EQ(LoadedBundles(), 1u);
  EXPECT_EQ(Eval<std::string>("models[1].obj.name"), "Hero01");
}

// A creature model is handed over before the script's callback sees it; other models are not.
TEST_F(BundleLoaderTest, CreatureModelsAreHandedToThePickHookFirst) {
  StartShell(kRecorder);
  AddEntry("model_hero01", ePath::ePath_PersistantDataPath, {Model("hero01.tpl", "Hero01")});
  platform::SceneObject* parent = engine().CreateObject("Parent");
  std::vector<std::string> handed;
  // Counts the callbacks made so far, so the recorded text itself proves the order: 0 means that
  // the hook ran before the script heard of the model.
  resources::SetCreaturePickHook([&](platform::SceneObject& under, platform::SceneObject& model) {
    handed.push_back(under.name() + "/" + model.name() + " after " +
                     std::to_string(Eval<int>("#models")) + " callbacks");
  });
  for (const bool isCreature : {true, false}) {
    const int before = Eval<int>("#models");
    ASSERT_TRUE(HotResManager::ReadModelAsync(parent, "Model/Hero/Hero01/Hero01",
                                              Function("OnModel"), {}, isCreature));
    ASSERT_TRUE(FramesUntil([&] { return Eval<int>("#models") == before + 1; }));
  }
  EXPECT_EQ(handed, (std::vector<std::string>{"Parent/Hero01 after 0 callbacks"}));
}

TEST_F(BundleLoaderTest, QueuedModelReadsAreServedInOrderAndOneThatCannotBeReadIsDropped) {
  StartShell(kRecorder);
  AddEntry("model_hero01", ePath::ePath_PersistantDataPath, {Model("hero01.tpl", "Hero01")});
  // The first read starts at once and the other two queue. No bundle was set up for the second, so
  // it is dropped without a callback and the third takes its turn.
  Run(R"(
    parent = SceneObject("Parent")
    started = {
      HotResManager.ReadModelAsync(parent, "Model/Hero/Hero01/Hero01", OnModel, "first", false),
      HotResManager.ReadModelAsync(parent, "Model/Hero/Missing/Missing", OnModel, "second", false),
      HotResManager.ReadModelAsync(parent, "Model/Hero/Hero01/Hero01", OnModel, "third", false),
    }
  )");
  EXPECT_TRUE(Eval<bool>("started[1] and started[2] and started[3]")) << "queued reads are true";
  EXPECT_EQ(HotResManager::m_readModelList().size(), 2u);
  // Stops as soon as the first callback is seen, so that the third read can still be caught
  // running.
  ASSERT_TRUE(FramesUntil([&] { return Eval<int>("#models") >= 1; }));
  EXPECT_TRUE(HotResManager::m_isReadingModel()) << "the third started when the first ended";
  EXPECT_TRUE(HotResManager::m_readModelList().empty());
  ASSERT_TRUE(FramesUntil([&] { return Eval<int>("#models") == 2; }));
  EXPECT_EQ(Eval<std::string>("models[1].param .. ' ' .. models[2].param"), "first third");
  EXPECT_EQ(Eval<std::string>("models[2].path"), "Model/Hero/Hero01/Hero01");
  EXPECT_TRUE(Eval<bool>("models[2].obj.transform.parent == parent.transform"));
  EXPECT_FALSE(HotResManager::m_isReadingModel());
}

// Runs the fixture with a build configuration that has scrambling on. Config is static because its
// result is passed to the base constructor, before this object's own part exists.
class ScrambledBuildTest : public ResourceFixture {
 protected:
  ScrambledBuildTest() : ResourceFixture(Config()) {}
  static core::BuildConfiguration Config() {
    core::BuildConfiguration build;
    build.settings.needMix = true;
    build.settings.scrambleKey = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5};
    return build;
  }
  // A built-in entry whose file lies scrambled under a coded name.
  void AddScrambled(const std::string& name, const std::string& coded,
                    const std::vector<BundleEntry>& bundle) {
    AddEntry(name, ePath::ePath_StreamingAssets);
    // The catalogue knows the entry by its plain name, and this table maps that to the file name
    // on disk.
    HotResManager::abcodes_()[name] = coded;
    Bytes bytes = MakeBundle(bundle);
    scramble::ScrambleBytes(bytes, core::Settings().scrambleKey);
    WriteFile(Builtin(coded), bytes);
  }
};

// Takes three routes to a scrambled file: a direct read, an asynchronous load and a model read.
// Each gets its own bundle, as one already loaded would be served from its entry.
TEST_F(ScrambledBuildTest, BuiltinBundlesAreDescrambledOnEveryPath) {
  StartShell(kRecorder);
  AddScrambled("ui_login", "c1", {Text("a", "login")});
  AddScrambled("ui_bag", "c2", {Text("a", "bag")});
  AddScrambled("model_hero01", "c3", {Model("hero01.tpl", "Hero01")});

  const auto bundle = HotResManager::GetAssetBundle("ui_login");
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(bundle->LoadAsset<platform::TextAsset>("a")->text(), "login");

  HotResManager::LoadAssetBundleAsync(std::string("ui_bag"));
  ASSERT_TRUE(FramesUntil([] { return HotResManager::IsBundleLoaded(std::string("ui_bag")); }));
  EXPECT_EQ(HotResManager::items_().Find("ui_bag")->ab->LoadAsset<platform::TextAsset>("a")->text(),
            "bag");

  platform::SceneObject* parent = engine().CreateObject("Parent");
  ASSERT_TRUE(HotResManager::ReadModelAsync(parent, "Model/Hero/Hero01/Hero01", Function("OnModel"),
                                            {}, false));
  EXPECT_TRUE(HotResManager::loadABRequestCache().empty()) << "memory loads are not cached";
  ASSERT_TRUE(FramesUntil([&] { return Eval<int>("#models") == 1; }));
  EXPECT_FALSE(HotResManager::m_isReadingModel());
}

}  // namespace
}  // namespace qorvale
