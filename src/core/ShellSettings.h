#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/config/Config.h"

namespace qorvale {

class Runtime;

namespace core {

// The shell's settings of a build, read from the same file as the platform's Config.
struct ShellSettings {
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

  // [log]
  bool logConsole = true;  // `qorvale run` prints the log hub's lines when no other sink is open

  // [run]
  bool strict = false;  // the first script error ends `qorvale run` with exit code 1
  // Development: scripts come from `devScripts` before any other source, a change there makes
  // the script state anew and runs Main again, and the logo phase is skipped.
  bool dev = false;
  std::filesystem::path devScripts;  // empty: the built-in folder's Lua/
};

// The settings of the current runtime: the defaults until a start installs its own.
const ShellSettings& Settings();
const ShellSettings& Settings(Runtime& runtime);
// Before any module reads them: GameGlobal, for one, copies what it needs once.
void InstallSettings(Runtime& runtime, ShellSettings settings);

// A build's whole configuration file: the platform's part ([folders], [engine], [device]) and
// the shell's ([update], [scramble], [net], [codec], [log], [run]).
struct BuildConfiguration {
  platform::Config config;
  ShellSettings settings;

  static BuildConfiguration Load(const std::filesystem::path& file);
  static BuildConfiguration Parse(std::string_view toml, const std::filesystem::path& baseDir,
                                  const std::string& sourceName = "configuration");
  static BuildConfiguration Read(platform::ConfigFile file);
};

// Every key of the configuration file, section by section in the order a file lists them:
// the platform's and the shell's, as their readers claim them.
std::vector<platform::ConfigSectionKeys> ConfigurationKeys();

// Parses hexadecimal text ("0a1b...", spaces and colons allowed between bytes).
std::vector<std::uint8_t> ParseHexBytes(std::string_view text);

}  // namespace core
}  // namespace qorvale
