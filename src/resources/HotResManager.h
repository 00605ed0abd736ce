#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/assets/AssetBundle.h"
#include "platform/engine/SceneObject.h"
#include "platform/lua/FunctionRef.h"
#include "platform/tasks/Task.h"
#include "resources/DigestText.h"
#include "resources/ScriptValue.h"

namespace qorvale {

class Runtime;

// A bundle name and the name of an asset inside it.
struct BundleAsset {
  std::string bundle;
  std::string asset;
  bool operator==(const BundleAsset&) const = default;
};

// The resource manager: the catalogue of every resource file, the built-in coded names, the
// download addresses, pack activation and bundle naming; the bundle loader with its cache in
// the catalogue entries; the typed readers and the one-at-a-time model read queue.
class HotResManager {
 public:
  enum class eDownStatus : std::int32_t {
    eDownStatus_None = 0,
    eDownStatus_Downloading = 1,
    eDownStatus_Finish = 2,
  };
  enum class eZipStatus : std::int32_t {
    eZipStatus_None = 0,
    eZipStatus_Wait = 1,
    eZipStatus_Zipping = 2,
    eZipStatus_Finish = 3,
  };
  enum class ePath : std::int32_t {
    ePath_None = 0,
    ePath_StreamingAssets = 1,
    ePath_PersistantDataPath = 2,
  };

  // One entry of the resource catalogue. What the catalogue walks read (numbers, name)
  // comes first, within the first two cache lines.
  struct Item {
    std::int32_t pack = 0;
    std::int32_t zipType = 0;
    eDownStatus downStatus = eDownStatus::eDownStatus_None;
    eZipStatus zipStatus = eZipStatus::eZipStatus_None;
    std::int32_t ver = 0;
    std::int32_t size = 0;
    std::int32_t zipsize = 0;
    ePath path = ePath::ePath_None;
    std::int32_t urlIndex = 0;
    std::string name;
    std::string type;
    DigestText md5;
    DigestText md5zip;
    // From a signed manifest: the SHA-256 of the file and of its archive, as the 64
    // hexadecimal digits it gives (kept as text: decoding 20,000 of them costs more).
    std::optional<std::array<char, 64>> sha256;
    std::optional<std::array<char, 64>> sha256zip;
    // The loaded bundle; once set it stays for the rest of the process.
    std::shared_ptr<platform::AssetBundle> ab;
  };

  // A model read waiting for the one in flight.
  struct LoadModelCache {
    platform::Ref<platform::SceneObject> parent;
    std::string fileName;
    lua::FunctionRef callback;
    ScriptValue param;
    bool isCreature = false;
  };

  // File name to entry, walked in the order the entries were added. An entry's name must
  // not change once it is added: the index keys on it.
  class Catalogue {
   public:
    // False (and nothing changes) when the name is already there.
    bool Add(std::shared_ptr<Item> item);
    Item* Find(std::string_view name) const;
    // Makes room for this many entries in all.
    void Reserve(std::size_t count);
    const std::vector<std::shared_ptr<Item>>& inOrder() const { return items_; }
    std::size_t size() const { return items_.size(); }

   private:
    // Open addressing over the entries' own names: a manifest brings tens of thousands of
    // entries, and a node and a key copy for each cost more than reading them.
    struct Slot {
      std::size_t hash = 0;
      Item* item = nullptr;
    };
    std::size_t SlotIndex(std::string_view name, std::size_t hash) const;
    void Rehash(std::size_t slotCount);

    std::vector<std::shared_ptr<Item>> items_;
    std::vector<Slot> slots_;  // a power of two in size, at most three quarters in use
  };

  // The template suffix of the engine's stored object templates (models, effects) and
  // the suffix of its scene files.
  static constexpr std::string_view kTemplateSuffix = ".tpl";
  static constexpr std::string_view kSceneSuffix = ".scene";

  static std::map<std::string, std::string>& abcodes_();
  static std::vector<std::string>& url_();
  static double& nDownloadShowRate();
  static Catalogue& items_();
  static std::string WWW_STREAM_ASSET_PATH();
  static std::string FILE_STREAM_ASSET_PATH();

  static bool UseHotBundle();
  static std::string url_ver();
  static constexpr std::string_view resourcesDir_() { return "Assets/Temp/res/"; }
  static std::string pbDir_();
  static std::string luaDir_();

  static std::string DecodeStreamingAssetsFileName(const std::string& name);
  static std::string GetDownloadUrl(std::int32_t nIndex);
  static bool IsUsePack(std::int32_t nIndex);
  static void SetUsePack(std::int32_t nIndex);
  static std::int32_t GetBundlePackID(const std::optional<std::string>& abname);
  static std::string GetModelABName(const std::optional<std::string>& fileName);
  static std::string GetSceneABName(const std::optional<std::string>& fileName);

  // The naming rules of the typed readers: name passed -> bundle and asset. The UI and
  // tile rules throw std::invalid_argument for a name without the folder they need.
  static BundleAsset UIName(const std::string& name);
  static BundleAsset AtlasName(const std::string& name);
  static BundleAsset ImageName(const std::string& name);
  static BundleAsset ModelName(const std::string& name);
  static BundleAsset SoundName(const std::string& name);
  static BundleAsset FxName(const std::string& name);
  static std::string SceneBundleName(const std::string& name);
  static BundleAsset TileName(const std::string& name);
  // Asset name in the general resource bundle "res".
  static std::string ResourceAssetName(const std::string& name);

  // The bundle loader. GetAssetBundle throws std::out_of_range for a name that is not in
  // the catalogue; a bundle that cannot be loaded gives null. The blocking reads of
  // built-in files read the built-in folder directly, so they need no frame to complete.
  static std::unordered_map<std::string, std::shared_ptr<platform::BundleRequest>>&
  loadABRequestCache();
  static std::shared_ptr<platform::AssetBundle>& Pb_();
  static std::shared_ptr<platform::AssetBundle>& Lua_();
  static std::shared_ptr<platform::AssetBundle>& Resource_();
  static std::shared_ptr<platform::AssetBundle>& UI_();
  static bool& m_isReadingModel();
  static std::deque<LoadModelCache>& m_readModelList();

  static void Cache();
  static std::shared_ptr<platform::AssetBundle> GetAssetBundle(const std::string& abname);
  // Makes sure the persistent file of `item` exists: unpacks a deferred archive at once, or
  // waits for the decode worker that has it (until it is written or its decode has failed).
  static void UnZipNow(Item& item, const std::filesystem::path& path, const std::string& abname);
  static void LoadAssetBundleAsync(const std::optional<std::string>& abname);
  static platform::Task<> AsyncLoadAssetBundle(std::filesystem::path path, std::string abname,
                                               std::string filename);
  // For built-in bundles of a scrambled build: `filename` is fetched from the built-in folder.
  static platform::Task<> AsyncLoadAssetBundleEx(std::string abname, std::string filename);
  static bool IsBundleLoaded(const std::optional<std::string>& abname);
  static bool IsBundleDownloaded(const std::optional<std::string>& abname);

  static void GetModelAssetBundleAsync(const std::string& abname, platform::SceneObject* parent,
                                       const std::string& fileName, lua::FunctionRef callback,
                                       ScriptValue param, bool isCreature,
                                       const std::string& srcFile);
  static platform::Task<> AsyncLoadModelAssetBundle(
      platform::Ref<platform::SceneObject> parent,
      std::shared_ptr<platform::BundleRequest> asyncRequest, std::string abname,
      std::string fileName, lua::FunctionRef callback, ScriptValue param, bool isCreature,
      std::string srcFile);
  // `fullPath` names the built-in file, relative to the built-in folder.
  static platform::Task<> AsyncLoadModelAssetBundleEx(platform::Ref<platform::SceneObject> parent,
                                                      std::string fullPath, std::string abname,
                                                      std::string fileName,
                                                      lua::FunctionRef callback, ScriptValue param,
                                                      bool isCreature, std::string srcFile);
  static void OnReadModelEnd();

  // The typed readers: null for a null name (logged), a name whose bundle is not in the
  // catalogue, a bundle that cannot be loaded or an asset the bundle does not have. The UI
  // and tile readers throw std::invalid_argument for a name without the folder they need.
  static std::shared_ptr<const platform::ObjectTemplate> ReadUI(
      const std::optional<std::string>& fileName);
  static std::shared_ptr<const platform::SpriteAtlas> ReadAtlas(
      const std::optional<std::string>& fileName);
  static std::shared_ptr<const platform::Texture2D> ReadImage(
      const std::optional<std::string>& fileName);
  static std::shared_ptr<const platform::ObjectTemplate> ReadModel(
      const std::optional<std::string>& fileName);
  static std::shared_ptr<const platform::AudioClip> ReadSound(
      const std::optional<std::string>& fileName);
  static std::shared_ptr<const platform::ObjectTemplate> ReadFx(
      const std::optional<std::string>& fileName);
  static void ReadScene(const std::optional<std::string>& fileName);
  static std::shared_ptr<const platform::Texture2D> ReadTile2D(
      const std::optional<std::string>& fileName);
  // The bytes of a text asset of the dedicated bundles; throw std::runtime_error when the
  // bundle is not loaded or has no such text asset.
  static std::vector<std::uint8_t> ReadPb(const std::string& fileName);
  static std::vector<std::uint8_t> ReadLua(const std::string& fileName);
  // Throws std::runtime_error when the "res" bundle is not loaded.
  template <class T>
  static std::shared_ptr<const T> ReadResource(const std::optional<std::string>& fileName) {
    return std::static_pointer_cast<const T>(ReadResourceAsset(fileName, T::kType));
  }
  static std::shared_ptr<const platform::Asset> ReadResourceAsset(
      const std::optional<std::string>& fileName, platform::AssetType type);

  // Starts or queues a model read; false when nothing was started. The tasks run on the
  // boot controller of Helper.mainLogicObj: without one, std::runtime_error.
  static bool ReadModelAsync(platform::SceneObject* parent,
                             const std::optional<std::string>& fileName, lua::FunctionRef callback,
                             ScriptValue param, bool isCreature);
  static platform::Task<> AsyncLoadModel(platform::Ref<platform::SceneObject> parent,
                                         std::shared_ptr<platform::AssetRequest> asyncRequest,
                                         lua::FunctionRef callback, ScriptValue param,
                                         bool isCreature, std::string srcFile);
  static platform::Task<> AsyncLoadModelCache(platform::Ref<platform::SceneObject> parent,
                                              platform::Ref<platform::SceneObject> cache,
                                              lua::FunctionRef callback, ScriptValue param,
                                              bool isCreature, std::string srcFile);

  // The script loader's last source: the script of that exact name in the "lua" bundle,
  // or none while the bundle is not loaded or has no such script.
  static std::optional<std::string> LuaBundleSource(const std::string& name);

  // Web image cache
  // A texture made from a web image. The cache owns it; scripts hold a reference that tests
  // as destroyed once CheckReleaseImageWWW has destroyed the texture.
  class WebTexture final : public platform::Object {
   public:
    explicit WebTexture(std::shared_ptr<const platform::Texture2D> image);
    // Null once destroyed.
    const std::shared_ptr<const platform::Texture2D>& image() const { return image_; }
    int width() const;
    int height() const;
    // Frees the pixels and marks the texture destroyed.
    void Destroy();
    const char* TypeName() const override { return "WebTexture"; }

   private:
    std::shared_ptr<const platform::Texture2D> image_;
  };
  struct TexWithRefCount {
    std::shared_ptr<WebTexture> tex;
    std::int32_t refCount = 0;
  };
  static std::map<std::string, TexWithRefCount>& wwwImageCache();
  // False (logged, nothing started) for a missing address or name, and for a folder or file
  // name that is not a plain relative path (absolute, or with an empty, "." or ".." part). The
  // read runs on the boot controller of Helper.mainLogicObj: without one, std::runtime_error.
  static bool ReadImageWWW(const std::optional<std::string>& url,
                           const std::optional<std::string>& folderName,
                           const std::optional<std::string>& fileName, lua::FunctionRef callback,
                           ScriptValue param);
  static bool ReleaseImageWWW(const std::optional<std::string>& url);
  static void CheckReleaseImageWWW();
  static platform::Task<> AsyncReadImageWWW(std::string url, std::string folderName,
                                            std::string fileName, lua::FunctionRef callback,
                                            ScriptValue param);
};

struct HotResManagerState {
  explicit HotResManagerState(Runtime& r) : runtime(r) {}

  Runtime& runtime;
  std::map<std::string, std::string> abcodes_;
  std::vector<std::string> url_;
  double nDownloadShowRate = 1.0;
  HotResManager::Catalogue items_;
  std::map<std::int32_t, bool> usePackCache;
  std::unordered_map<std::string, std::shared_ptr<platform::BundleRequest>> loadABRequestCache;
  std::shared_ptr<platform::AssetBundle> Pb_;
  std::shared_ptr<platform::AssetBundle> Lua_;
  std::shared_ptr<platform::AssetBundle> Resource_;
  std::shared_ptr<platform::AssetBundle> UI_;
  bool m_isReadingModel = false;
  std::deque<HotResManager::LoadModelCache> m_readModelList;
  // Web image cache
  std::map<std::string, HotResManager::TexWithRefCount> wwwImageCache;
};

}  // namespace qorvale
