#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/config/ConfigKeys.h"

namespace qorvale::platform {

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ConfigSection;

// One configuration file, parsed once. The platform and the shell each claim their own
// sections from it; once every reader has read, CheckSections refuses any section that none
// of them claimed, so a typo in a section name does not pass silently. Errors read
// "<source>: <section>.<key>: <reason>".
class ConfigFile {
 public:
  static ConfigFile Load(const std::filesystem::path& file);
  static ConfigFile Parse(std::string_view toml, const std::filesystem::path& baseDir,
                          const std::string& sourceName = "configuration");
  ConfigFile(ConfigFile&&) noexcept;
  ConfigFile& operator=(ConfigFile&&) noexcept;
  ~ConfigFile();

  // The folder relative paths are taken against: the file's own.
  const std::filesystem::path& baseDir() const;

  // Claims the section `keys.name`, which may hold only the keys listed; an absent section
  // reads as empty.
  ConfigSection Section(const ConfigSectionKeys& keys);
  void CheckSections() const;

  [[noreturn]] void Fail(const std::string& where, const std::string& what) const;

 private:
  friend class ConfigSection;
  struct Impl;
  explicit ConfigFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The keys of one section. A Get leaves `out` as it is when the key is absent and fails on a
// value of another type; integers must not be negative.
class ConfigSection {
 public:
  bool Has(const char* key) const;

  void Get(const char* key, bool& out) const;
  void Get(const char* key, std::string& out) const;
  void Get(const char* key, std::vector<std::string>& out) const;
  template <std::integral T>
  void Get(const char* key, T& out) const {
    if (const std::optional<std::uint64_t> value = NonNegative(key)) {
      out = static_cast<T>(*value);
    }
  }
  template <class T>
  void Get(const char* key, std::optional<T>& out) const {
    if (Has(key)) {
      T value{};
      Get(key, value);
      out = std::move(value);
    }
  }

  // The value as it stands when it has that type, for keys that take more than one.
  std::optional<std::int64_t> Integer(const char* key) const;
  std::optional<std::string> Text(const char* key) const;

  [[noreturn]] void Fail(const char* key, const std::string& what) const;

 private:
  friend class ConfigFile;
  ConfigSection(const ConfigFile& file, std::string name) : file_(file), name_(std::move(name)) {}
  std::optional<std::uint64_t> NonNegative(const char* key) const;

  const ConfigFile& file_;
  std::string name_;
};

// What the platform itself takes from the configuration of a build; the shell reads its
// own sections from the same file. Relative folders are taken relative to the file's folder.
struct Config {
  // [folders]
  std::filesystem::path persistentDataPath = "qorvale-data";
  std::filesystem::path builtinPath = ".";

  // [engine]
  int frameRate = 30;  // the rate the boot controller fixes
  int screenWidth = 1280;
  int screenHeight = 720;
  bool fadeLogo = true;  // the loading screen's logo phase (4.5 s) before the boot starts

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

  // Reads [folders], [engine], [device] and [sdk].
  static Config Read(ConfigFile& file);
  // The keys of those sections, as Read claims them.
  static const ConfigSectionKeys& FolderKeys();
  static const ConfigSectionKeys& EngineKeys();
  static const ConfigSectionKeys& DeviceKeys();
  static const ConfigSectionKeys& SdkKeys();
};

}  // namespace qorvale::platform
