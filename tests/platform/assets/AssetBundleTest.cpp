/*
 * Drives asset bundles through a running engine, checking typed lookup, sharing, unloading, error
 * messages and scene loading. Most tests pack a small archive in memory, open it from a file or
 * from bytes, and ask the resulting bundle for assets or the engine for scenes. Synchronous calls
 * give their result or throw at once. Asynchronous ones hand back a request, which ends when a
 * later frame delivers it, when Wait is called, or when its loader is destroyed. Tests therefore
 * run frames until a request is done and never expect it to finish by itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/assets/AssetBundle.h"
#include "platform/assets/AssetTestSupport.h"
#include "platform/assets/BundleWriter.h"
#include "platform/engine/Transform.h"
#include "platform/registry/ComponentRegistry.h"
#include "platform/runtime/PlatformComponents.h"
#include "platform/ui/Widgets.h"
#include "support/RuntimeFixture.h"

namespace qorvale::platform {
namespace {

using testing::Bytes;
using ::testing::ElementsAre;
using testing::EncodeImage;
using ::testing::HasSubstr;

// The scene test expects exactly two objects after loading this, a main camera and the text Login,
// so a change here needs one there.
constexpr const char* kLoginScene = R"({"objects": [
  {"name": "Main Camera", "tag": "MainCamera", "components": [{"type": "Camera"}]},
  {"name": "Txt_Title", "components": [{"type": "Text", "fields": {"text": "Login"}}]}]})";

class AssetBundleTest : public testing::RuntimeFixture {
 protected:
  // The order of the Add calls matters: the first test expects GetAllAssetNames to list the
  // entries in this order.
  static Bytes Bundle() {
    BundleWriter writer;
    writer.Add("lua/main.lua", AssetType::Text, "print('main')");
    writer.Add("atlas/icons.png", AssetType::Texture, EncodeImage(4, 4));
    // The atlas names its texture by entry name, so loading "icons" also brings in
    // "atlas/icons.png". The 2 by 2 sprite lies inside the 4 by 4 image.
    writer.Add(
        "icons", AssetType::SpriteAtlas,
        R"({"texture": "atlas/icons.png", "sprites": [{"name": "a", "rect": [0, 0, 2, 2]}]})");
    writer.Add("model/hero.tpl", AssetType::Template,
               R"({"name": "Hero", "components": [{"type": "Text", "fields": {"text": "hp"}}]})");
    writer.Add("scenes/login.scene", AssetType::Scene, kLoginScene);
    // Packing and opening accept these bytes; the error appears only when the entry is loaded as a
    // texture.
    writer.Add("broken.png", AssetType::Texture, "not an image");
    return writer.Finish();
  }
  // The file name doubles as the bundle's name, which is why error messages in these tests start
  // with "ui_login".
  std::filesystem::path BundleFile(const Bytes& bytes = Bundle()) {
    const auto path = dir / "ui_login";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the path reaches a loader.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Runs frames until the request is done; the loader's thread needs real time.
  void FramesUntilDone(const LoadRequest& request) {
    // The limit turns a request that never completes into a failure after roughly five seconds or
    // more instead of a hang. No sleep follows the completing frame.
    for (int i = 0; i < 5000 && !request.isDone(); ++i) {
      engine().RunFrame();
      if (!request.isDone()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // A failed ASSERT returns from this helper only; the calling test goes on with its next
    // statement.
    ASSERT_TRUE(request.isDone());
  }
};

TEST_F(AssetBundleTest, LoadsTypedAssetsByNameAndSharesThem) {
  const auto bundle = runtime->assets().LoadFromFile(BundleFile());
  EXPECT_EQ(bundle->name(), "ui_login");
  EXPECT_TRUE(bundle->Contains("icons"));
  EXPECT_FALSE(bundle->Contains("Icons"));
  EXPECT_THAT(bundle->GetAllAssetNames(),
              ElementsAre("lua/main.lua", "atlas/icons.png", "icons", "model/hero.tpl",
                          "scenes/login.scene", "broken.png"));
  EXPECT_THAT(bundle->GetAllScenePaths(), ElementsAre("scenes/login.scene"));

  EXPECT_EQ(bundle->LoadAsset<TextAsset>("lua/main.lua")->text(), "print('main')");
  EXPECT_EQ(bundle->LoadAsset<Texture2D>("lua/main.lua"), nullptr);  // another type
  EXPECT_EQ(bundle->LoadAsset<TextAsset>("lua/missing.lua"), nullptr);

  const auto atlas = bundle->LoadAsset<SpriteAtlas>("icons");
  ASSERT_NE(atlas, nullptr);
  // Compares pointers, not contents: a second load must return the same object. The next line asks
  // the same of the atlas's texture and the texture loaded under its own name.
  EXPECT_EQ(bundle->LoadAsset<SpriteAtlas>("icons"), atlas);
  EXPECT_EQ(bundle->LoadAsset<Texture2D>("atlas/icons.png"), atlas->texture());
}

TEST_F(AssetBundleTest, DamagedAssetDataIsAnErrorNamingBundleAndAsset) {
  const auto bundle = runtime->assets().LoadFromMemory(Bundle(), "memory_bundle");
  EXPECT_THAT([&] { bundle->LoadAsset<Texture2D>("broken.png"); },
              ::testing::ThrowsMessage<BundleError>(
                  HasSubstr("memory_bundle: texture 'broken.png': not a PNG or JPEG image")));
  // Ten bytes are fewer than the 40 header bytes that RawBundle writes, so the open itself has to
  // fail, by throwing rather than returning null.
  EXPECT_THROW(runtime->assets().LoadFromMemory(Bytes(10, 0), "tiny"), BundleError);
}

TEST_F(AssetBundleTest, UnloadForgetsTheBundleButNotAssetsHeldElsewhere) {
  const auto bundle = runtime->assets().LoadFromFile(BundleFile());
  const auto text = bundle->LoadAsset<TextAsset>("lua/main.lua");
  bundle->Unload();
  EXPECT_FALSE(bundle->isLoaded());
  EXPECT_FALSE(bundle->Contains("lua/main.lua"));
  EXPECT_TRUE(bundle->GetAllAssetNames().empty());
  EXPECT_EQ(text->text(), "print('main')");
  // After Unload the queries answer as for an empty bundle, but loading throws, so a caller can
  // tell an unloaded bundle from a missing asset, which gives null.
  EXPECT_THAT(
      [&] { bundle->LoadAsset<TextAsset>("lua/main.lua"); },
      ::testing::ThrowsMessage<BundleError>(HasSubstr("ui_login: the bundle has been unloaded")));
  // The exception comes from the call itself; no failed request is returned.
  EXPECT_THROW(bundle->LoadAssetAsync<TextAsset>("lua/main.lua"), BundleError);
  EXPECT_TRUE(runtime->assets().loadedBundles().empty());
}

TEST_F(AssetBundleTest, AsynchronousOpenCompletesOnALaterFrame) {
  engine().RunFrame();
  const std::int64_t asked = engine().time().frameCount();
  const auto request = runtime->assets().LoadFromFileAsync(BundleFile());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the work is long done
  // Even with the background work finished, the request stays pending until a frame delivers it.
  // Were the sleep too short, this would still pass but prove less.
  EXPECT_FALSE(request->isDone());
  FramesUntilDone(*request);
  EXPECT_GT(request->completedFrame(), asked);
  EXPECT_EQ(request->error(), "");
  ASSERT_NE(request->assetBundle(), nullptr);
  EXPECT_TRUE(request->assetBundle()->Contains("icons"));

  const auto memory = runtime->assets().LoadFromMemoryAsync(Bundle(), "in_memory");
  FramesUntilDone(*memory);
  EXPECT_EQ(memory->assetBundle()->name(), "in_memory");
  EXPECT_EQ(runtime->assets().loadedBundles().size(), 2u);
}

TEST_F(AssetBundleTest, AsynchronousOpenOfABadBundleEndsWithItsError) {
  const auto missing = runtime->assets().LoadFromFileAsync(dir / "missing");
  const Bytes whole = Bundle();
  // Fifty bytes keep a whole 40-byte header but lose the index it points to, so the error concerns
  // the index and not the header.
  const auto truncated =
      runtime->assets().LoadFromMemoryAsync(Bytes(whole.begin(), whole.begin() + 50), "cut");
  FramesUntilDone(*missing);
  FramesUntilDone(*truncated);
  EXPECT_EQ(missing->assetBundle(), nullptr);
  EXPECT_THAT(missing->error(), HasSubstr("No such file or directory"));
  EXPECT_THAT(truncated->error(), HasSubstr("cut: the index"));
}

// The bundle is taken by value so that the coroutine keeps it alive while suspended. The log and
// the engine are references and must outlive the task.
Task<> LoadTexture(std::shared_ptr<AssetBundle> bundle, std::vector<std::string>& log,
                   Engine& engine) {
  auto request = bundle->LoadAssetAsync<Texture2D>("atlas/icons.png");
  // The entry exists but is text. The synchronous load returns null for such a mismatch; here the
  // request ends with an error instead.
  auto missing = bundle->LoadAssetAsync<Texture2D>("lua/main.lua");
  co_await WaitFor(request);
  log.push_back("texture " + std::to_string(request->Get<Texture2D>()->width()));
  // A task must resume in the very frame that completes its request, not one frame later.
  log.push_back(engine.time().frameCount() == request->completedFrame() ? "resumed in its frame"
                                                                        : "resumed late");
  co_await WaitFor(missing);
  log.push_back(missing->error());
}

TEST_F(AssetBundleTest, TasksAwaitAsynchronousAssetLoads) {
  const auto bundle = runtime->assets().LoadFromFile(BundleFile());
  std::vector<std::string> log;
  Component* owner = engine().CreateObject("owner")->AddComponent<Component>();
  owner->StartTask(LoadTexture(bundle, log, engine()));
  EXPECT_TRUE(log.empty());
  for (int i = 0; i < 5000 && log.size() < 3; ++i) {
    engine().RunFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_THAT(log, ElementsAre("texture 4", "resumed in its frame",
                               HasSubstr("ui_login: no texture 'lua/main.lua'")));
  // The asynchronous load put the texture in the bundle's cache.
  const auto again = bundle->LoadAssetAsync<Texture2D>("atlas/icons.png");
  again->Wait();
  EXPECT_EQ(again->asset(), bundle->LoadAsset<Texture2D>("atlas/icons.png"));
}

TEST_F(AssetBundleTest, WaitCompletesARequestAtOnce) {
  const auto request = runtime->assets().LoadFromMemoryAsync(Bundle(), "waited");
  request->Wait();
  ASSERT_TRUE(request->isDone());
  const auto bundle = request->assetBundle();
  ASSERT_NE(bundle, nullptr);
  // Many loads in flight: each wait finds its request queued, running or worked.
  std::vector<std::shared_ptr<AssetRequest>> loads;
  for (int i = 0; i < 40; ++i) {
    loads.push_back(bundle->LoadAssetAsync<ObjectTemplate>("model/hero.tpl"));
  }
  // Waiting from the last request to the first means the first waits meet requests with many
  // others ahead of them, while later ones may find the work already done.
  for (auto it = loads.rbegin(); it != loads.rend(); ++it) {
    (*it)->Wait();
    ASSERT_TRUE((*it)->isDone());
    EXPECT_EQ((*it)->Get<ObjectTemplate>()->rootName(), "Hero");
  }
  engine().RunFrame();
  // Wait completed this request before the test ran a frame, so frame 0 is recorded, and the
  // RunFrame above must not complete it a second time.
  EXPECT_EQ(loads.front()->completedFrame(), 0);
}

TEST_F(AssetBundleTest, StoppingTheLoaderEndsPendingLoadsWithAnError) {
  ComponentRegistry registry;
  // A loader of its own can be destroyed without touching the runtime's. The registry is declared
  // first and so outlives it.
  auto loader = AssetLoader::Create(engine(), registry);
  const auto bundle = loader->LoadFromMemory(Bundle(), "own");
  std::vector<std::shared_ptr<LoadRequest>> requests;
  for (int i = 0; i < 20; ++i) {
    requests.push_back(loader->LoadFromMemoryAsync(Bundle(), "pending"));
  }
  // No frame runs between the requests and this reset, so even a load whose work is finished was
  // never delivered and must end with the error.
  loader.reset();
  for (const auto& request : requests) {
    EXPECT_TRUE(request->isDone());
    EXPECT_EQ(request->error(), "the asset loader has stopped");
  }
  EXPECT_THROW(bundle->LoadAssetAsync<TextAsset>("lua/main.lua"), BundleError);
  // Synchronous loads need only the bundle, which outlives its loader; the asynchronous one above
  // needs the loader and throws.
  EXPECT_EQ(bundle->LoadAsset<TextAsset>("lua/main.lua")->text(), "print('main')");
}

TEST_F(AssetBundleTest, UnloadingUnusedAssetsDropsOnlyThoseNobodyHolds) {
  const auto bundle = runtime->assets().LoadFromFile(BundleFile());
  const auto held = bundle->LoadAsset<TextAsset>("lua/main.lua");
  // With only weak pointers in the test, the bundle's cache is what keeps the atlas alive until
  // the unload.
  std::weak_ptr<const SpriteAtlas> atlas = bundle->LoadAsset<SpriteAtlas>("icons");
  std::weak_ptr<const Texture2D> texture = atlas.lock()->texture();
  // The texture becomes unused only once the atlas is gone, so this one call has to release both,
  // whichever the cache visits first.
  engine().UnloadUnusedAssets();
  EXPECT_TRUE(atlas.expired());
  EXPECT_TRUE(texture.expired());  // held only by the atlas
  EXPECT_EQ(bundle->LoadAsset<TextAsset>("lua/main.lua"), held);
}

TEST_F(AssetBundleTest, ScenesOfLoadedBundlesLoadByName) {
  const auto bundle = runtime->assets().LoadFromFile(BundleFile());
  // The short name "login" finds the entry "scenes/login.scene", without its folder and extension.
  engine().LoadScene("login");
  EXPECT_EQ(engine().activeScene().name, "login");
  ASSERT_NE(engine().mainCamera(), nullptr);
  EXPECT_EQ(engine().Find("Txt_Title")->GetComponent<Text>()->text(), "Login");

  engine().LoadScene("scenes/login.scene");  // by entry name, replacing the scene's objects
  // Two and not four: the objects of the first load are gone.
  EXPECT_EQ(engine().objects().size(), 2u);

  // A registered scene comes first; the bundle loaded last wins over earlier ones.
  engine().RegisterScene("login", [](Engine& e) { e.CreateObject("registered"); });
  engine().LoadScene("login");
  EXPECT_NE(engine().Find("registered"), nullptr);
  BundleWriter other;
  other.Add("login.scene", AssetType::Scene, R"({"objects": [{"name": "other"}]})");
  other.Add("battle.scene", AssetType::Scene, R"({"objects": [{"name": "battle"}]})");
  const auto newer = runtime->assets().LoadFromMemory(other.Finish(), "newer");
  engine().LoadScene("battle");
  EXPECT_NE(engine().Find("battle"), nullptr);

  newer->Unload();
  // A name found nowhere is an invalid argument, unlike a scene that is found but cannot be built,
  // which gives a TemplateError or BundleError.
  EXPECT_THROW(engine().LoadScene("battle"), std::invalid_argument);
}

TEST_F(AssetBundleTest, ASceneThatCannotBeBuiltIsAClearError) {
  BundleWriter writer;
  writer.Add("bad.scene", AssetType::Scene,
             R"({"objects": [{"name": "A", "components": [{"type": "Nope"}]}]})");
  // Both scenes are packed and opened without complaint. This one fails as JSON, while "bad.scene"
  // parses and fails on its component type, hence the different exceptions below.
  writer.Add("damaged.scene", AssetType::Scene, "{");
  const auto bundle = runtime->assets().LoadFromMemory(writer.Finish(), "scenes");
  EXPECT_THAT([&] { engine().LoadScene("bad"); },
              ::testing::ThrowsMessage<TemplateError>(
                  HasSubstr("scene 'bad': object 'A': unknown component type 'Nope'")));
  EXPECT_THAT([&] { engine().LoadScene("damaged"); },
              ::testing::ThrowsMessage<BundleError>(
                  HasSubstr("scenes: scene 'damaged.scene': not valid JSON")));

  // Asked for inside a frame, the load happens at its end and the error is logged.
  struct Loader : Component {
    void Update() override { engine().LoadScene("bad"); }
  };
  engine().CreateObject("loader")->AddComponent<Loader>();
  // Neither frame may throw: the same failure that LoadScene threw when called directly must now
  // reach only the console.
  engine().RunFrame();
  engine().RunFrame();
  EXPECT_THAT(console, ::testing::Contains(HasSubstr("unknown component type 'Nope'")));
}

// Shell components register themselves with the runtime's registry, which already knows
// every platform component.
struct Marker : Component {
  std::string uid;
};

TEST_F(AssetBundleTest, TheRuntimeRegistryTakesFurtherComponentTypes) {
  ComponentRegistry& registry = runtime->components();
  EXPECT_NE(registry.Find("Text"), nullptr);
  EXPECT_NE(registry.Find("Camera"), nullptr);
  // The strings are the names templates use: "Marker" selects the type, and "UID" selects the
  // setter that receives the parsed value, whatever the C++ member is called.
  registry.Register<Marker>("Marker").Field(
      "UID", [](Marker& m, const FieldValue& v) { m.uid = v.AsString(); });
  const auto hero =
      ObjectTemplate::Parse("hero.tpl", testing::ToBytes(R"({"name": "Hero", "position": [0, 1, 0],
                                       "components": [{"type": "Marker", "fields": {"UID": "42"}}]})"));
  SceneObject* parent = engine().CreateObject("Stage");
  SceneObject* instance = hero->Instantiate(engine(), registry, parent->transform());
  EXPECT_EQ(instance->GetComponent<Marker>()->uid, "42");
  EXPECT_EQ(instance->transform()->parent(), parent->transform());
  // The template's position is applied relative to the parent given to Instantiate.
  EXPECT_EQ(instance->transform()->localPosition(), (Vector3{0, 1, 0}));
}

}  // namespace
}  // namespace qorvale::platform
