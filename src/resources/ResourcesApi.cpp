#include "resources/ResourcesApi.h"

#include "resources/HotResManager.h"

namespace qorvale {

void RegisterResourcesApi(lua::State& state) {
  using Name = std::optional<std::string>;
  state.Class<HotResManager>("HotResManager")
      .StaticProperty("UseHotBundle", [] { return HotResManager::UseHotBundle(); })
      .StaticProperty("url_ver", [] { return HotResManager::url_ver(); })
      .StaticProperty("resourcesDir_", [] { return HotResManager::resourcesDir_(); })
      .StaticProperty("pbDir_", [] { return HotResManager::pbDir_(); })
      .StaticProperty("luaDir_", [] { return HotResManager::luaDir_(); })
      .StaticProperty("WWW_STREAM_ASSET_PATH",
                      [] { return HotResManager::WWW_STREAM_ASSET_PATH(); })
      .StaticProperty("FILE_STREAM_ASSET_PATH",
                      [] { return HotResManager::FILE_STREAM_ASSET_PATH(); })
      .StaticProperty(
          "nDownloadShowRate", [] { return HotResManager::nDownloadShowRate(); },
          [](double rate) { HotResManager::nDownloadShowRate() = rate; })
      .StaticMethod("DecodeStreamingAssetsFileName",
                    [](const std::string& name) {
                      return HotResManager::DecodeStreamingAssetsFileName(name);
                    })
      .StaticMethod("GetDownloadUrl",
                    [](std::int32_t index) { return HotResManager::GetDownloadUrl(index); })
      .StaticMethod("IsUsePack", [](std::int32_t pack) { return HotResManager::IsUsePack(pack); })
      .StaticMethod("SetUsePack", [](std::int32_t pack) { HotResManager::SetUsePack(pack); })
      .StaticMethod("GetBundlePackID",
                    [](const Name& name) { return HotResManager::GetBundlePackID(name); })
      .StaticMethod("GetModelABName",
                    [](const Name& name) { return HotResManager::GetModelABName(name); })
      .StaticMethod("GetSceneABName",
                    [](const Name& name) { return HotResManager::GetSceneABName(name); });
}

}  // namespace qorvale
