#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qorvale::platform {

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The configuration of one build of the shell, read from a TOML file. Relative folders
// are taken relative to the file's own folder.
struct Config {
  // [folders]
  std::filesystem::path persistentDataPath = "qorvale-data";
  std::filesystem::path builtinPath = ".";

  // [engine]
  int frameRate = 30;  // the rate the boot controller fixes
  int screenWidth = 1280;
  int screenHeight = 720;
  bool fadeLogo = true;  // the loading screen's logo phase (4.5 s) before the boot starts

  // [update]
  bool hotUpdate = true;
  std::vector<std::string> updateServers;  // host[:port], three alternatives in order
  std::string reportServer;                // host of the step-report server
  int reportPort = 93;
  bool stepReport = true;
  int decodeWorkers = 1;  // "auto": the number of cores, at most kMaxAutoDecodeWorkers
  std::uint64_t decodeMemoryBudget = 64ull << 20;  // what decodes running at once may take

  static constexpr int kMaxAutoDecodeWorkers = 8;
  static constexpr int kMaxDecodeWorkers = 64;

  // "<key id>:<public key>" entries, as `qorvale keygen` prints them: server manifests must be
  // signed by one of these keys. Empty: manifests are taken unsigned. Only their form is
  // checked here; the keys themselves are read by the manifest signature check.
  std::vector<std::string> trustedKeys;

  // [scramble]
  bool needMix = false;
  std::vector<std::uint8_t> scrambleKey;  // the packing tool's key, 11 bytes

  // [net]
  std::optional<std::uint8_t> packetMask;  // the one-byte mask shared with the game server
  // Memory the received packets may hold before the receive thread stops reading.
  std::uint64_t maxQueuedBytes = 64ull << 20;

  // [codec]
  std::uint64_t lzmaMemoryLimit = 512ull << 20;

  // [device] What the desktop activity reports for the device queries of the Java side.
  struct Device {
    std::string networkType = "WIFI";
    bool emulator = false;
    // Unset: the real free bytes of the file system holding the persistent data folder.
    std::optional<std::int64_t> freeInternalBytes;
    std::optional<std::int64_t> freeExternalBytes;
    std::optional<std::string> phoneInfo;  // unset: a short description of this desktop
  } device;

  // [sdk] The channel SDK side on the desktop and the channel operator's token check.
  struct Sdk {
    // A file saying which callbacks answer each call into the SDK (`qorvale run` loads it).
    std::optional<std::filesystem::path> simulator;
    // A loopback port that takes one callback a line; 0: none.
    std::uint16_t controlPort = 0;
    // The operator's token-check base addresses (http or https); "/api/cp/checkToken" is
    // appended. Unset primary: the token check logs that it is not configured.
    std::string tokenCheckPrimary;
    std::string tokenCheckSecondary;
    // Two capital letters and '_': tokens of the secondary pool start with it. Empty: none.
    std::string tokenSecondaryPrefix;
  } sdk;

  // [log]
  bool logConsole = true;  // `qorvale run` prints the log hub's lines when no other sink is open

  // [run]
  bool strict = false;  // the first script error ends `qorvale run` with exit code 1

  static Config Load(const std::filesystem::path& file);
  static Config Parse(std::string_view toml, const std::filesystem::path& baseDir,
                      const std::string& sourceName = "configuration");
};

// Parses hexadecimal text ("0a1b...", spaces and colons allowed between bytes).
std::vector<std::uint8_t> ParseHexBytes(std::string_view text);

}  // namespace qorvale::platform
