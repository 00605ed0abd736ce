#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qorvale {

class Runtime;

// Values fixed when a build is made: manifest and package names, server addresses and
// the file scrambler's switch and key. Hosts and key come from the configuration.
class GameGlobal {
 public:
  static constexpr const char* versionFileName = "version.xml";
  static constexpr const char* packName = "com.zuzar.qorvale";
  static constexpr const char* abFilePath = "hx/hx_1";
  // The folder on every update host that holds the server manifest.
  static constexpr const char* manifestFolder = "/vindle/android/Marrowfen_zuzar/ceshi/";

  // Base of the step-report request: "http://host:port", no path, no trailing slash.
  static const std::string& url_report();
  static void set_url_report(std::string url);
  static bool needMix();
  static void set_needMix(bool needMix);
  static const std::vector<std::uint8_t>& abFileKey();

  // Each read builds the address anew, with the current time in ticks after "?t=".
  static std::string url_ver_();
  static std::string url_ver2_();
  static std::string url_ver3_();
  static std::string url_zone_();
  static std::string url_zone2_();
  static std::string url_zone3_();
};

struct GameGlobalState {
  explicit GameGlobalState(Runtime& runtime);

  std::string url_report;
  bool needMix = false;
  std::vector<std::uint8_t> abFileKey;
  std::vector<std::string> updateHosts;  // always three; fewer configured ones repeat
};

}  // namespace qorvale
