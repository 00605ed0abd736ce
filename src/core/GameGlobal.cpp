/*
 * Keeps the build's addresses and scrambler settings as per-runtime state, copied from the
 * configuration when that state is constructed. The accessors read or change it through S(), and
 * the address getters share ServerAddress, which joins a host slot, a fixed path and the time.
 */
#include "core/GameGlobal.h"

#include <fmt/format.h>

#include <string_view>

#include "core/ShellSettings.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/Runtime.h"

namespace qorvale {

namespace {

const std::string kVersionPath =
    std::string(GameGlobal::manifestFolder) + GameGlobal::versionFileName + "?t=";
constexpr const char* kZonePath = "/vindle/android/Marrowfen_zuzar/zone.lua?t=";

GameGlobalState& S() {
  return Runtime::Current().State<GameGlobalState>();
}

// `server` must be 0 to 2: the index is not checked, and the constructor fills exactly three
// slots. The ticks are appended directly, so the path has to end in "?t=".
std::string ServerAddress(std::size_t server, std::string_view pathAndQuery) {
  return fmt::format("http://{}{}{}", S().updateHosts[server], pathAndQuery,
                     platform::LocalTicksNow());
}

}  // namespace

GameGlobalState::GameGlobalState(Runtime& runtime) {
  const auto& config = core::Settings(runtime);
  // Stays empty without a report server, instead of becoming an address with no host.
  url_report = config.reportServer.empty()
                   ? std::string{}
                   : fmt::format("http://{}:{}", config.reportServer, config.reportPort);
  needMix = config.needMix;
  abFileKey = config.scrambleKey;
  // Repeats the hosts in turn: with two configured, slot 2 takes 2 % 2 = 0, the first again. The
  // empty test guards the modulo against a division by zero.
  for (std::size_t i = 0; i < 3; ++i) {
    updateHosts.push_back(config.updateServers.empty()
                              ? std::string{}
                              : config.updateServers[i % config.updateServers.size()]);
  }
}

const std::string& GameGlobal::url_report() {
  return S().url_report;
}
void GameGlobal::set_url_report(std::string url) {
  S().url_report = std::move(url);
}
bool GameGlobal::needMix() {
  return S().needMix;
}
void GameGlobal::set_needMix(bool needMix) {
  S().needMix = needMix;
}
const std::vector<std::uint8_t>& GameGlobal::abFileKey() {
  return S().abFileKey;
}

std::string GameGlobal::url_ver_() {
  return ServerAddress(0, kVersionPath);
}
std::string GameGlobal::url_ver2_() {
  return ServerAddress(1, kVersionPath);
}
std::string GameGlobal::url_ver3_() {
  return ServerAddress(2, kVersionPath);
}
std::string GameGlobal::url_zone_() {
  return ServerAddress(0, kZonePath);
}
std::string GameGlobal::url_zone2_() {
  return ServerAddress(1, kZonePath);
}
std::string GameGlobal::url_zone3_() {
  return ServerAddress(2, kZonePath);
}

}  // namespace qorvale
