/*
 * Checks how TOML text becomes the engine's configuration and the shell's settings, and how a
 * start makes those settings visible to the rest of the program. Parse takes the text, the folder
 * that relative paths start from and, for messages, a file name; it returns both parts or throws
 * ConfigError. The tests cover a full file, the defaults, rejected input and a missing file. The
 * last one installs parsed settings in a Runtime and reads them back through Settings and
 * GameGlobal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/GameGlobal.h"
#include "core/ShellSettings.h"
#include "platform/runtime/Runtime.h"
#include "support/TempDir.h"

namespace qorvale::core {
namespace {

using platform::ConfigError;

// The switches and numbers read back from the settings differ from the values in
// DefaultsWhenUnset, so a key that is accepted but not stored fails here. Keep it that way when a
// default changes.
TEST(ShellSettingsTest, ReadsEverySectionOfTheFile) {
  const BuildConfiguration build = BuildConfiguration::Parse(R"(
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
[log]
console = false
[run]
strict = true
dev = true
scripts = "../src/game/./Lua"
)",
                                                             "/etc/qorvale");
  // The relative "data" is joined to the folder given as Parse's second argument.
  EXPECT_EQ(build.config.persistentDataPath, "/etc/qorvale/data");
  EXPECT_EQ(build.config.frameRate, 60);
  EXPECT_EQ(build.config.device.networkType, "4G");
  const ShellSettings& s = build.settings;
  EXPECT_FALSE(s.hotUpdate);
  // Stops before the indexing below when the count is wrong.
  ASSERT_EQ(s.updateServers.size(), 3u);
  EXPECT_EQ(s.updateServers[0], "a.example:8080");
  EXPECT_EQ(s.reportServer, "report.example");
  EXPECT_EQ(s.reportPort, 94);
  EXPECT_FALSE(s.stepReport);
  EXPECT_EQ(s.decodeWorkers, 3);
  // The file gives MiB and the settings hold bytes: 16 << 20 is 16777216.
  EXPECT_EQ(s.decodeMemoryBudget, 16u << 20);
  ASSERT_EQ(s.trustedKeys.size(), 2u);
  // The entry is kept as written, with its id, the colon and the padding.
  EXPECT_EQ(s.trustedKeys[1], "fedcba9876543210:+/+/ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm=");
  EXPECT_TRUE(s.needMix);
  // Eleven pairs of hex digits separated by spaces, in either letter case: "0a" and "FF" are both
  // accepted.
  ASSERT_EQ(s.scrambleKey.size(), 11u);
  EXPECT_EQ(s.scrambleKey[10], 0xFF);
  EXPECT_EQ(s.lzmaMemoryLimit, 64u << 20);
  EXPECT_EQ(s.packetMask, 165);
  EXPECT_EQ(s.maxQueuedBytes, 8u << 20);
  EXPECT_FALSE(s.logConsole);
  EXPECT_TRUE(s.strict);
  EXPECT_TRUE(s.dev);
  // Starting from /etc/qorvale, ".." removes "qorvale" and "." vanishes, which leaves
  // /etc/src/game/Lua.
  EXPECT_EQ(s.devScripts, "/etc/src/game/Lua") << "relative to the configuration's folder";
}

TEST(ShellSettingsTest, DefaultsWhenUnset) {
  // A server has to be given even here: hot update is on by default, and without a server the text
  // is rejected, as the empty input in the table of bad input shows.
  const ShellSettings s =
      BuildConfiguration::Parse("[update]\nservers = [\"a\"]", "/base").settings;
  EXPECT_TRUE(s.hotUpdate);
  EXPECT_EQ(s.reportPort, 93);
  EXPECT_TRUE(s.stepReport);
  EXPECT_EQ(s.decodeWorkers, 1);
  EXPECT_EQ(s.decodeMemoryBudget, 64u << 20);
  EXPECT_TRUE(s.trustedKeys.empty()) << "manifests are taken unsigned";
  EXPECT_FALSE(s.needMix);
  EXPECT_FALSE(s.packetMask);
  EXPECT_EQ(s.lzmaMemoryLimit, 512u << 20);
  EXPECT_EQ(s.maxQueuedBytes, 64u << 20);
  EXPECT_TRUE(s.logConsole);
  EXPECT_FALSE(s.strict);
  EXPECT_FALSE(s.dev);
  EXPECT_TRUE(s.devScripts.empty()) << "the built-in folder's scripts";
}

// The expected value follows the machine that runs the test: 4 cores give 4 and 16 give 8.
// hardware_concurrency may return 0 when the number is unknown, which the clamp turns into 1. A
// number written out in the file may go higher, up to 64.
TEST(ShellSettingsTest, AutoDecodeWorkersIsTheNumberOfCoresAtMostEight) {
  const ShellSettings s =
      BuildConfiguration::Parse("[update]\nservers = [\"a\"]\ndecode_workers = \"auto\"", "/")
          .settings;
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  EXPECT_EQ(s.decodeWorkers, std::clamp(cores, 1, 8));
}

// The upper limit 17592186044415 is 2^44 - 1: one MiB more, shifted left by 20 bits, would be 2^64
// bytes and no longer fit in 64 bits. The cases with 17592186044416 sit just past it. The
// trusted_keys cases each break one part of an entry: the separator, the lower-case id, the
// padding, the alphabet or the uniqueness of the id.
TEST(ShellSettingsTest, BadInputNamesTheKeyAndReason) {
  const struct {
    const char* toml;
    // Need only occur somewhere in the error text, so a case can give just the part that matters,
    // such as the start or the end of a long message.
    const char* message;
  } cases[] = {
      {"[update]\nhot_update = 1", "update.hot_update: must be true or false"},
      {"[update]\nsevers = []", "update.severs: unknown key"},
      // A misspelt section, not the hot update it leaves without servers.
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
      {"", "test.toml: update.servers: hot update is on but no update server is set"},
      {"[net]\npacket_mask = 256", "net.packet_mask: must be a byte (0 to 255)"},
      {"[net]\nmax_queued_mib = 0", "net.max_queued_mib: must be between 1 and 1048576"},
      {"[net]\nmax_queued_mib = 17592186044416",
       "net.max_queued_mib: must be between 1 and 1048576"},
      {"[codec]\nlzma_memory_limit_mib = 0",
       "codec.lzma_memory_limit_mib: must be between 1 and 17592186044415"},
      {"[codec]\nlzma_memory_limit_mib = 17592186044416",
       "codec.lzma_memory_limit_mib: must be between 1 and 17592186044415"},
      {"[device]\nnetwork = \"WIFI\"", "device.network: unknown key"},
      {"[log]\nconsole = 1", "log.console: must be true or false"},
      {"[run]\nstrict = \"yes\"", "run.strict: must be true or false"},
      {"[run]\ndev = 1", "run.dev: must be true or false"},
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
  };
  for (const auto& c : cases) {
    try {
      // The third argument is the name that messages carry in front, as in "test.toml:1" for a
      // syntax error on the first line.
      BuildConfiguration::Parse(c.toml, "/", "test.toml");
      // Reached only when Parse returned. It records the failure and lets the loop go on, so one
      // run reports every wrongly accepted input.
      ADD_FAILURE() << "accepted: " << c.toml;
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << e.what() << " for " << c.toml;
    }
  }
}

TEST(ShellSettingsTest, MissingFileIsAClearError) {
  // A file that cannot be found gives the same exception type as bad content, so a caller can
  // handle both in one place.
  EXPECT_THROW(BuildConfiguration::Load("/nonexistent/qorvale.toml"), ConfigError);
}

// The shell's modules read what the start installed, GameGlobal among them.
TEST(ShellSettingsTest, AStartInstallsItsSettingsInTheRuntime) {
  testing::TempDir dir;
  // The mask, the switch and the key are set to values that differ from the defaults, so the
  // checks below can tell installed settings from untouched ones.
  BuildConfiguration build = BuildConfiguration::Parse(
      "[update]\nservers = [\"one.example\"]\n[net]\npacket_mask = 7\n[scramble]\nneed_mix = "
      "true\nkey = \"0a 0b\"",
      dir.path());
  // The runtime receives the engine's part alone; the shell's settings reach it separately,
  // through InstallSettings.
  Runtime runtime(build.config, std::make_unique<platform::ManualClock>());
  EXPECT_FALSE(Settings().packetMask) << "the defaults until a start installs its own";
  InstallSettings(runtime, build.settings);
  EXPECT_EQ(Settings().packetMask, 7);
  // Compares addresses: the call without an argument must give the very object that belongs to
  // this runtime, not an equal copy.
  EXPECT_EQ(&Settings(runtime), &Settings());
  EXPECT_TRUE(GameGlobal::needMix());
  EXPECT_EQ(GameGlobal::abFileKey(), (std::vector<std::uint8_t>{0x0a, 0x0b}));
  EXPECT_EQ(GameGlobal::url_ver_().rfind("http://one.example/", 0), 0u);
}

}  // namespace
}  // namespace qorvale::core
