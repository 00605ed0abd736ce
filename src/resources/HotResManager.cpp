#include "resources/HotResManager.h"

#include <algorithm>
#include <stdexcept>

#include "boot/GameGlobal.h"
#include "platform/runtime/Runtime.h"
#include "script/Helper.h"

namespace qorvale {

namespace {

constexpr std::int32_t kPacksPerGroup = 30;

HotResManagerState& S() {
  return Runtime::Current().State<HotResManagerState>();
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string WithSuffix(std::string lower, std::string_view suffix) {
  if (!EndsWith(lower, suffix)) {
    lower += suffix;
  }
  return lower;
}

std::string PackSettingKey(std::int32_t pack) {
  return "HotResPackActivited" + std::to_string(pack / kPacksPerGroup);
}

// The pack's bit in its group's setting; a negative pack lands on bit 31, which no pack
// ever sets (the shift count is taken modulo 32, as the stored format has always had it).
int PackBit(std::int32_t pack) {
  return static_cast<int>(1u << (static_cast<unsigned>(pack % kPacksPerGroup) & 31u));
}

// The part after position `a` (a == npos: the whole text), up to the next "/" when
// there is one: the folder rule shared by images and models.
BundleAsset FolderRule(const std::string& prefix, const std::string& lower, std::size_t a) {
  const std::size_t from = a == std::string::npos ? 0 : a + 1;
  const std::size_t b = a == std::string::npos ? std::string::npos : lower.find('/', a + 1);
  if (b == std::string::npos) {
    return {prefix + lower.substr(from), lower.substr(from)};
  }
  return {prefix + lower.substr(from, b - from), lower.substr(b + 1)};
}

}  // namespace

bool HotResManager::Catalogue::Add(std::shared_ptr<Item> item) {
  if (!byName_.try_emplace(item->name, item.get()).second) {
    return false;
  }
  items_.push_back(std::move(item));
  return true;
}

void HotResManager::Catalogue::Reserve(std::size_t count) {
  items_.reserve(count);
  byName_.reserve(count);
}

HotResManager::Item* HotResManager::Catalogue::Find(std::string_view name) const {
  const auto it = byName_.find(name);
  return it != byName_.end() ? it->second : nullptr;
}

std::map<std::string, std::string>& HotResManager::abcodes_() {
  return S().abcodes_;
}
std::vector<std::string>& HotResManager::url_() {
  return S().url_;
}
double& HotResManager::nDownloadShowRate() {
  return S().nDownloadShowRate;
}
HotResManager::Catalogue& HotResManager::items_() {
  return S().items_;
}

std::string HotResManager::WWW_STREAM_ASSET_PATH() {
  return S().runtime.config().builtinPath.string();
}

std::string HotResManager::FILE_STREAM_ASSET_PATH() {
  return S().runtime.config().builtinPath.string();
}

bool HotResManager::UseHotBundle() {
  return S().runtime.config().hotUpdate;
}

std::string HotResManager::url_ver() {
  return GameGlobal::url_ver_();
}

std::string HotResManager::pbDir_() {
  return S().runtime.config().builtinPath.string() + "/Temp/pb/";
}

std::string HotResManager::luaDir_() {
  return S().runtime.config().builtinPath.string() + "/Temp/GameLua/";
}

std::string HotResManager::DecodeStreamingAssetsFileName(const std::string& name) {
  const auto& codes = S().abcodes_;
  const auto it = codes.find(name);
  return it != codes.end() ? it->second : name;
}

std::string HotResManager::GetDownloadUrl(std::int32_t nIndex) {
  if (nIndex < 0) {
    throw std::out_of_range("GetDownloadUrl: negative index " + std::to_string(nIndex));
  }
  const auto& urls = S().url_;
  return static_cast<std::size_t>(nIndex) < urls.size() ? urls[static_cast<std::size_t>(nIndex)]
                                                        : std::string{};
}

bool HotResManager::IsUsePack(std::int32_t nIndex) {
  if (static_cast<std::uint32_t>(nIndex) < 2) {
    return true;
  }
  auto& cache = S().usePackCache;
  if (const auto it = cache.find(nIndex); it != cache.end()) {
    return it->second;
  }
  const int bits = S().runtime.settings().GetInt(PackSettingKey(nIndex), 0);
  const bool inUse = (bits & PackBit(nIndex)) != 0;
  cache[nIndex] = inUse;
  return inUse;
}

void HotResManager::SetUsePack(std::int32_t nIndex) {
  auto& settings = S().runtime.settings();
  const std::string key = PackSettingKey(nIndex);
  settings.SetInt(key, settings.GetInt(key, 0) | PackBit(nIndex));
  S().usePackCache[nIndex] = true;
}

std::int32_t HotResManager::GetBundlePackID(const std::optional<std::string>& abname) {
  if (!abname) {
    return 0;
  }
  const Item* item = S().items_.Find(*abname);
  return item != nullptr ? item->pack : 0;
}

std::string HotResManager::GetModelABName(const std::optional<std::string>& fileName) {
  if (!fileName) {
    Helper::LogError("HotResManager GetModelABName fileName == null");
    return {};
  }
  return ModelName(*fileName).bundle;
}

std::string HotResManager::GetSceneABName(const std::optional<std::string>& fileName) {
  if (!fileName) {
    Helper::LogError("HotResManager GetSceneABName fileName == null");
    return {};
  }
  return SceneBundleName(*fileName);
}

BundleAsset HotResManager::UIName(const std::string& name) {
  if (name.size() < 3) {
    throw std::invalid_argument("UI name '" + name + "' is shorter than its top folder");
  }
  const std::string rest = name.substr(3);
  const std::size_t first = rest.find('/');
  if (first == std::string::npos) {
    throw std::invalid_argument("UI name '" + name + "' has no folder");
  }
  return {"ui_" + Lower(rest.substr(0, first)), rest.substr(rest.rfind('/') + 1)};
}

BundleAsset HotResManager::AtlasName(const std::string& name) {
  const std::string lower = Lower(name);
  return {"atlas_" + lower, lower};
}

BundleAsset HotResManager::ImageName(const std::string& name) {
  const std::string lower = Lower(name);
  return FolderRule("image_", lower, lower.find('/'));
}

BundleAsset HotResManager::ModelName(const std::string& name) {
  const std::string lower = WithSuffix(Lower(name), kTemplateSuffix);
  // Model paths start with a five-letter top folder and "/": the bundle folder comes after.
  const std::size_t a = lower.size() > 6 ? lower.find('/', 6) : std::string::npos;
  return FolderRule("model_", lower, a);
}

BundleAsset HotResManager::SoundName(const std::string& name) {
  const std::string lower = Lower(name);
  return {"sound_" + lower, lower};
}

BundleAsset HotResManager::FxName(const std::string& name) {
  const std::string lower = WithSuffix(Lower(name), kTemplateSuffix);
  return {"fx_" + lower, lower};
}

std::string HotResManager::SceneBundleName(const std::string& name) {
  return "scene_" + WithSuffix(Lower(name), kSceneSuffix);
}

BundleAsset HotResManager::TileName(const std::string& name) {
  const std::string lower = Lower(name);
  const std::size_t first = lower.find('/');
  if (first == std::string::npos) {
    throw std::invalid_argument("tile name '" + name + "' has no folder");
  }
  return {"tiles_" + lower.substr(0, first), lower.substr(lower.rfind('/') + 1)};
}

std::string HotResManager::ResourceAssetName(const std::string& name) {
  std::string path = name;
  if (EndsWith(path, ".lua")) {
    path += ".bytes";
  }
  return Lower(resourcesDir_() + path);
}

}  // namespace qorvale
