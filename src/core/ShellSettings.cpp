/*
 * Turns the configuration file into ShellSettings, stores them in a runtime, and lists the known
 * keys with their help text. Both loaders of BuildConfiguration end in Read, which runs the
 * section readers and then checks the file as a whole. The readers report a bad value through Fail
 * and rely on it not returning, since the code after it uses the value as valid. InstallSettings
 * has to run before anything copies from Settings, as the constructor of GameGlobalState does.
 */
#include "core/ShellSettings.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

#include "platform/runtime/Runtime.h"

namespace qorvale::core {

namespace {

using platform::ConfigError;
using platform::ConfigFile;
using platform::ConfigKey;
using platform::ConfigSection;
using platform::ConfigSectionKeys;

// 1 TiB: far above any phone's memory, and small enough to shift into bytes.
constexpr std::uint64_t kMaxQueuedMiB = 1 << 20;
// The largest count of MiB whose byte count still fits in 64 bits.
constexpr std::uint64_t kMaxLzmaMemoryLimitMiB = UINT64_MAX >> 20;
// The decode budget is shifted into bytes too: 2^44 - 1 MiB still fits, while 2^44 << 20 would
// wrap to 0.
constexpr std::uint64_t kMaxDecodeMemoryMiB = UINT64_MAX >> 20;

// "<16 lower-case hex digits>:<44 base64 characters>": the form of a trusted key entry.
bool IsTrustedKeyForm(std::string_view entry) {
  constexpr std::size_t kIdDigits = 16;
  constexpr std::size_t kKeyChars = 44;  // 32 bytes
  // The size test comes first, so that reading the character at position 16 stays inside the
  // entry.
  if (entry.size() != kIdDigits + 1 + kKeyChars || entry[kIdDigits] != ':') {
    return false;
  }
  const std::string_view id = entry.substr(0, kIdDigits);
  const std::string_view key = entry.substr(kIdDigits + 1);
  constexpr std::string_view kBase64 =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // 32 bytes are ten groups of three and two left over, which base64 writes as 43 characters and a
  // single '='. The first 43 are checked without '=', so a second padding character is refused.
  return id.find_first_not_of("0123456789abcdef") == id.npos && key.back() == '=' &&
         key.substr(0, kKeyChars - 1).find_first_not_of(kBase64) == key.npos;
}

// Accepts either a string or an integer. Without the key the default in `settings` stays.
void ReadDecodeWorkers(const ConfigSection& update, ShellSettings& settings) {
  if (!update.Has("decode_workers")) {
    return;
  }
  const std::string bad = fmt::format("must be \"auto\" or an integer between 1 and {}",
                                      ShellSettings::kMaxDecodeWorkers);
  if (const std::optional<std::string> text = update.Text("decode_workers")) {
    if (*text != "auto") {
      update.Fail("decode_workers", bad);
    }
    // hardware_concurrency may return 0 when the count is unknown; the clamp raises that to one
    // worker, and lowers a large count to kMaxAutoDecodeWorkers.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    settings.decodeWorkers = std::clamp(cores, 1, ShellSettings::kMaxAutoDecodeWorkers);
    return;
  }
  const std::optional<std::int64_t> number = update.Integer("decode_workers");
  if (!number || *number < 1 || *number > ShellSettings::kMaxDecodeWorkers) {
    update.Fail("decode_workers", bad);
  }
  settings.decodeWorkers = static_cast<int>(*number);
}

void ReadTrustedKeys(const ConfigSection& update, ShellSettings& settings) {
  update.Get("trusted_keys", settings.trustedKeys);
  // The views point into the strings of settings.trustedKeys, so that vector must not change while
  // the set is in use.
  std::set<std::string_view> keyIds;
  for (std::size_t i = 0; i < settings.trustedKeys.size(); ++i) {
    const std::string& entry = settings.trustedKeys[i];
    if (!IsTrustedKeyForm(entry)) {
      update.Fail("trusted_keys",
                  fmt::format("entry {} (\"{}\") is not \"<key id>:<public key>\" as `qorvale "
                              "keygen` prints it",
                              i + 1, entry));
    }
    // The form check above guarantees a colon at position 16. Only the id is compared, so two
    // entries with one id are refused even if their public keys differ.
    if (!keyIds.insert(std::string_view(entry).substr(0, entry.find(':'))).second) {
      update.Fail("trusted_keys", fmt::format("entry {}: its key id is listed twice", i + 1));
    }
  }
}

// Each entry holds a key's name, a sample or default value as text, and its help. The readers
// below start from the values in ShellSettings, not from this text, so a changed default has to be
// edited in both places.
constexpr ConfigKey kUpdateKeys[] = {
    {"hot_update", "true", "false: run the built-in scripts at once, without an update server"},
    {"servers", R"(["update1.example.com", "update2.example.com:8080", "cdn.example.com"])",
     "the update hosts, tried in turn (at most three; fewer are used again for the rest); "
     "required with hot_update"},
    {"report_server", R"("report.example.com")",
     "where start-up steps are reported; unset: nowhere"},
    {"report_port", "93", ""},
    {"step_report", "true", "false: no step reports"},
    {"decode_workers", "1", "threads unpacking archives; \"auto\": one per core, at most 8"},
    {"decode_memory_mib", "64",
     "decodes run side by side only while their dictionaries and buffers fit in this; a larger "
     "one runs alone"},
    {"trusted_keys", "[]",
     "\"<key id>:<public key>\" from `qorvale keygen`; set: every manifest must be signed by "
     "one (docs/pack.md, \"Signed manifests\")"},
};

constexpr ConfigKey kScrambleKeys[] = {
    {"need_mix", "false", "files are stored scrambled"},
    {"key", R"("00 11 22 33 44 55 66 77 88 99 aa")", "the packing tool's 11-byte key, in hex"},
};

constexpr ConfigKey kNetKeys[] = {
    {"packet_mask", "90", "the one-byte mask shared with the game server (required to send)"},
    {"max_queued_mib", "64",
     "memory received packets may hold; past it reading waits for the drain"},
};

constexpr ConfigKey kCodecKeys[] = {
    {"lzma_memory_limit_mib", "512", "the most memory one archive's decoder may take"},
};

constexpr ConfigKey kLogKeys[] = {
    {"console", "true", "`qorvale run` prints the log hub's lines on stderr (unless --log-file)"},
};

constexpr ConfigKey kRunKeys[] = {
    {"strict", "false", "true: the first script error ends `qorvale run` with exit code 1"},
    {"dev", "false",
     "development: scripts read from `scripts` first, the script state made anew and Main run "
     "again when a .lua file there changes; no logo"},
    {"scripts", R"("bundles/lua")",
     "with dev: the scripts' source folder (default: the built-in Lua/)"},
};

// The readers and ConfigurationKeys share these section records. A new section needs one here, a
// read in ReadShellSettings and a place in ConfigurationKeys.
constexpr ConfigSectionKeys kUpdate{"update", "", kUpdateKeys};
constexpr ConfigSectionKeys kScramble{"scramble", "", kScrambleKeys};
constexpr ConfigSectionKeys kNet{"net", "", kNetKeys};
constexpr ConfigSectionKeys kCodec{"codec", "", kCodecKeys};
constexpr ConfigSectionKeys kLog{"log", "", kLogKeys};
constexpr ConfigSectionKeys kRun{"run", "", kRunKeys};

void ReadUpdate(ConfigFile& file, ShellSettings& settings) {
  const ConfigSection update = file.Section(kUpdate);
  update.Get("hot_update", settings.hotUpdate);
  update.Get("servers", settings.updateServers);
  update.Get("report_server", settings.reportServer);
  update.Get("report_port", settings.reportPort);
  update.Get("step_report", settings.stepReport);
  // GameGlobalState fills three host slots, so a fourth server would never be asked.
  if (settings.updateServers.size() > 3) {
    update.Fail("servers", "at most three servers");
  }
  ReadDecodeWorkers(update, settings);
  // The file counts in MiB and the setting in bytes. The default is shifted down first so that it
  // passes through the same check when the key is absent; 64 in the file ends as 64 << 20 =
  // 67,108,864 bytes.
  std::uint64_t decodeMiB = settings.decodeMemoryBudget >> 20;
  update.Get("decode_memory_mib", decodeMiB);
  if (decodeMiB == 0 || decodeMiB > kMaxDecodeMemoryMiB) {
    update.Fail("decode_memory_mib", fmt::format("must be between 1 and {}", kMaxDecodeMemoryMiB));
  }
  settings.decodeMemoryBudget = decodeMiB << 20;
  ReadTrustedKeys(update, settings);
}

void ReadScramble(ConfigFile& file, ShellSettings& settings) {
  const ConfigSection scramble = file.Section(kScramble);
  scramble.Get("need_mix", settings.needMix);
  std::string key;
  scramble.Get("key", key);
  // ParseHexBytes does not know which key its text came from, so its error is raised again through
  // Fail under "key".
  try {
    settings.scrambleKey = ParseHexBytes(key);
  } catch (const ConfigError& error) {
    scramble.Fail("key", error.what());
  }
  // Text that is empty or holds separators alone parses to no bytes. Stopping here reports that at
  // load time, before RequireKey would throw at the first scrambled file.
  if (settings.needMix && settings.scrambleKey.empty()) {
    scramble.Fail("key", "need_mix is on but no key is set");
  }
}

void ReadNet(ConfigFile& file, ShellSettings& settings) {
  const ConfigSection net = file.Section(kNet);
  // Without this test an absent key would store the local 0 as if it had been configured.
  if (net.Has("packet_mask")) {
    int mask = 0;
    net.Get("packet_mask", mask);
    if (mask > 255) {
      net.Fail("packet_mask", "must be a byte (0 to 255)");
    }
    settings.packetMask = static_cast<std::uint8_t>(mask);
  }
  // Same pattern as the decode budget: the default in MiB, the file's value over it, the range
  // check, then back to bytes. The check must precede the shift, which could otherwise drop high
  // bits.
  std::uint64_t queuedMiB = settings.maxQueuedBytes >> 20;
  net.Get("max_queued_mib", queuedMiB);
  if (queuedMiB == 0 || queuedMiB > kMaxQueuedMiB) {
    net.Fail("max_queued_mib", fmt::format("must be between 1 and {}", kMaxQueuedMiB));
  }
  settings.maxQueuedBytes = queuedMiB << 20;
}

void ReadCodec(ConfigFile& file, ShellSettings& settings) {
  const ConfigSection codec = file.Section(kCodec);
  std::uint64_t limitMiB = settings.lzmaMemoryLimit >> 20;
  codec.Get("lzma_memory_limit_mib", limitMiB);
  // Zero is refused, not read as "no limit".
  if (limitMiB == 0 || limitMiB > kMaxLzmaMemoryLimitMiB) {
    codec.Fail("lzma_memory_limit_mib",
               fmt::format("must be between 1 and {}", kMaxLzmaMemoryLimitMiB));
  }
  settings.lzmaMemoryLimit = limitMiB << 20;
}

void ReadRun(ConfigFile& file, ShellSettings& settings) {
  const ConfigSection run = file.Section(kRun);
  run.Get("strict", settings.strict);
  run.Get("dev", settings.dev);
  std::string scripts;
  run.Get("scripts", scripts);
  if (!scripts.empty()) {
    // A relative path starts at the configuration's base folder, not the working directory; an
    // absolute one replaces that folder. Normalising works on the text alone: base "/a/b" with
    // "../lua" gives "/a/lua".
    settings.devScripts = (file.baseDir() / scripts).lexically_normal();
  }
}

// The order of the readers decides which error is reported when several sections hold a bad value.
ShellSettings ReadShellSettings(ConfigFile& file) {
  ShellSettings settings;
  ReadUpdate(file, settings);
  ReadScramble(file, settings);
  ReadNet(file, settings);
  ReadCodec(file, settings);
  file.Section(kLog).Get("console", settings.logConsole);
  ReadRun(file, settings);
  return settings;
}

}  // namespace

std::vector<platform::ConfigSectionKeys> ConfigurationKeys() {
  using platform::Config;
  return {Config::FolderKeys(), Config::EngineKeys(), kUpdate, kScramble, kNet, kCodec,
          Config::DeviceKeys(), Config::SdkKeys(),    kLog,    kRun};
}

const ShellSettings& Settings() {
  return Runtime::Current().State<ShellSettings>();
}

// For code that is handed its runtime, such as a state's constructor, and so need not depend on
// which one is current.
const ShellSettings& Settings(Runtime& runtime) {
  return runtime.State<ShellSettings>();
}

// Assigns into the runtime's existing object, so references from Settings see the new values,
// while copies taken earlier, such as those in GameGlobalState, keep the old ones.
void InstallSettings(Runtime& runtime, ShellSettings settings) {
  runtime.State<ShellSettings>() = std::move(settings);
}

BuildConfiguration BuildConfiguration::Load(const std::filesystem::path& file) {
  return Read(ConfigFile::Load(file));
}

BuildConfiguration BuildConfiguration::Parse(std::string_view toml,
                                             const std::filesystem::path& baseDir,
                                             const std::string& sourceName) {
  return Read(ConfigFile::Parse(toml, baseDir, sourceName));
}

BuildConfiguration BuildConfiguration::Read(ConfigFile file) {
  // Braced initialisers run left to right, so the platform's part is read before the shell's, and
  // its errors come first.
  BuildConfiguration build{platform::Config::Read(file), ReadShellSettings(file)};
  file.CheckSections();
  // Last: a misspelt [update] section is the likelier cause, and its error says so.
  if (build.settings.hotUpdate && build.settings.updateServers.empty()) {
    file.Fail("update.servers", "hot update is on but no update server is set");
  }
  return build;
}

// Reads pairs of hex digits in either case, with optional separators between bytes: "0a:1F" gives
// 10 and 31, and "0a1F" the same. Empty text gives no bytes. `high` holds the first digit of a
// pair, or -1 while none is waiting.
std::vector<std::uint8_t> ParseHexBytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == ',') {
      // A separator may not split a byte: "1 2" is an error, not the bytes 1 and 2.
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
      // Two digits give at most 15 * 16 + 15 = 255, so the cast loses nothing.
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  // A digit still waiting at the end has no partner, as the "c" of "abc".
  if (high >= 0) {
    throw ConfigError("hex bytes: odd number of digits");
  }
  return bytes;
}

}  // namespace qorvale::core
