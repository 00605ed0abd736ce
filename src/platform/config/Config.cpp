/*
 * Loads a TOML file and turns its sections into typed settings, refusing what it does not
 * recognise. Load reads the file and hands the text to Parse, which builds the parsed tree behind
 * ConfigFile. Section claims a section by name, checks its keys against a table and returns a
 * ConfigSection whose getters look values up in that same tree. Config::Read starts from the
 * built-in defaults and lets the file override them. Call CheckSections after the last Section
 * call, since it judges by the names claimed so far.
 */
#include "platform/config/Config.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace qorvale::platform {

// The transparent comparator on `claimed` lets CheckSections look up a key's string view without
// building a string.
struct ConfigFile::Impl {
  toml::table root;
  std::filesystem::path baseDir;
  std::string source;
  std::set<std::string, std::less<>> claimed;

  // The section's table, or none when the file has no such section.
  const toml::table* Table(const std::string& name) const {
    const toml::node* node = root.get(name);
    // as_table gives null for a node of another type, so a non-table reads as absent here; Section
    // rejects that case before any getter runs.
    return node == nullptr ? nullptr : node->as_table();
  }
  const toml::node* Node(const std::string& section, const char* key) const {
    const toml::table* table = Table(section);
    // Null covers both a missing section and a missing key, so the getters treat the two alike.
    return table == nullptr ? nullptr : table->get(key);
  }
};

namespace {

// With base "/opt/app", "data" gives "/opt/app/data", while an absolute path ignores the base. "."
// first normalises to "/opt/app/", whose filename is empty, and then loses the trailing slash. A
// bare root such as "/" has no relative path and is kept as it is.
std::filesystem::path Resolve(const std::filesystem::path& base, const std::string& path) {
  const std::filesystem::path p(path);
  auto resolved = (p.is_absolute() ? p : base / p).lexically_normal();
  if (resolved.filename().empty() && resolved.has_relative_path()) {
    resolved = resolved.parent_path();  // "base/." normalises to "base/"
  }
  return resolved;
}

bool IsWebBase(const std::string& address) {
  return address.starts_with("https://") || address.starts_with("http://");
}

bool IsTokenPrefix(const std::string& prefix) {
  // The size test comes first so that the indexing stays in range. "AB_" passes; "Ab_" and "ABC"
  // do not.
  return prefix.size() == 3 && prefix[0] >= 'A' && prefix[0] <= 'Z' && prefix[1] >= 'A' &&
         prefix[1] <= 'Z' && prefix[2] == '_';
}

// Section accepts only the names listed in these tables, so a new key needs an entry here as well
// as a Get in the reader. The values are display text, TOML quotes included; the defaults in force
// are the member initialisers of Config.
constexpr ConfigKey kFoldersKeys[] = {
    {"persistent", R"("data")", "per-device state: stored settings, downloads, Log.html"},
    {"builtin", R"(".")", "the built-in read-only content; built-in scripts in Lua/"},
};

constexpr ConfigKey kEngineKeys[] = {
    {"frame_rate", "30", "the rate the boot controller fixes"},
    {"screen_width", "1280", ""},
    {"screen_height", "720", ""},
    {"fade_logo", "true",
     "the loading screen's 4.5 s logo phase before the boot starts; false for development: the "
     "boot starts on the first frame"},
};

constexpr ConfigKey kDeviceKeys[] = {
    {"network_type", R"("WIFI")",
     "\"getNetwork\"; anything but wifi makes the shell ask before downloading"},
    {"emulator", "false", "\"isEmulator\""},
    {"free_internal_bytes", "8000000000",
     "\"getAvailableInternalMemorySize\"; unset: the real free bytes of the file system holding "
     "the persistent folder"},
    {"free_external_bytes", "8000000000", "\"getAvailableExternalMemorySize\"; unset: the same"},
    {"phone_info", R"("Pixel 7, Android 14")",
     "\"getPhoneInfo\"; unset: a description of this desktop"},
};

constexpr ConfigKey kSdkKeys[] = {
    {"simulator", R"("sdk.toml")",
     "which callbacks answer each call into the SDK (docs/content-formats.md); unset: none"},
    {"control_port", "0", "a port on 127.0.0.1 taking one callback a line; 0: none"},
    {"token_check_url", R"("https://cp.example.com")",
     "the operator's token check; \"/api/cp/checkToken\" is appended; unset: no check"},
    {"token_check_url_secondary", R"("https://cp2.example.com")",
     "for tokens with the prefix below"},
    {"token_secondary_prefix", R"("AB_")", "two capital letters and '_'"},
};

// Each of these holds a span over its array, so the arrays must have static storage.
constexpr ConfigSectionKeys kFolders{"folders", "", kFoldersKeys};
constexpr ConfigSectionKeys kEngine{"engine", "", kEngineKeys};
constexpr ConfigSectionKeys kDevice{
    "device", "what the desktop stand-in of the Android activity reports", kDeviceKeys};
constexpr ConfigSectionKeys kSdk{
    "sdk", "the channel SDK side on the desktop, and the operator's token check", kSdkKeys};

// Reads every key first and validates afterwards, because the last check compares two keys. The
// first failed check throws.
void ReadSdk(ConfigFile& file, Config::Sdk& sdk) {
  const ConfigSection table = file.Section(kSdk);
  // Get has no overload for paths, so the text is read first; without the key, sdk.simulator stays
  // unset.
  std::optional<std::string> simulator;
  table.Get("simulator", simulator);
  if (simulator) {
    sdk.simulator = Resolve(file.baseDir(), *simulator);
  }
  // Read at full width so that the range check sees the number as written. Read straight into 16
  // bits, 65537 would wrap to 1 and pass.
  std::uint64_t port = 0;
  table.Get("control_port", port);
  if (port > 65535) {
    table.Fail("control_port", "must be a port number (1 to 65535), or 0 for none");
  }
  sdk.controlPort = static_cast<std::uint16_t>(port);
  table.Get("token_check_url", sdk.tokenCheckPrimary);
  table.Get("token_check_url_secondary", sdk.tokenCheckSecondary);
  table.Get("token_secondary_prefix", sdk.tokenSecondaryPrefix);
  // The pairs point at the values just read, and the key goes into the error message.
  for (const auto& [key, value] :
       {std::pair{"token_check_url", &sdk.tokenCheckPrimary},
        std::pair{"token_check_url_secondary", &sdk.tokenCheckSecondary}}) {
    // An empty address counts as not configured and is let through.
    if (!value->empty() && !IsWebBase(*value)) {
      table.Fail(key, "must be an http:// or https:// address");
    }
  }
  if (!sdk.tokenSecondaryPrefix.empty() && !IsTokenPrefix(sdk.tokenSecondaryPrefix)) {
    table.Fail("token_secondary_prefix", "must be two capital letters and '_' (\"AB_\")");
  }
  // Only this direction is an error: a secondary address without a prefix is accepted.
  if (!sdk.tokenSecondaryPrefix.empty() && sdk.tokenCheckSecondary.empty()) {
    table.Fail("token_check_url_secondary",
               "token_secondary_prefix is set but no secondary address");
  }
}

}  // namespace

ConfigFile::ConfigFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the header because destroying the unique_ptr needs the complete
// Impl.
ConfigFile::ConfigFile(ConfigFile&&) noexcept = default;
ConfigFile& ConfigFile::operator=(ConfigFile&&) noexcept = default;
ConfigFile::~ConfigFile() = default;

ConfigFile ConfigFile::Load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw ConfigError("cannot read configuration " + file.string());
  }
  std::ostringstream text;
  text << in.rdbuf();
  // Made absolute first: a bare "app.toml" has an empty parent path, but against the current
  // directory it yields a real folder.
  const auto base = std::filesystem::absolute(file).parent_path();
  return Parse(text.str(), base, file.string());
}

ConfigFile ConfigFile::Parse(std::string_view toml, const std::filesystem::path& baseDir,
                             const std::string& sourceName) {
  auto impl = std::make_unique<Impl>();
  try {
    impl->root = toml::parse(toml, sourceName);
  } catch (const toml::parse_error& error) {
    // Gives the position in the usual form, such as "app.toml:3:7: reason".
    throw ConfigError(fmt::format("{}:{}:{}: {}", sourceName, error.source().begin.line,
                                  error.source().begin.column, error.description()));
  }
  impl->baseDir = baseDir;
  impl->source = sourceName;
  return ConfigFile(std::move(impl));
}

const std::filesystem::path& ConfigFile::baseDir() const {
  // The reference points into the heap-allocated Impl, so it survives a move of the ConfigFile but
  // not its destruction.
  return impl_->baseDir;
}

// The returned section keeps a reference to this ConfigFile, which must therefore outlive it and
// stay where it is.
ConfigSection ConfigFile::Section(const ConfigSectionKeys& keys) {
  const std::string name(keys.name);
  // Recorded even when the file lacks the section; claiming a name twice changes nothing.
  impl_->claimed.insert(name);
  // Without this check, `engine = 3` would look like an absent section and the defaults would
  // apply silently.
  if (const toml::node* node = impl_->root.get(name); node != nullptr && !node->is_table()) {
    Fail(name, "must be a table");
  }
  if (const toml::table* table = impl_->Table(name)) {
    for (const auto& [key, value] : *table) {
      // A misspelt `framerate` under [engine] stops here as "engine.framerate: unknown key".
      if (std::ranges::none_of(
              keys.keys, [&key](const ConfigKey& known) { return known.name == key.str(); })) {
        Fail(name + "." + std::string(key.str()), "unknown key");
      }
    }
  }
  return ConfigSection(*this, name);
}

void ConfigFile::CheckSections() const {
  // The root also holds keys written above the first section header, so a loose `debug = true` is
  // refused here too.
  for (const auto& [key, value] : impl_->root) {
    if (!impl_->claimed.contains(key.str())) {
      Fail(std::string(key.str()), "unknown section");
    }
  }
}

void ConfigFile::Fail(const std::string& where, const std::string& what) const {
  throw ConfigError(fmt::format("{}: {}: {}", impl_->source, where, what));
}

bool ConfigSection::Has(const char* key) const {
  // Tests presence only, whatever the type; the optional Get relies on this and leaves the type
  // check to the Get it then calls.
  return file_.impl_->Node(name_, key) != nullptr;
}

void ConfigSection::Get(const char* key, bool& out) const {
  if (const toml::node* node = file_.impl_->Node(name_, key)) {
    // Nothing is converted: 1 or "true" in quotes fails.
    if (!node->is_boolean()) {
      Fail(key, "must be true or false");
    }
    out = node->as_boolean()->get();
  }
}

void ConfigSection::Get(const char* key, std::string& out) const {
  if (const toml::node* node = file_.impl_->Node(name_, key)) {
    if (!node->is_string()) {
      Fail(key, "must be a string");
    }
    out = node->as_string()->get();
  }
}

void ConfigSection::Get(const char* key, std::vector<std::string>& out) const {
  const toml::node* node = file_.impl_->Node(name_, key);
  if (node == nullptr) {
    return;
  }
  const toml::array* array = node->as_array();
  if (array == nullptr) {
    Fail(key, "must be an array of strings");
  }
  // Cleared only once the value is known to be an array, so the file's list replaces the default
  // instead of extending it, and an empty array gives an empty list.
  out.clear();
  for (const auto& element : *array) {
    if (!element.is_string()) {
      Fail(key, "must be an array of strings");
    }
    out.push_back(element.as_string()->get());
  }
}

std::optional<std::uint64_t> ConfigSection::NonNegative(const char* key) const {
  const toml::node* node = file_.impl_->Node(name_, key);
  if (node == nullptr) {
    return std::nullopt;
  }
  // A float such as 30.0 is refused, not rounded.
  if (!node->is_integer()) {
    Fail(key, "must be an integer");
  }
  const std::int64_t value = node->as_integer()->get();
  // Must come before the cast, which would turn -1 into 18446744073709551615.
  if (value < 0) {
    Fail(key, "must not be negative");
  }
  return static_cast<std::uint64_t>(value);
}

std::optional<std::int64_t> ConfigSection::Integer(const char* key) const {
  const toml::node* node = file_.impl_->Node(name_, key);
  // Unlike Get, a wrong type is not an error here, so a caller can try Integer and then Text on
  // the same key. Negative values pass through.
  if (node == nullptr || !node->is_integer()) {
    return std::nullopt;
  }
  return node->as_integer()->get();
}

std::optional<std::string> ConfigSection::Text(const char* key) const {
  const toml::node* node = file_.impl_->Node(name_, key);
  // An absent key and a value of another type both give nullopt; Has tells them apart.
  if (node == nullptr || !node->is_string()) {
    return std::nullopt;
  }
  return node->as_string()->get();
}

void ConfigSection::Fail(const char* key, const std::string& what) const {
  file_.Fail(name_ + "." + key, what);
}

// Returns a complete Config or throws, so a caller does not receive one filled halfway.
Config Config::Read(ConfigFile& file) {
  Config config;

  // Seeded with the defaults so that these are resolved against the file's folder too: in
  // "/opt/app", "qorvale-data" becomes "/opt/app/qorvale-data".
  std::string persistent = config.persistentDataPath.string();
  std::string builtin = config.builtinPath.string();
  const ConfigSection folders = file.Section(kFolders);
  folders.Get("persistent", persistent);
  folders.Get("builtin", builtin);
  config.persistentDataPath = Resolve(file.baseDir(), persistent);
  config.builtinPath = Resolve(file.baseDir(), builtin);

  const ConfigSection engine = file.Section(kEngine);
  engine.Get("frame_rate", config.frameRate);
  engine.Get("screen_width", config.screenWidth);
  engine.Get("screen_height", config.screenHeight);
  engine.Get("fade_logo", config.fadeLogo);

  const ConfigSection device = file.Section(kDevice);
  device.Get("network_type", config.device.networkType);
  device.Get("emulator", config.device.emulator);
  // These stay unset without a key, which keeps "not configured" distinct from a configured 0.
  device.Get("free_internal_bytes", config.device.freeInternalBytes);
  device.Get("free_external_bytes", config.device.freeExternalBytes);
  device.Get("phone_info", config.device.phoneInfo);

  ReadSdk(file, config.sdk);
  return config;
}

// This and the three accessors below refer to constants that last as long as the program, so
// callers may keep the reference.
const ConfigSectionKeys& Config::FolderKeys() {
  return kFolders;
}
const ConfigSectionKeys& Config::EngineKeys() {
  return kEngine;
}
const ConfigSectionKeys& Config::DeviceKeys() {
  return kDevice;
}
const ConfigSectionKeys& Config::SdkKeys() {
  return kSdk;
}

}  // namespace qorvale::platform
