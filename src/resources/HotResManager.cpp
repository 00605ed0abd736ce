/*
 * Turns resource names into bundle and asset names, keeps the catalogue of bundles, and answers
 * queries about packs, folders and download addresses. Its state belongs to the current runtime
 * and is reached through S(). The name rules give lower-cased bundle names with a prefix for the
 * kind of resource, and catalogue lookups compare names exactly, so callers must look up the form
 * these rules produce. The catalogue is a hash table of plain pointers over a vector that keeps
 * the items alive. Pack use is stored as bits in the settings, with a cache in front.
 */
#include "resources/HotResManager.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "core/GameGlobal.h"
#include "core/LogGate.h"
#include "core/ShellSettings.h"
#include "platform/runtime/Runtime.h"

namespace qorvale {

namespace {

// Each integer setting holds the flags of 30 packs, so pack 30 opens the second group.
constexpr std::int32_t kPacksPerGroup = 30;

HotResManagerState& S() {
  return Runtime::Current().State<HotResManagerState>();
}

// ASCII only, as the C locale lower-cases: names are paths, and bytes of UTF-8 sequences
// stay as they are.
char LowerChar(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Writes exactly text.size() characters and returns the position after them, so calls can be
// chained; the caller provides the room.
char* CopyLowered(char* out, std::string_view text) {
  for (const char c : text) {
    *out++ = LowerChar(c);
  }
  return out;
}

// prefix + lower-cased text + suffix, built in one allocation at most: the readers form
// names on every call, and only the result strings may cost memory.
std::string Lowered(std::string_view prefix, std::string_view text, std::string_view suffix = {}) {
  // Only `text` is lower-cased; prefix and suffix are copied as given and must already be
  // lower-case.
  std::string out(prefix.size() + text.size() + suffix.size(), '\0');
  char* end = std::copy(prefix.begin(), prefix.end(), out.data());
  end = CopyLowered(end, text);
  std::copy(suffix.begin(), suffix.end(), end);
  return out;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Whether the lower-cased text ends with the (lower-case) suffix.
bool EndsWithLowered(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) {
    return false;
  }
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (LowerChar(tail[i]) != suffix[i]) {
      return false;
    }
  }
  return true;
}

// Pack 65 belongs to group 65 / 30 = 2 and, in PackBit, to bit 65 % 30 = 5, which is the value 32.
// The spelling of the key is part of the stored data: changing it would lose the flags already
// saved.
std::string PackSettingKey(std::int32_t pack) {
  return "HotResPackActivited" + std::to_string(pack / kPacksPerGroup);
}

// The pack's bit in its group's setting; a negative pack lands on bit 31, which no pack
// ever sets (the shift count is taken modulo 32, as the stored format has always had it).
int PackBit(std::int32_t pack) {
  return static_cast<int>(1u << (static_cast<unsigned>(pack % kPacksPerGroup) & 31u));
}

// The folder rule shared by images and models, on L = lower-cased `name` + `suffix`: the part
// after position `a` (a == npos: the whole text), up to the next "/" when there is one. The
// suffix holds no "/", so positions in `name` are positions in L.
BundleAsset FolderRule(std::string_view prefix, std::string_view name, std::size_t a,
                       std::string_view suffix) {
  // For images, "Icons/Items/Sword" has a = 5 and b = 11, giving bundle "image_items" and asset
  // "sword". "Icons/Sword" has no second "/", so both names come from "sword". The npos case is
  // tested apart because npos + 1 wraps to 0, and the search would then split at the first "/"
  // instead of taking the whole text.
  const std::size_t from = a == std::string_view::npos ? 0 : a + 1;
  const std::size_t b =
      a == std::string_view::npos ? std::string_view::npos : name.find('/', a + 1);
  if (b == std::string_view::npos) {
    const std::string_view rest = name.substr(from);
    return {Lowered(prefix, rest, suffix), Lowered({}, rest, suffix)};
  }
  // The suffix goes on the asset only, as the bundle is named after a folder here. Further "/"
  // stay in the asset name.
  return {Lowered(prefix, name.substr(from, b - from)), Lowered({}, name.substr(b + 1), suffix)};
}

// The template or scene suffix, unless the lower-cased name already ends with it.
std::string_view MissingSuffix(std::string_view name, std::string_view suffix) {
  return EndsWithLowered(name, suffix) ? std::string_view{} : suffix;
}

}  // namespace

// A duplicate name is refused and the first item stays. The table grows before it would be more
// than three quarters full: 16 slots take 12 items, and the 13th doubles them to 32. The empty
// slots this leaves are what ends the search in SlotIndex.
bool HotResManager::Catalogue::Add(std::shared_ptr<Item> item) {
  if ((items_.size() + 1) * 4 > slots_.size() * 3) {
    Rehash(std::max<std::size_t>(16, slots_.size() * 2));
  }
  const std::size_t hash = std::hash<std::string_view>{}(item->name);
  Slot& slot = slots_[SlotIndex(item->name, hash)];
  if (slot.item != nullptr) {
    return false;
  }
  // Reads the pointer before the next line moves the item away.
  slot = {hash, item.get()};
  items_.push_back(std::move(item));
  return true;
}

void HotResManager::Catalogue::Reserve(std::size_t count) {
  items_.reserve(count);
  if (count * 4 > slots_.size() * 3) {
    // The slot count must be a power of two for the mask in SlotIndex. For 100 items, 400 / 3 + 1
    // = 134 is rounded up to 256.
    Rehash(std::bit_ceil(count * 4 / 3 + 1));
  }
}

HotResManager::Item* HotResManager::Catalogue::Find(std::string_view name) const {
  // SlotIndex needs at least one slot: with none its mask would wrap around and index past the
  // end.
  if (slots_.empty()) {
    return nullptr;
  }
  return slots_[SlotIndex(name, std::hash<std::string_view>{}(name))].item;
}

// The slot holding the name, or the empty slot where it would go.
std::size_t HotResManager::Catalogue::SlotIndex(std::string_view name, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    // The stored hash is compared first, so names are compared only when the full hashes agree.
    if (slot.item == nullptr || (slot.hash == hash && slot.item->name == name)) {
      return i;
    }
  }
}

// Names in items_ are unique, so each lookup ends on an empty slot. Only slots are rebuilt; Item
// pointers handed out earlier stay valid.
void HotResManager::Catalogue::Rehash(std::size_t slotCount) {
  slots_.assign(slotCount, Slot{});
  for (const auto& item : items_) {
    const std::size_t hash = std::hash<std::string_view>{}(item->name);
    slots_[SlotIndex(item->name, hash)] = {hash, item.get()};
  }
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
  return core::Settings(S().runtime).hotUpdate;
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
  // A name without a code comes back unchanged, so callers need not know which files are coded.
  return it != codes.end() ? it->second : name;
}

// An index past the last address gives an empty string; only a negative one throws.
std::string HotResManager::GetDownloadUrl(std::int32_t nIndex) {
  if (nIndex < 0) {
    throw std::out_of_range("GetDownloadUrl: negative index " + std::to_string(nIndex));
  }
  const auto& urls = S().url_;
  return static_cast<std::size_t>(nIndex) < urls.size() ? urls[static_cast<std::size_t>(nIndex)]
                                                        : std::string{};
}

bool HotResManager::IsUsePack(std::int32_t nIndex) {
  // Packs 0 and 1 are in use without any setting. The unsigned cast turns negative numbers into
  // large ones, so they fail this test and go on to the lookup.
  if (static_cast<std::uint32_t>(nIndex) < 2) {
    return true;
  }
  auto& cache = S().usePackCache;
  if (const auto it = cache.find(nIndex); it != cache.end()) {
    return it->second;
  }
  const int bits = S().runtime.settings().GetInt(PackSettingKey(nIndex), 0);
  const bool inUse = (bits & PackBit(nIndex)) != 0;
  // Both answers are cached, so a change made directly in the settings is not seen for a pack
  // already asked about.
  cache[nIndex] = inUse;
  return inUse;
}

void HotResManager::SetUsePack(std::int32_t nIndex) {
  auto& settings = S().runtime.settings();
  const std::string key = PackSettingKey(nIndex);
  // Adds the bit to the stored value, since the other packs of the group share it. The cache is
  // updated as well because IsUsePack may already have kept false.
  settings.SetInt(key, settings.GetInt(key, 0) | PackBit(nIndex));
  S().usePackCache[nIndex] = true;
}

std::int32_t HotResManager::GetBundlePackID(const std::optional<std::string>& abname) {
  if (!abname) {
    return 0;
  }
  const Item* item = S().items_.Find(*abname);
  // Unknown names report pack 0, which IsUsePack treats as in use.
  return item != nullptr ? item->pack : 0;
}

std::string HotResManager::GetModelABName(const std::optional<std::string>& fileName) {
  if (!fileName) {
    core::LogError("HotResManager GetModelABName fileName == null");
    return {};
  }
  return ModelName(*fileName).bundle;
}

std::string HotResManager::GetSceneABName(const std::optional<std::string>& fileName) {
  if (!fileName) {
    core::LogError("HotResManager GetSceneABName fileName == null");
    return {};
  }
  return SceneBundleName(*fileName);
}

// "UI/Main/Sub/Panel" gives bundle "ui_main" and asset "Panel". The asset keeps its case, unlike
// in the other name rules, and the folders in between are dropped.
BundleAsset HotResManager::UIName(const std::string& name) {
  if (name.size() < 3) {
    throw std::invalid_argument("UI name '" + name + "' is shorter than its top folder");
  }
  const std::string_view rest = std::string_view(name).substr(3);
  const std::size_t first = rest.find('/');
  if (first == std::string_view::npos) {
    throw std::invalid_argument("UI name '" + name + "' has no folder");
  }
  return {Lowered("ui_", rest.substr(0, first)), std::string(rest.substr(rest.rfind('/') + 1))};
}

BundleAsset HotResManager::AtlasName(const std::string& name) {
  return {Lowered("atlas_", name), Lowered({}, name)};
}

BundleAsset HotResManager::ImageName(const std::string& name) {
  return FolderRule("image_", name, name.find('/'), {});
}

// "Model/Hero/Knight/Body" gives bundle "model_knight" and asset "body" plus the template suffix.
BundleAsset HotResManager::ModelName(const std::string& name) {
  // Model paths start with a five-letter top folder and "/": the bundle folder comes after.
  return FolderRule("model_", name, name.find('/', 6), MissingSuffix(name, kTemplateSuffix));
}

BundleAsset HotResManager::SoundName(const std::string& name) {
  return {Lowered("sound_", name), Lowered({}, name)};
}

// The whole path names the bundle, so the suffix goes on both names.
BundleAsset HotResManager::FxName(const std::string& name) {
  const std::string_view suffix = MissingSuffix(name, kTemplateSuffix);
  return {Lowered("fx_", name, suffix), Lowered({}, name, suffix)};
}

std::string HotResManager::SceneBundleName(const std::string& name) {
  return Lowered("scene_", name, MissingSuffix(name, kSceneSuffix));
}

// "Map1/Ground/Grass" gives bundle "tiles_map1" and asset "grass". Middle folders do not count, so
// tile names must be unique within a top folder.
BundleAsset HotResManager::TileName(const std::string& name) {
  const std::size_t first = name.find('/');
  if (first == std::string::npos) {
    throw std::invalid_argument("tile name '" + name + "' has no folder");
  }
  return {Lowered("tiles_", std::string_view(name).substr(0, first)),
          Lowered({}, std::string_view(name).substr(name.rfind('/') + 1))};
}

std::string HotResManager::ResourceAssetName(const std::string& name) {
  // The test is case-sensitive: "Main/Init.lua" becomes "main/init.lua.bytes" under the resources
  // folder, while a name ending in ".LUA" gets no suffix.
  const std::string_view suffix = EndsWith(name, ".lua") ? ".bytes" : "";
  std::string path(resourcesDir_().size() + name.size() + suffix.size(), '\0');
  char* end = CopyLowered(CopyLowered(path.data(), resourcesDir_()), name);
  std::copy(suffix.begin(), suffix.end(), end);
  return path;
}

}  // namespace qorvale
