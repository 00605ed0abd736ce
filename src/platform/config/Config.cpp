#include "platform/config/Config.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

namespace qorvale::platform {

namespace {

// 1 TiB: far above any phone's memory, and small enough to shift into bytes.
constexpr std::uint64_t kMaxQueuedMiB = 1 << 20;
// The largest count of MiB whose byte count still fits in 64 bits.
constexpr std::uint64_t kMaxLzmaMemoryLimitMiB = UINT64_MAX >> 20;
constexpr std::uint64_t kMaxDecodeMemoryMiB = UINT64_MAX >> 20;

class Reader {
 public:
  Reader(const toml::table& root, std::string source) : root_(root), source_(std::move(source)) {}

  const toml::table* Section(const std::string& name, const std::set<std::string>& keys) {
    sections_.insert(name);
    const toml::node* node = root_.get(name);
    if (node == nullptr) {
      return nullptr;
    }
    const toml::table* table = node->as_table();
    if (table == nullptr) {
      Fail(name, "must be a table");
    }
    for (const auto& [key, value] : *table) {
      if (!keys.contains(std::string(key.str()))) {
        Fail(name + "." + std::string(key.str()), "unknown key");
      }
    }
    return table;
  }

  void CheckSections() {
    for (const auto& [key, value] : root_) {
      if (!sections_.contains(std::string(key.str()))) {
        Fail(std::string(key.str()), "unknown section");
      }
    }
  }

  template <class T>
  void Get(const toml::table* table, const std::string& section, const char* key, T& out) {
    if (table == nullptr) {
      return;
    }
    const toml::node* node = table->get(key);
    if (node == nullptr) {
      return;
    }
    const std::string where = section + "." + key;
    if constexpr (std::is_same_v<T, bool>) {
      if (!node->is_boolean()) {
        Fail(where, "must be true or false");
      }
      out = node->as_boolean()->get();
    } else if constexpr (std::is_integral_v<T>) {
      if (!node->is_integer()) {
        Fail(where, "must be an integer");
      }
      const std::int64_t value = node->as_integer()->get();
      if (value < 0) {
        Fail(where, "must not be negative");
      }
      out = static_cast<T>(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!node->is_string()) {
        Fail(where, "must be a string");
      }
      out = node->as_string()->get();
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      const toml::array* array = node->as_array();
      if (array == nullptr) {
        Fail(where, "must be an array of strings");
      }
      out.clear();
      for (const auto& element : *array) {
        if (!element.is_string()) {
          Fail(where, "must be an array of strings");
        }
        out.push_back(element.as_string()->get());
      }
    }
  }

  template <class T>
  void GetOptional(const toml::table* table, const std::string& section, const char* key,
                   std::optional<T>& out) {
    if (table == nullptr || table->get(key) == nullptr) {
      return;
    }
    T value{};
    Get(table, section, key, value);
    out = std::move(value);
  }

  [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
    throw ConfigError(fmt::format("{}: {}: {}", source_, where, what));
  }

 private:
  const toml::table& root_;
  std::string source_;
  std::set<std::string> sections_;
};

// "<16 lower-case hex digits>:<44 base64 characters>": the form of a trusted key entry.
bool IsTrustedKeyForm(std::string_view entry) {
  constexpr std::size_t kIdDigits = 16;
  constexpr std::size_t kKeyChars = 44;  // 32 bytes
  if (entry.size() != kIdDigits + 1 + kKeyChars || entry[kIdDigits] != ':') {
    return false;
  }
  const std::string_view id = entry.substr(0, kIdDigits);
  const std::string_view key = entry.substr(kIdDigits + 1);
  constexpr std::string_view kBase64 =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  return id.find_first_not_of("0123456789abcdef") == id.npos && key.back() == '=' &&
         key.substr(0, kKeyChars - 1).find_first_not_of(kBase64) == key.npos;
}

std::filesystem::path Resolve(const std::filesystem::path& base, const std::string& path) {
  const std::filesystem::path p(path);
  auto resolved = (p.is_absolute() ? p : base / p).lexically_normal();
  if (resolved.filename().empty() && resolved.has_relative_path()) {
    resolved = resolved.parent_path();  // "base/." normalises to "base/"
  }
  return resolved;
}

void ReadDecodeWorkers(Reader& reader, const toml::table* update, Config& config) {
  const toml::node* node = update == nullptr ? nullptr : update->get("decode_workers");
  if (node == nullptr) {
    return;
  }
  const std::string bad =
      fmt::format("must be \"auto\" or an integer between 1 and {}", Config::kMaxDecodeWorkers);
  if (const auto* text = node->as_string()) {
    if (text->get() != "auto") {
      reader.Fail("update.decode_workers", bad);
    }
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    config.decodeWorkers = std::clamp(cores, 1, Config::kMaxAutoDecodeWorkers);
    return;
  }
  const auto* number = node->as_integer();
  if (number == nullptr || number->get() < 1 || number->get() > Config::kMaxDecodeWorkers) {
    reader.Fail("update.decode_workers", bad);
  }
  config.decodeWorkers = static_cast<int>(number->get());
}

bool IsWebBase(const std::string& address) {
  return address.starts_with("https://") || address.starts_with("http://");
}

bool IsTokenPrefix(const std::string& prefix) {
  return prefix.size() == 3 && prefix[0] >= 'A' && prefix[0] <= 'Z' && prefix[1] >= 'A' &&
         prefix[1] <= 'Z' && prefix[2] == '_';
}

void ReadSdk(Reader& reader, const std::filesystem::path& baseDir, Config::Sdk& sdk) {
  const auto* table =
      reader.Section("sdk", {"simulator", "control_port", "token_check_url",
                             "token_check_url_secondary", "token_secondary_prefix"});
  std::optional<std::string> simulator;
  reader.GetOptional(table, "sdk", "simulator", simulator);
  if (simulator) {
    sdk.simulator = Resolve(baseDir, *simulator);
  }
  int port = 0;
  reader.Get(table, "sdk", "control_port", port);
  if (port > 65535) {
    reader.Fail("sdk.control_port", "must be a port number (1 to 65535), or 0 for none");
  }
  sdk.controlPort = static_cast<std::uint16_t>(port);
  reader.Get(table, "sdk", "token_check_url", sdk.tokenCheckPrimary);
  reader.Get(table, "sdk", "token_check_url_secondary", sdk.tokenCheckSecondary);
  reader.Get(table, "sdk", "token_secondary_prefix", sdk.tokenSecondaryPrefix);
  for (const auto& [key, value] :
       {std::pair{"token_check_url", &sdk.tokenCheckPrimary},
        std::pair{"token_check_url_secondary", &sdk.tokenCheckSecondary}}) {
    if (!value->empty() && !IsWebBase(*value)) {
      reader.Fail(std::string("sdk.") + key, "must be an http:// or https:// address");
    }
  }
  if (!sdk.tokenSecondaryPrefix.empty() && !IsTokenPrefix(sdk.tokenSecondaryPrefix)) {
    reader.Fail("sdk.token_secondary_prefix", "must be two capital letters and '_' (\"AB_\")");
  }
  if (!sdk.tokenSecondaryPrefix.empty() && sdk.tokenCheckSecondary.empty()) {
    reader.Fail("sdk.token_check_url_secondary",
                "token_secondary_prefix is set but no secondary address");
  }
}

}  // namespace

std::vector<std::uint8_t> ParseHexBytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == ',') {
      if (high >= 0) {
        throw ConfigError("hex bytes: odd number of digits");
      }
      continue;
    }
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      throw ConfigError(fmt::format("hex bytes: '{}' is not a hexadecimal digit", c));
    }
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) {
    throw ConfigError("hex bytes: odd number of digits");
  }
  return bytes;
}

Config Config::Load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw ConfigError("cannot read configuration " + file.string());
  }
  std::ostringstream text;
  text << in.rdbuf();
  const auto base = std::filesystem::absolute(file).parent_path();
  return Parse(text.str(), base, file.string());
}

Config Config::Parse(std::string_view toml, const std::filesystem::path& baseDir,
                     const std::string& sourceName) {
  toml::table root;
  try {
    root = toml::parse(toml, sourceName);
  } catch (const toml::parse_error& error) {
    throw ConfigError(fmt::format("{}:{}:{}: {}", sourceName, error.source().begin.line,
                                  error.source().begin.column, error.description()));
  }
  Reader reader(root, sourceName);
  Config config;

  std::string persistent = config.persistentDataPath.string();
  std::string builtin = config.builtinPath.string();
  const auto* folders = reader.Section("folders", {"persistent", "builtin"});
  reader.Get(folders, "folders", "persistent", persistent);
  reader.Get(folders, "folders", "builtin", builtin);
  config.persistentDataPath = Resolve(baseDir, persistent);
  config.builtinPath = Resolve(baseDir, builtin);

  const auto* engine =
      reader.Section("engine", {"frame_rate", "screen_width", "screen_height", "fade_logo"});
  reader.Get(engine, "engine", "frame_rate", config.frameRate);
  reader.Get(engine, "engine", "screen_width", config.screenWidth);
  reader.Get(engine, "engine", "screen_height", config.screenHeight);
  reader.Get(engine, "engine", "fade_logo", config.fadeLogo);

  const auto* update = reader.Section(
      "update", {"hot_update", "servers", "report_server", "report_port", "step_report",
                 "decode_workers", "decode_memory_mib", "trusted_keys"});
  reader.Get(update, "update", "hot_update", config.hotUpdate);
  reader.Get(update, "update", "servers", config.updateServers);
  reader.Get(update, "update", "report_server", config.reportServer);
  reader.Get(update, "update", "report_port", config.reportPort);
  reader.Get(update, "update", "step_report", config.stepReport);
  if (config.updateServers.size() > 3) {
    reader.Fail("update.servers", "at most three servers");
  }
  ReadDecodeWorkers(reader, update, config);
  std::uint64_t decodeMiB = config.decodeMemoryBudget >> 20;
  reader.Get(update, "update", "decode_memory_mib", decodeMiB);
  if (decodeMiB == 0 || decodeMiB > kMaxDecodeMemoryMiB) {
    reader.Fail("update.decode_memory_mib",
                fmt::format("must be between 1 and {}", kMaxDecodeMemoryMiB));
  }
  config.decodeMemoryBudget = decodeMiB << 20;
  reader.Get(update, "update", "trusted_keys", config.trustedKeys);
  std::set<std::string_view> keyIds;
  for (std::size_t i = 0; i < config.trustedKeys.size(); ++i) {
    const std::string& entry = config.trustedKeys[i];
    if (!IsTrustedKeyForm(entry)) {
      reader.Fail("update.trusted_keys",
                  fmt::format("entry {} (\"{}\") is not \"<key id>:<public key>\" as `qorvale "
                              "keygen` prints it",
                              i + 1, entry));
    }
    if (!keyIds.insert(std::string_view(entry).substr(0, entry.find(':'))).second) {
      reader.Fail("update.trusted_keys",
                  fmt::format("entry {}: its key id is listed twice", i + 1));
    }
  }

  const auto* scramble = reader.Section("scramble", {"need_mix", "key"});
  reader.Get(scramble, "scramble", "need_mix", config.needMix);
  std::string key;
  reader.Get(scramble, "scramble", "key", key);
  try {
    config.scrambleKey = ParseHexBytes(key);
  } catch (const ConfigError& error) {
    reader.Fail("scramble.key", error.what());
  }
  if (config.needMix && config.scrambleKey.empty()) {
    reader.Fail("scramble.key", "need_mix is on but no key is set");
  }

  const auto* net = reader.Section("net", {"packet_mask", "max_queued_mib"});
  if (net != nullptr && net->get("packet_mask") != nullptr) {
    int mask = 0;
    reader.Get(net, "net", "packet_mask", mask);
    if (mask > 255) {
      reader.Fail("net.packet_mask", "must be a byte (0 to 255)");
    }
    config.packetMask = static_cast<std::uint8_t>(mask);
  }
  std::uint64_t queuedMiB = config.maxQueuedBytes >> 20;
  reader.Get(net, "net", "max_queued_mib", queuedMiB);
  if (queuedMiB == 0 || queuedMiB > kMaxQueuedMiB) {
    reader.Fail("net.max_queued_mib", fmt::format("must be between 1 and {}", kMaxQueuedMiB));
  }
  config.maxQueuedBytes = queuedMiB << 20;

  std::uint64_t limitMiB = config.lzmaMemoryLimit >> 20;
  const auto* codec = reader.Section("codec", {"lzma_memory_limit_mib"});
  reader.Get(codec, "codec", "lzma_memory_limit_mib", limitMiB);
  if (limitMiB == 0 || limitMiB > kMaxLzmaMemoryLimitMiB) {
    reader.Fail("codec.lzma_memory_limit_mib",
                fmt::format("must be between 1 and {}", kMaxLzmaMemoryLimitMiB));
  }
  config.lzmaMemoryLimit = limitMiB << 20;

  const auto* device = reader.Section("device", {"network_type", "emulator", "free_internal_bytes",
                                                 "free_external_bytes", "phone_info"});
  reader.Get(device, "device", "network_type", config.device.networkType);
  reader.Get(device, "device", "emulator", config.device.emulator);
  reader.GetOptional(device, "device", "free_internal_bytes", config.device.freeInternalBytes);
  reader.GetOptional(device, "device", "free_external_bytes", config.device.freeExternalBytes);
  reader.GetOptional(device, "device", "phone_info", config.device.phoneInfo);

  ReadSdk(reader, baseDir, config.sdk);

  const auto* log = reader.Section("log", {"console"});
  reader.Get(log, "log", "console", config.logConsole);
  const auto* run = reader.Section("run", {"strict"});
  reader.Get(run, "run", "strict", config.strict);

  reader.CheckSections();
  if (config.hotUpdate && config.updateServers.empty()) {
    reader.Fail("update.servers", "hot update is on but no update server is set");
  }
  return config;
}

}  // namespace qorvale::platform
