/*
 * Checks Helper's static defaults, its logging gate, the decoding of web requests and the search
 * for children, along with FormatNumbered and the addresses GameGlobal builds. The tests call C++
 * directly and read log output from the fixture's console. The gate and the decoding both depend
 * on GameGlobal's needMix switch, so those tests set it before each group of calls. The address
 * test replaces the fixture's runtime with one of its own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/GameGlobal.h"
#include "core/Scramble.h"
#include "core/ShellSettings.h"
#include "script/Helper.h"
#include "support/ShellFixture.h"

namespace qorvale {
namespace {

using ::testing::ElementsAre;

class HelperTest : public testing::ShellFixture {};

TEST_F(HelperTest, StaticFieldsStartAtTheirDefaults) {
  EXPECT_EQ(Helper::tIMEI_(), "007");
  EXPECT_FLOAT_EQ(Helper::fModelPoolInvalidTime(), 60);
  EXPECT_FALSE(Helper::mainLogicObj());
  EXPECT_EQ(Helper::tPackageSerialNumber(), 0);
}

TEST_F(HelperTest, LogGateClosesOnlyWithScrambledFilesAndAZoneChannel) {
  // All four combinations are listed, because only the one with both conditions met may silence
  // the log.
  const struct {
    bool needMix;
    int zoneChannel;
    bool written;
  } cases[] = {{false, 0, true}, {false, 1, true}, {true, 0, true}, {true, 1, false}};
  for (const auto& c : cases) {
    // The console collects lines across cases, so it is emptied first. Otherwise a silent case
    // would still see the lines of the one before.
    console.clear();
    GameGlobal::set_needMix(c.needMix);
    Helper::ZoneChannel() = c.zoneChannel;
    Helper::Log("l");
    Helper::LogWarning("w");
    const std::string args[] = {"x"};
    Helper::LogErrorFormat("e {0}", args);
    if (c.written) {
      EXPECT_THAT(console, ElementsAre("log: l", "warning: w", "error: e x"));
    } else {
      EXPECT_TRUE(console.empty());
    }
  }
}

TEST_F(HelperTest, FormatNumberedPlaceholders) {
  const std::string args[] = {"a", "b"};
  EXPECT_EQ(FormatNumbered("{1}{0}{1}", args), "bab");
  // Doubled braces stand for literal ones, so {{0}} comes out as {0} and is not replaced by an
  // argument.
  EXPECT_EQ(FormatNumbered("{{0}} {0}", args), "{0} a");
  // An index past the two arguments, an unclosed brace, a name instead of a number, a lone closing
  // brace and an empty placeholder all throw.
  for (const char* bad : {"{2}", "{", "{x}", "}", "{}"}) {
    EXPECT_THROW(FormatNumbered(bad, args), std::invalid_argument) << bad;
  }
}

TEST_F(HelperTest, DecodeWWWFileHonoursTheSwitchAndFailedRequests) {
  const std::vector<std::uint8_t> key = {1, 2};
  platform::WebRequest failed({1, 2, 3}, "404 Not Found");
  // A missing or failed request gives no value whether the switch is on or off, so the request is
  // judged even when nothing would be decoded.
  for (bool needMix : {false, true}) {
    GameGlobal::set_needMix(needMix);
    EXPECT_FALSE(Helper::DecodeWWWFile(nullptr, key, false).has_value());
    EXPECT_FALSE(Helper::DecodeWWWFile(&failed, key, true).has_value());
  }
  GameGlobal::set_needMix(false);
  platform::WebRequest plain({0x10, 0x20, 0x30}, "");
  EXPECT_EQ(*Helper::DecodeWWWFile(&plain, key, false), plain.bytes());
  EXPECT_EQ(*Helper::DecodeWWWFile(&plain, key, true), plain.bytes());

  GameGlobal::set_needMix(true);
  platform::WebRequest bytes({0x00, 0x10, 0x00}, "");
  // The expected bytes equal the input less the key, repeated as 1, 2, 1 and wrapping at 256: 0x00
  // - 1 = 0xFF and 0x10 - 2 = 0x0E.
  EXPECT_EQ(*Helper::DecodeWWWFile(&bytes, key, false),
            (std::vector<std::uint8_t>{0xFF, 0x0E, 0xFF}));
  // The request now holds the decoded bytes, so decoding it a second time would start from those
  // and not from the original data.
  EXPECT_EQ(bytes.bytes()[0], 0xFF) << "the byte variant works in place";

  const std::string text = "开始运行游戏";
  // The scrambled text is produced with the same key, so this is a round trip and does not fix the
  // scrambled form itself.
  const std::string scrambled = *scramble::ScrambleText(text, key);
  platform::WebRequest textRequest({scrambled.begin(), scrambled.end()}, "");
  const auto decoded = *Helper::DecodeWWWFile(&textRequest, key, true);
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), text);
}

TEST_F(HelperTest, GetChildSearchesSelfFirstThenDepthFirstInChildOrder) {
  auto& e = engine();
  platform::SceneObject* root = e.CreateObject("root");
  platform::SceneObject* a = e.CreateObject("a", root->transform());
  platform::SceneObject* deep = e.CreateObject("target", a->transform());
  // Shares its name with deep but sits nearer the root. A search level by level would return this
  // one, while depth first goes through all of a beforehand and finds deep.
  platform::SceneObject* b = e.CreateObject("target", root->transform());
  EXPECT_EQ(Helper::GetChild(root->transform(), "root"), root->transform());
  EXPECT_EQ(Helper::GetChild(root->transform(), "target"), deep->transform());
  EXPECT_EQ(Helper::GetChildByName(root, "target"), deep);
  EXPECT_EQ(Helper::GetTransChildByName(b->transform(), "target"), b->transform());
  EXPECT_EQ(Helper::GetChild(root->transform(), "none"), nullptr);
  EXPECT_EQ(Helper::GetChild(nullptr, "x"), nullptr);
  EXPECT_EQ(Helper::GetChildByName(nullptr, "x"), nullptr);
}

TEST_F(HelperTest, GameGlobalAddressesDifferOnlyInTheStamp) {
  // Releases the fixture's runtime first, so that it does not exist alongside the one built below.
  runtime.reset();
  platform::Config config;
  config.persistentDataPath = dir.path() / "p";
  Runtime r(config, std::make_unique<platform::ManualClock>());
  core::ShellSettings settings;
  settings.updateServers = {"one.example:8080", "two.example"};
  settings.reportServer = "report.example";
  core::InstallSettings(r, std::move(settings));
  const std::string first = GameGlobal::url_ver_();
  const std::string second = GameGlobal::url_ver_();
  const std::string prefix =
      "http://one.example:8080/vindle/android/Marrowfen_zuzar/ceshi/version.xml?t=";
  // Asserted rather than expected, since the calls below cut the address at the prefix length, and
  // substr throws if the text is shorter than that.
  ASSERT_EQ(first.substr(0, prefix.size()), prefix);
  ASSERT_EQ(second.substr(0, prefix.size()), prefix);
  // Equal stamps are allowed, because both calls can fall within the same tick.
  EXPECT_GE(std::stoll(second.substr(prefix.size())), std::stoll(first.substr(prefix.size())));
  // Ticks since 0001-01-01: a date after 2020 has more than 6.37e17.
  EXPECT_GT(std::stoll(first.substr(prefix.size())), 637'000'000'000'000'000LL);
  // The second address uses the second server, and the third goes back to the first, as only two
  // are configured. A find result of 0 means that the address starts with the text.
  EXPECT_EQ(GameGlobal::url_ver2_().find("http://two.example/vindle/"), 0u);
  EXPECT_EQ(GameGlobal::url_ver3_().find("http://one.example:8080/vindle/"), 0u);
  EXPECT_EQ(GameGlobal::url_zone_().find(
                "http://one.example:8080/vindle/android/Marrowfen_zuzar/zone.lua?t="),
            0u);
  // The setting holds only a host name, and the port is added to it.
  EXPECT_EQ(GameGlobal::url_report(), "http://report.example:93");
}

}  // namespace
}  // namespace qorvale
