/*
 * Tests the SDK functions that carry game operations to Java, and the few that stay native. On the
 * desktop a DesktopActivity stands for the Java activity: tests set its answers beforehand, call
 * the SDK, and then read the journal for the class, method and arguments of each call. Further
 * tests cover failures, quitting and MD5 digests, and UUIDTest restarts the runtime to tell what
 * is stored on disk from what is held in memory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ShellSettings.h"
#include "platform/android/DesktopActivity.h"
#include "platform/android/JavaObject.h"
#include "script/GameLuaAPI.h"
#include "sdk/SDK.h"
#include "support/ShellFixture.h"

namespace qorvale {
namespace {

using platform::android::DesktopActivity;
using platform::android::DesktopJournal;
using platform::android::JavaArg;
using platform::android::JavaError;
using platform::android::JavaException;
using ::testing::HasSubstr;

// These three fix the type an expected argument holds, so that a number is stated in the width the
// Java method takes.
JavaArg Text(const char* text) {
  return std::string(text);
}
JavaArg Int(std::int32_t value) {
  return value;
}
JavaArg Long(std::int64_t value) {
  return value;
}

class SDKTest : public testing::ShellFixture {
 protected:
  DesktopActivity& desktop() {
    return dynamic_cast<DesktopActivity&>(*runtime->androidPlayer().currentActivity());
  }
  const std::deque<platform::android::JavaCall>& calls() {
    return runtime->androidPlayer().journal().calls();
  }
  // Catches only JavaException; anything else goes on and fails the test.
  std::string JavaErrorOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const JavaException& error) {
      return error.what();
    }
    return "no error";
  }
};

TEST_F(SDKTest, EachOperationCallsItsJavaMethodWithTheListedArguments) {
  // Java methods are found by their names as text, so the exact spelling counts where it differs
  // from the C++ name, as in SdkLoginOut for logout or GetDataFromLua for SendDataToSdk.
  const struct {
    const char* operation;
    std::function<void()> call;
    const char* method;
    std::vector<JavaArg> args;
  } cases[] = {
      {"login", SDK::login, "sdkDoLogin", {}},
      {"loginWx", SDK::loginWx, "sdkDoLoginWX", {}},
      {"loginGoogle", SDK::loginGoogle, "sdkLoginGoogle", {}},
      {"loginFB", SDK::loginFB, "sdkLoginFB", {}},
      {"loginVisitor", SDK::loginVisitor, "sdkLoginVisitor", {}},
      {"logout", SDK::logout, "SdkLoginOut", {}},
      {"exit", SDK::exit, "exitSDK", {}},
      {"RecordEvent",
       [] { SDK::RecordEvent("pay", "p", "c"); },
       "RecordEvent",
       {Text("pay"), Text("p"), Text("c")}},
      // Eleven values: keyName stays behind, the numbers keep their Java widths.
      {"submitRoleData",
       [] {
         SDK::submitRoleData("key", "z1", "Zone", "r9", "Hero", 60, 1700000000000, 300, 7, "Guild",
                             1700000001000, 2);
       },
       "submitRoleData",
       {Text("z1"), Text("Zone"), Text("r9"), Text("Hero"), Long(60), Long(1700000000000), Int(300),
        Int(7), Text("Guild"), Long(1700000001000), Int(2)}},
      // Thirteen values: iosID stays behind.
      {"recharge",
       [] {
         SDK::recharge(600, 9007199254740991, "Gems", "60 gems", "Hero", "g1", "Guild", "extra", 3,
                       1, "http://pay.example/cb", "z1", "Zone", "ios.gems.60");
       },
       "recharge",
       {Int(600), Long(9007199254740991), Text("Gems"), Text("60 gems"), Text("Hero"), Text("g1"),
        Text("Guild"), Text("extra"), Int(3), Int(1), Text("http://pay.example/cb"), Text("z1"),
        Text("Zone")}},
      {"ShowRewardAdvertisement",
       [] { SDK::ShowRewardAdvertisement("chest"); },
       "showRewordAd",
       {Text("chest")}},
      {"ShowSplashAdvertisement", SDK::ShowSplashAdvertisement, "showSplashAd", {}},
      {"ShowBannerAdvertisement", SDK::ShowBannerAdvertisement, "showBannerAd", {}},
      {"HideBannerAdvertisement", SDK::HideBannerAdvertisement, "hideBannerAd", {}},
      {"OpenUrl",
       [] { SDK::OpenUrl("http://example.com/"); },
       "OpenUrl",
       {Text("http://example.com/")}},
      {"SelectImage",
       [] { SDK::SelectImage("Bag.OnImage"); },
       "SelectImage",
       {Text("Bag.OnImage")}},
      {"SendDataToSdk", [] { SDK::SendDataToSdk("{}"); }, "GetDataFromLua", {Text("{}")}},
      {"getPhoneInfo", [] { SDK::getPhoneInfo(); }, "getPhoneInfo", {}},
      {"getNetWorkType", [] { SDK::getNetWorkType(); }, "getNetwork", {}},
      {"isEmulator", [] { SDK::isEmulator(); }, "isEmulator", {}},
      {"getAvailableInternalMemorySize",
       [] { SDK::getAvailableInternalMemorySize(); },
       "getAvailableInternalMemorySize",
       {}},
      {"getAvailableExternalMemorySize",
       [] { SDK::getAvailableExternalMemorySize(); },
       "getAvailableExternalMemorySize",
       {}},
      {"getTotalInternalMemorySize",
       [] { SDK::getTotalInternalMemorySize(); },
       "getTotalInternalMemorySize",
       {}},
      {"getTotalExternalMemorySize",
       [] { SDK::getTotalExternalMemorySize(); },
       "getTotalExternalMemorySize",
       {}},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty journal, so a single entry proves that the operation made one
    // call and no more.
    runtime->androidPlayer().journal().Clear();
    c.call();
    ASSERT_EQ(calls().size(), 1u) << c.operation;
    EXPECT_EQ(calls()[0].className, DesktopActivity::kClassName) << c.operation;
    EXPECT_EQ(calls()[0].method, c.method) << c.operation;
    EXPECT_EQ(calls()[0].args, c.args) << c.operation;
  }
}

// The two large sizes exceed 32 bits (4,294,967,295 at most), so a narrowed result would show. The
// small ones, 7 and 8, differ so that swapped queries would show as well.
TEST_F(SDKTest, ResultsComeFromTheJavaSide) {
  desktop().SetAnswer("getNetwork", std::string("4G"));
  desktop().SetAnswer("isEmulator", true);
  desktop().SetAnswer("getPhoneInfo", std::string("Pixel 7"));
  desktop().SetAnswer("getAvailableInternalMemorySize", std::int64_t{5'000'000'000});
  desktop().SetAnswer("getAvailableExternalMemorySize", std::int64_t{7});
  desktop().SetAnswer("getTotalInternalMemorySize", std::int64_t{64'000'000'000});
  desktop().SetAnswer("getTotalExternalMemorySize", std::int64_t{8});
  desktop().SetAnswer("recharge", true);
  EXPECT_EQ(SDK::getNetWorkType(), "4G");
  EXPECT_TRUE(SDK::isEmulator());
  EXPECT_EQ(SDK::getPhoneInfo(), "Pixel 7");
  EXPECT_EQ(SDK::getAvailableInternalMemorySize(), 5'000'000'000);
  EXPECT_EQ(SDK::getAvailableExternalMemorySize(), 7);
  EXPECT_EQ(SDK::getTotalInternalMemorySize(), 64'000'000'000);
  EXPECT_EQ(SDK::getTotalExternalMemorySize(), 8);
  EXPECT_TRUE(SDK::recharge(1, 2, "", "", "", "", "", "", 3, 4, "", "", "", ""));
  desktop().SetAnswer("recharge", false);
  EXPECT_FALSE(SDK::recharge(1, 2, "", "", "", "", "", "", 3, 4, "", "", "", ""));
}

TEST_F(SDKTest, LogoutAndExitClearTheUserIdentifier) {
  for (const auto& call : {SDK::logout, SDK::exit}) {
    // Set again in each pass, because the call before has cleared it.
    GameLuaAPI::Uid() = "u-1";
    call();
    EXPECT_EQ(GameLuaAPI::Uid(), "");
  }
}

// An error raised by a Java method is reported with class and method name. With no activity there
// is no class to name, so the message starts with the method alone.
TEST_F(SDKTest, JavaFailuresReachTheCaller) {
  desktop().SetAnswer("getNetwork", JavaError{"SecurityException"});
  EXPECT_EQ(JavaErrorOf([] { SDK::getNetWorkType(); }),
            "qorvale.DesktopActivity.getNetwork: SecurityException");
  runtime->androidPlayer().SetCurrentActivity(nullptr);
  EXPECT_EQ(JavaErrorOf(SDK::login), "sdkDoLogin: there is no current activity");
  EXPECT_EQ(JavaErrorOf([] { SDK::getAvailableInternalMemorySize(); }),
            "getAvailableInternalMemorySize: there is no current activity");
  // The user identifier is cleared before the Java side is asked.
  GameLuaAPI::Uid() = "u-1";
  // The call still fails, but the user is already logged out on the native side.
  EXPECT_NE(JavaErrorOf(SDK::exit), "no error");
  EXPECT_EQ(GameLuaAPI::Uid(), "");
}

// The journal shows the constructor as "<init>" and then the copy, whose first argument is the
// activity itself.
TEST_F(SDKTest, CopyToClipboardHandsTheActivityToANewHelperAndIsSkippedWithoutOne) {
  SDK::CopyToClipboard("邀请码 A1");
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0].className, "com.game.ClipboardHelper");
  EXPECT_EQ(calls()[0].method, "<init>");
  EXPECT_EQ(calls()[1].method, "copyTextToClipboard");
  EXPECT_EQ(calls()[1].args,
            (std::vector<JavaArg>{runtime->androidPlayer().currentActivity(), Text("邀请码 A1")}));
  EXPECT_EQ(runtime->androidPlayer().journal().clipboard(), "邀请码 A1");

  // Clear drops the recorded calls but not the clipboard text, so the old text at the end proves
  // that "other" was not copied. Unlike login, this call without an activity does not throw.
  runtime->androidPlayer().journal().Clear();
  runtime->androidPlayer().SetCurrentActivity(nullptr);
  SDK::CopyToClipboard("other");
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(runtime->androidPlayer().journal().clipboard(), "邀请码 A1");
}

// These return without an exception and without touching Java, so code shared between channels may
// call them here.
TEST_F(SDKTest, OperationsOfOtherChannelsStayOnTheNativeSide) {
  SDK::setRoleData("r", "n", "1", "z", "zone");
  SDK::charge("gems", 6, 1, "info", "http://cb");
  SDK::I4EnterCenter();
  EXPECT_EQ(SDK::GetJavaManifestValue("CHANNEL"), "");
  EXPECT_TRUE(calls().empty());
}

// Here the request goes through the Java side and comes back to the engine, while QuitApplication
// asks the engine directly and leaves the journal empty.
TEST_F(SDKTest, QuitGameOnTheDesktopEndsTheRun) {
  SDK::QuitGame();
  EXPECT_EQ(calls().back().method, "QuitGame");
  EXPECT_TRUE(engine().quitRequested());
}

TEST_F(SDKTest, QuitApplicationAsksTheEngineToQuit) {
  EXPECT_FALSE(engine().quitRequested());
  SDK::QuitApplication();
  EXPECT_TRUE(engine().quitRequested());
  EXPECT_TRUE(calls().empty());
}

TEST_F(SDKTest, MD5OfTheUtf8Bytes) {
  // The input is a std::string because the last row contains a zero byte. Built from the bare
  // literal it would end there and hash only "a"; the explicit length of 3 keeps all the bytes.
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {"设备标识", "06db02d3ab4eef3ebfd8a8bb9145fdee"},
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SDK::GetMD5WithString(c.input), c.digest) << c.input;
  }
}

class UUIDTest : public SDKTest {
 protected:
  // Throws the runtime away and starts another on the same persistent folder.
  void Restart() {
    // Both are copied out before the reset, since the old runtime takes its own with it. The reset
    // comes before make_unique so that two runtimes never exist side by side. References taken
    // from the old runtime are invalid after Restart.
    platform::Config config = runtime->config();
    core::ShellSettings settings = core::Settings(*runtime);
    runtime.reset();
    runtime =
        std::make_unique<Runtime>(std::move(config), std::make_unique<platform::ManualClock>());
    core::InstallSettings(*runtime, std::move(settings));
  }
};

TEST_F(UUIDTest, AFreshInstallationStoresANewRandomIdentifier) {
  const std::string id = SDK::UUID();
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ(id[12], '4') << id;  // a random (version 4) identifier
  // Without hyphens, index 12 opens the third group, which holds the version, and index 16 the
  // fourth, whose top bits are 10 in binary. That leaves 8, 9, a or b as the digit there.
  EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
  EXPECT_EQ(runtime->settings().GetString("UUID"), id);
  EXPECT_EQ(SDK::UUID(), id);
  Restart();
  EXPECT_EQ(SDK::UUID(), id);
}

TEST_F(UUIDTest, IdentifiersDifferBetweenInstallations) {
  const std::string first = SDK::UUID();
  runtime->settings().DeleteAll();
  // Deleting the settings is not enough, as the running instance may still hold the first
  // identifier; the restart drops it.
  Restart();
  const std::string second = SDK::UUID();
  EXPECT_NE(second, first);
  EXPECT_EQ(runtime->settings().GetString("UUID"), second);
}

// A stored value is taken as it is, without a check of its form: this one has 'c' at index 12, not
// '4'. An empty value counts as none, and the new identifier is written back.
TEST_F(UUIDTest, AStoredIdentifierIsUsedAndAnEmptyOneReplaced) {
  runtime->settings().SetString("UUID", "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(SDK::UUID(), "0123456789abcdef0123456789abcdef");

  runtime->settings().SetString("UUID", "");
  Restart();
  const std::string id = SDK::UUID();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(runtime->settings().GetString("UUID"), id);
}

TEST_F(UUIDTest, TheCacheBelongsToTheRuntime) {
  runtime->settings().SetString("UUID", "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(SDK::UUID(), "0123456789abcdef0123456789abcdef");
  SDK::escapeUp() = true;
  SDK::SdkUserID() = "u-1";
  Restart();
  EXPECT_FALSE(SDK::escapeUp());
  EXPECT_EQ(SDK::SdkUserID(), "");
  // Stored before the new runtime is first asked, so UUID has to read it now. A cache kept for the
  // whole process would still return the identifier from before the restart.
  runtime->settings().SetString("UUID", "fedcba9876543210fedcba9876543210");
  EXPECT_EQ(SDK::UUID(), "fedcba9876543210fedcba9876543210");
}

}  // namespace
}  // namespace qorvale
