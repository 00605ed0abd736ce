/*
 * Checks how TOML text becomes settings, on two levels. Config::Read turns a parsed file into
 * typed values with defaults, while ConfigFile hands out sections to readers that declare their
 * keys and then refuses the sections nobody asked for. Nearly all of it works on strings with an
 * invented base folder, so no files are needed. Bad input of any kind is expected as a ConfigError
 * whose text leads to the place and the reason.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/config/Config.h"

namespace qorvale::platform {
namespace {

// The base stands for the folder of the file, against which relative paths are resolved, and
// "test.toml" is the name that error messages start with. Syntax errors come from Parse and wrong
// keys or values from Read, so a caller sees both through this one helper.
Config ReadAll(std::string_view toml, const std::filesystem::path& base = "/") {
  ConfigFile file = ConfigFile::Parse(toml, base, "test.toml");
  return Config::Read(file);
}

// The relative folder "data" is joined to the base, while the absolute "/opt/game" stays as it is.
// The [update] section is present without a check of its own, since Read must accept a file that
// contains it.
TEST(ConfigTest, ReadsItsSectionsAndResolvesFoldersAgainstTheFile) {
  const Config c = ReadAll(R"(
[folders]
persistent = "data"
builtin = "/opt/game"
[engine]
frame_rate = 60
screen_width = 1080
screen_height = 1920
fade_logo = false
[update]
servers = ["a.example"]
[device]
network_type = "4G"
emulator = true
free_internal_bytes = 5000000000
free_external_bytes = 0
phone_info = "Pixel 7"
)",
                           "/etc/qorvale");
  EXPECT_EQ(c.persistentDataPath, "/etc/qorvale/data");
  EXPECT_EQ(c.builtinPath, "/opt/game");
  EXPECT_EQ(c.frameRate, 60);
  EXPECT_EQ(c.screenWidth, 1080);
  EXPECT_EQ(c.screenHeight, 1920);
  EXPECT_FALSE(c.fadeLogo);
  EXPECT_EQ(c.device.networkType, "4G");
  EXPECT_TRUE(c.device.emulator);
  // The value does not fit in 32 bits, so it also shows that byte counts are kept in a wider type.
  EXPECT_EQ(c.device.freeInternalBytes, 5'000'000'000);
  // A configured 0 is a value and differs from an unset key, which leaves the optional empty.
  EXPECT_EQ(c.device.freeExternalBytes, 0);
  EXPECT_EQ(c.device.phoneInfo, "Pixel 7");
}

// An empty document is valid, so no section or key is required. The built-in folder falls back to
// the base itself and the persistent one to a subfolder of it.
TEST(ConfigTest, DefaultsWhenUnset) {
  const Config c = ReadAll("", "/base");
  EXPECT_EQ(c.frameRate, 30);
  EXPECT_TRUE(c.fadeLogo);
  EXPECT_EQ(c.persistentDataPath, "/base/qorvale-data");
  EXPECT_EQ(c.builtinPath, "/base");
  EXPECT_EQ(c.device.networkType, "WIFI");
  EXPECT_FALSE(c.device.emulator);
  EXPECT_FALSE(c.device.freeInternalBytes);  // the real free space
  EXPECT_FALSE(c.device.freeExternalBytes);
  EXPECT_FALSE(c.device.phoneInfo);
}

TEST(ConfigTest, BadInputNamesTheKeyAndReason) {
  // Each message is searched for inside the error text. Port 65536 is one above the highest valid
  // port. The row with the prefix "ab_" also gives a secondary address, so only the format of the
  // prefix can be at fault; the row after it has a valid prefix and lacks the address.
  const struct {
    const char* toml;
    const char* message;
  } cases[] = {
      {"[engine]\nframe_rate = -1", "test.toml: engine.frame_rate: must not be negative"},
      {"[engine]\nfade_logo = 0", "engine.fade_logo: must be true or false"},
      {"[engine]\nfps = 30", "engine.fps: unknown key"},
      {"[engine\n", "test.toml:1"},
      {"folders = \"data\"", "folders: must be a table"},
      {"[folders]\nbuiltin = 1", "folders.builtin: must be a string"},
      {"[device]\nnetwork = \"WIFI\"", "device.network: unknown key"},
      {"[device]\nemulator = \"no\"", "device.emulator: must be true or false"},
      {"[device]\nfree_internal_bytes = -1", "device.free_internal_bytes: must not be negative"},
      {"[device]\nfree_external_bytes = \"1G\"", "device.free_external_bytes: must be an integer"},
      {"[device]\nphone_info = 7", "device.phone_info: must be a string"},
      {"[sdk]\ncontrol_port = 65536", "sdk.control_port: must be a port number"},
      {"[sdk]\nsimulator = 1", "sdk.simulator: must be a string"},
      {"[sdk]\ntoken_check_url = \"op.example.com\"",
       "sdk.token_check_url: must be an http:// or https:// address"},
      {"[sdk]\ntoken_secondary_prefix = \"ab_\"\ntoken_check_url_secondary = \"https://b\"",
       "sdk.token_secondary_prefix: must be two capital letters and '_'"},
      {"[sdk]\ntoken_secondary_prefix = \"AB_\"",
       "sdk.token_check_url_secondary: token_secondary_prefix is set but no secondary address"},
      {"[sdk]\nport = 1", "sdk.port: unknown key"},
  };
  for (const auto& c : cases) {
    try {
      ReadAll(c.toml);
      ADD_FAILURE() << "accepted: " << c.toml;
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << e.what() << " for " << c.toml;
    }
  }
}

// Only the simulator is a path and is resolved against the base; the addresses are kept exactly as
// written. When nothing is set, the simulator is an empty optional and the port is 0.
TEST(ConfigTest, TheSdkSectionResolvesTheSimulatorAndKeepsTheEndpoints) {
  const Config config = ReadAll(
      "[sdk]\nsimulator = \"sim/sdk.toml\"\ncontrol_port = 4711\n"
      "token_check_url = \"https://a.example.com\"\n"
      "token_check_url_secondary = \"https://b.example.com\"\ntoken_secondary_prefix = \"AB_\"\n",
      "/game");
  EXPECT_EQ(config.sdk.simulator, std::filesystem::path("/game/sim/sdk.toml"));
  EXPECT_EQ(config.sdk.controlPort, 4711);
  EXPECT_EQ(config.sdk.tokenCheckPrimary, "https://a.example.com");
  EXPECT_EQ(config.sdk.tokenCheckSecondary, "https://b.example.com");
  EXPECT_EQ(config.sdk.tokenSecondaryPrefix, "AB_");
  const Config unset = ReadAll("", "/game");
  EXPECT_FALSE(unset.sdk.simulator);
  EXPECT_EQ(unset.sdk.controlPort, 0);
}

// Each reader claims its own sections; only a section nobody claimed is refused.
TEST(ConfigFileTest, ASectionIsUnknownOnlyWhenNoReaderClaimedIt) {
  // An empty error means that the file is accepted. Otherwise the string is the whole message, not
  // a part of it.
  const struct {
    const char* toml;
    std::vector<std::string> claimed;
    std::optional<std::string> error;
  } cases[] = {
      {"[a]\nx = 1\n[b]\ny = 2", {"a", "b"}, std::nullopt},
      {"[a]\nx = 1", {"a", "b"}, std::nullopt},  // a claimed section may be absent
      {"[a]\nx = 1\n[b]\ny = 2", {"a"}, "test.toml: b: unknown section"},
      {"[updates]\n", {"update"}, "test.toml: updates: unknown section"},
      {"", {}, std::nullopt},
  };
  // Declares the keys of both sections for every claim, so no row can fail because of a key and
  // only the section names decide.
  constexpr ConfigKey kKeys[] = {{"x", "", ""}, {"y", "", ""}};
  for (const auto& c : cases) {
    ConfigFile file = ConfigFile::Parse(c.toml, "/", "test.toml");
    for (const std::string& name : c.claimed) {
      // Asking for a section is what claims it, so the returned section can be ignored. Every
      // claim has to be made before CheckSections, which judges by the claims so far.
      file.Section(ConfigSectionKeys{name, "", kKeys});
    }
    try {
      file.CheckSections();
      EXPECT_FALSE(c.error) << "accepted: " << c.toml;
    } catch (const ConfigError& e) {
      // The placeholder makes an unexpected error fail with both texts shown, instead of reading
      // an empty optional.
      EXPECT_EQ(c.error.value_or("(accepted)"), e.what()) << c.toml;
    }
  }
}

// Asking for the wrong type gives an empty result and no error, so a reader can accept a key as
// either a number or a word by trying both.
TEST(ConfigFileTest, ValuesOfEitherTypeAreReadAsTheyStand) {
  ConfigFile file = ConfigFile::Parse("[s]\nn = -3\nt = \"auto\"", "/", "test.toml");
  constexpr ConfigKey kKeys[] = {{"n", "", ""}, {"t", "", ""}, {"absent", "", ""}};
  const ConfigSection s = file.Section(ConfigSectionKeys{"s", "", kKeys});
  EXPECT_EQ(s.Integer("n"), -3);
  EXPECT_EQ(s.Text("n"), std::nullopt);
  EXPECT_EQ(s.Text("t"), "auto");
  EXPECT_EQ(s.Integer("t"), std::nullopt);
  EXPECT_FALSE(s.Has("absent"));
  int untouched = 7;
  // Get leaves the variable alone when the key is absent, so a default stored there beforehand
  // stands.
  s.Get("absent", untouched);
  EXPECT_EQ(untouched, 7);
}

TEST(ConfigFileTest, MissingFileIsAClearError) {
  EXPECT_THROW(ConfigFile::Load("/nonexistent/qorvale.toml"), ConfigError);
}

}  // namespace
}  // namespace qorvale::platform
