#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qorvale {

class Runtime;

// A bundle name and the name of an asset inside it.
struct BundleAsset {
  std::string bundle;
  std::string asset;
  bool operator==(const BundleAsset&) const = default;
};

// The resource manager's locations and tables: the catalogue of every resource file, the
// built-in coded names, the download addresses, pack activation and bundle naming.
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

  // One entry of the resource catalogue.
  struct Item {
    std::int32_t pack = 0;
    std::int32_t zipType = 0;
    eDownStatus downStatus = eDownStatus::eDownStatus_None;
    eZipStatus zipStatus = eZipStatus::eZipStatus_None;
    std::string type;
    std::string name;
    std::int32_t ver = 0;
    std::int32_t size = 0;
    std::string md5;
    std::string md5zip;
    std::int32_t zipsize = 0;
    ePath path = ePath::ePath_None;
    std::int32_t urlIndex = 0;
  };

  // File name to entry, walked in the order the entries were added.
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
    std::vector<std::shared_ptr<Item>> items_;
    // Looked up by string_view without building a string.
    struct NameHash {
      using is_transparent = void;
      std::size_t operator()(std::string_view name) const {
        return std::hash<std::string_view>{}(name);
      }
    };
    std::unordered_map<std::string, Item*, NameHash, std::equal_to<>> byName_;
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
  static std::string resourcesDir_() { return "Assets/Temp/res/"; }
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
};

struct HotResManagerState {
  explicit HotResManagerState(Runtime& r) : runtime(r) {}

  Runtime& runtime;
  std::map<std::string, std::string> abcodes_;
  std::vector<std::string> url_;
  double nDownloadShowRate = 1.0;
  HotResManager::Catalogue items_;
  std::map<std::int32_t, bool> usePackCache;
};

}  // namespace qorvale
