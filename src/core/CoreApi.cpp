/*
 * Publishes the values of GameGlobal to Lua scripts under one class name. The constants are handed
 * over at registration, while the properties call back into GameGlobal at each access and so
 * follow the current runtime's state.
 */
#include "core/CoreApi.h"

#include <string>

#include "core/GameGlobal.h"

namespace qorvale::core {

void Register(lua::State& state) {
  // A script that writes needMix changes the same flag that the log gate and DecodeWWWFile read.
  // Properties given a single function have no setter.
  state.Class<GameGlobal>("GameGlobal")
      .Constant("versionFileName", GameGlobal::versionFileName)
      .Constant("packName", GameGlobal::packName)
      .Constant("abFilePath", GameGlobal::abFilePath)
      .StaticProperty(
          "url_report", [] { return GameGlobal::url_report(); },
          [](const std::string& url) { GameGlobal::set_url_report(url); })
      .StaticProperty(
          "needMix", [] { return GameGlobal::needMix(); },
          [](bool needMix) { GameGlobal::set_needMix(needMix); })
      .StaticProperty("abFileKey", [] { return GameGlobal::abFileKey(); })
      .StaticProperty("url_ver_", [] { return GameGlobal::url_ver_(); })
      .StaticProperty("url_ver2_", [] { return GameGlobal::url_ver2_(); })
      .StaticProperty("url_ver3_", [] { return GameGlobal::url_ver3_(); })
      .StaticProperty("url_zone_", [] { return GameGlobal::url_zone_(); })
      .StaticProperty("url_zone2_", [] { return GameGlobal::url_zone2_(); })
      .StaticProperty("url_zone3_", [] { return GameGlobal::url_zone3_(); });
}

}  // namespace qorvale::core
