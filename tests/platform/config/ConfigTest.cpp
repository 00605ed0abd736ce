#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/config/Config.h"

namespace qorvale::platform {
namespace {

TEST(ConfigTest, ReadsEverySectionAndResolvesFoldersAgainstTheFile) {
  const Config c = Config::Parse(R"(
[folders]
persistent = "data"
builtin = "/opt/game"
[engine]
frame_rate = 60
screen_width = 1080
screen_height = 1920
[update]
hot_update = false
servers = ["a.example:8080", "b.example", "cdn.example"]
report_server = "report.example"
report_port = 94
step_report = false
decode_workers = 3
decode_memory_mib = 16
trusted_keys = ["0123456789abcdef:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                "fedcba9876543210:+/+/ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm="]
[scramble]
need_mix = true
key = "01 02 03 04 05 06 07 08 09 0a FF"
[net]
packet_mask = 165
max_queued_mib = 8
[codec]
lzma_memory_limit_mib = 64
[device]
network_type = "4G"
emulator = true
free_internal_bytes = 5000000000
free_external_bytes = 0
phone_info = "Pixel 7"
[log]
console = false
[run]
strict = true
)",
                                 "/etc/qorvale");
  EXPECT_EQ(c.persistentDataPath, "/etc/qorvale/data");
  EXPECT_EQ(c.builtinPath, "/opt/game");
  EXPECT_EQ(c.frameRate, 60);
  EXPECT_EQ(c.screenHeight, 1920);
  EXPECT_FALSE(c.hotUpdate);
  ASSERT_EQ(c.updateServers.size(), 3u);
  EXPECT_EQ(c.updateServers[0], "a.example:8080");
  EXPECT_EQ(c.reportPort, 94);
  EXPECT_EQ(c.decodeWorkers, 3);
  EXPECT_EQ(c.decodeMemoryBudget, 16u << 20);
  ASSERT_EQ(c.trustedKeys.size(), 2u);
  EXPECT_EQ(c.trustedKeys[1], "fedcba9876543210:+/+/ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm=");
  EXPECT_TRUE(c.needMix);
  ASSERT_EQ(c.scrambleKey.size(), 11u);
  EXPECT_EQ(c.scrambleKey[10], 0xFF);
  EXPECT_EQ(c.lzmaMemoryLimit, 64u << 20);
  EXPECT_EQ(c.packetMask, 165);
  EXPECT_EQ(c.maxQueuedBytes, 8u << 20);
  EXPECT_EQ(c.device.networkType, "4G");
  EXPECT_TRUE(c.device.emulator);
  EXPECT_EQ(c.device.freeInternalBytes, 5'000'000'000);
  EXPECT_EQ(c.device.freeExternalBytes, 0);
  EXPECT_EQ(c.device.phoneInfo, "Pixel 7");
  EXPECT_FALSE(c.logConsole);
  EXPECT_TRUE(c.strict);
}

TEST(ConfigTest, DefaultsWhenUnset) {
  const Config c = Config::Parse("[update]\nservers = [\"a\"]", "/base");
  EXPECT_TRUE(c.hotUpdate);
  EXPECT_EQ(c.frameRate, 30);
  EXPECT_EQ(c.reportPort, 93);
  EXPECT_EQ(c.decodeWorkers, 1);
  EXPECT_EQ(c.decodeMemoryBudget, 64u << 20);
  EXPECT_TRUE(c.trustedKeys.empty()) << "manifests are taken unsigned";
  EXPECT_EQ(c.lzmaMemoryLimit, 512u << 20);
  EXPECT_EQ(c.maxQueuedBytes, 64u << 20);
  EXPECT_EQ(c.builtinPath, "/base");
  EXPECT_EQ(c.device.networkType, "WIFI");
  EXPECT_FALSE(c.device.emulator);
  EXPECT_FALSE(c.device.freeInternalBytes);  // the real free space
  EXPECT_FALSE(c.device.freeExternalBytes);
  EXPECT_FALSE(c.device.phoneInfo);
  EXPECT_TRUE(c.logConsole);
  EXPECT_FALSE(c.strict);
}

TEST(ConfigTest, AutoDecodeWorkersIsTheNumberOfCoresAtMostEight) {
  const Config c = Config::Parse("[update]\nservers = [\"a\"]\ndecode_workers = \"auto\"", "/");
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  EXPECT_EQ(c.decodeWorkers, std::clamp(cores, 1, 8));
}

TEST(ConfigTest, BadInputNamesTheKeyAndReason) {
  const struct {
    const char* toml;
    const char* message;
  } cases[] = {
      {"[update]\nhot_update = 1", "update.hot_update: must be true or false"},
      {"[update]\nsevers = []", "update.severs: unknown key"},
      {"[updates]\n", "updates: unknown section"},
      {"[update]\nservers = [\"a\",\"b\",\"c\",\"d\"]", "update.servers: at most three servers"},
      {"[update]\ndecode_workers = 0",
       "update.decode_workers: must be \"auto\" or an integer between 1 and 64"},
      {"[update]\ndecode_workers = 65", "update.decode_workers: must be \"auto\" or an integer"},
      {"[update]\ndecode_workers = -2", "update.decode_workers: must be \"auto\" or an integer"},
      {"[update]\ndecode_workers = \"all\"", "update.decode_workers: must be \"auto\" or"},
      {"[update]\ndecode_workers = 2.5", "update.decode_workers: must be \"auto\" or"},
      {"[update]\ndecode_memory_mib = 0",
       "update.decode_memory_mib: must be between 1 and 17592186044415"},
      {"[update]\ndecode_memory_mib = -64", "update.decode_memory_mib: must not be negative"},
      {"[update]\ndecode_memory_mib = \"64\"", "update.decode_memory_mib: must be an integer"},
      {"[scramble]\nneed_mix = true", "scramble.key: need_mix is on but no key is set"},
      {"[scramble]\nkey = \"0g\"", "scramble.key: hex bytes: 'g' is not a hexadecimal digit"},
      {"[scramble]\nkey = \"012\"", "scramble.key: hex bytes: odd number of digits"},
      {"[engine]\nframe_rate = -1", "engine.frame_rate: must not be negative"},
      {"[engine\n", "test.toml:1"},
      {"", "update.servers: hot update is on but no update server is set"},
      {"[net]\npacket_mask = 256", "net.packet_mask: must be a byte (0 to 255)"},
      {"[net]\nmax_queued_mib = 0", "net.max_queued_mib: must be between 1 and 1048576"},
      {"[net]\nmax_queued_mib = 17592186044416",
       "net.max_queued_mib: must be between 1 and 1048576"},
      {"[codec]\nlzma_memory_limit_mib = 0",
       "codec.lzma_memory_limit_mib: must be between 1 and 17592186044415"},
      {"[codec]\nlzma_memory_limit_mib = 17592186044416",
       "codec.lzma_memory_limit_mib: must be between 1 and 17592186044415"},
      {"[device]\nnetwork = \"WIFI\"", "device.network: unknown key"},
      {"[device]\nemulator = \"no\"", "device.emulator: must be true or false"},
      {"[device]\nfree_internal_bytes = -1", "device.free_internal_bytes: must not be negative"},
      {"[device]\nfree_external_bytes = \"1G\"", "device.free_external_bytes: must be an integer"},
      {"[device]\nphone_info = 7", "device.phone_info: must be a string"},
      {"[log]\nconsole = 1", "log.console: must be true or false"},
      {"[run]\nstrict = \"yes\"", "run.strict: must be true or false"},
      {"[run]\nfast = true", "run.fast: unknown key"},
      {"[update]\ntrusted_keys = \"0123456789abcdef:AAAA\"",
       "update.trusted_keys: must be an array of strings"},
      {"[update]\ntrusted_keys = [\"0123456789abcdef "
       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\"]",
       "update.trusted_keys: entry 1 (\"0123456789abcdef AAAA"},
      {"[update]\ntrusted_keys = "
       "[\"0123456789ABCDEF:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\"]",
       "is not \"<key id>:<public key>\""},
      {"[update]\ntrusted_keys = "
       "[\"0123456789abcdef:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\"]",
       "update.trusted_keys: entry 1"},
      {"[update]\ntrusted_keys = "
       "[\"0123456789abcdef:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA*AA=\"]",
       "update.trusted_keys: entry 1"},
      {"[update]\ntrusted_keys = "
       "[\"0123456789abcdef:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\","
       " \"0123456789abcdef:BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB=\"]",
       "update.trusted_keys: entry 2: its key id is listed twice"},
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
      Config::Parse(c.toml, "/", "test.toml");
      ADD_FAILURE() << "accepted: " << c.toml;
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << e.what() << " for " << c.toml;
    }
  }
}

TEST(ConfigTest, TheSdkSectionResolvesTheSimulatorAndKeepsTheEndpoints) {
  const Config config = Config::Parse(
      "[update]\nhot_update = false\n[sdk]\nsimulator = \"sim/sdk.toml\"\ncontrol_port = 4711\n"
      "token_check_url = \"https://a.example.com\"\n"
      "token_check_url_secondary = \"https://b.example.com\"\ntoken_secondary_prefix = \"AB_\"\n",
      "/game", "test.toml");
  EXPECT_EQ(config.sdk.simulator, std::filesystem::path("/game/sim/sdk.toml"));
  EXPECT_EQ(config.sdk.controlPort, 4711);
  EXPECT_EQ(config.sdk.tokenCheckPrimary, "https://a.example.com");
  EXPECT_EQ(config.sdk.tokenCheckSecondary, "https://b.example.com");
  EXPECT_EQ(config.sdk.tokenSecondaryPrefix, "AB_");
  const Config unset = Config::Parse("[update]\nhot_update = false\n", "/game", "test.toml");
  EXPECT_FALSE(unset.sdk.simulator);
  EXPECT_EQ(unset.sdk.controlPort, 0);
}

TEST(ConfigTest, MissingFileIsAClearError) {
  EXPECT_THROW(Config::Load("/nonexistent/qorvale.toml"), ConfigError);
}

}  // namespace
}  // namespace qorvale::platform
