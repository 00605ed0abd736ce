/*
 * Checks the desktop version of the Android activity, which game code calls by method name with
 * typed arguments. An answer comes from a table the test fills, from the device section of the
 * configuration or from a default, and a call that finds no fitting method or result type throws
 * JavaException. Calls are also recorded in a journal owned by the runtime's Android player, which
 * the tests read to see what was asked and with which argument types.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/android/DesktopActivity.h"
#include "platform/android/JavaObject.h"
#include "support/RuntimeFixture.h"

namespace qorvale::platform::android {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Lets a derived fixture build its configuration inside a constructor's initializer list, where
// fields cannot be assigned one by one.
Config DeviceConfig(Config::Device device) {
  Config config;
  config.device = std::move(device);
  return config;
}

class DesktopActivityTest : public testing::RuntimeFixture {
 protected:
  // The default argument lets GoogleTest construct the fixture without arguments, while derived
  // fixtures can pass their own configuration.
  explicit DesktopActivityTest(Config config = {}) : RuntimeFixture(std::move(config)) {}

  // Asks the player anew on each use, so it follows SetCurrentActivity and is null once the
  // activity has been cleared.
  JavaObjectRef activity() { return runtime->androidPlayer().currentActivity(); }
  // Needs a current activity, since it dereferences it. The cast throws std::bad_cast if the
  // activity is of another class.
  DesktopActivity& desktop() { return dynamic_cast<DesktopActivity&>(*activity()); }
  // A reference to the live journal, so calls made later show up in it.
  const std::deque<JavaCall>& calls() { return runtime->androidPlayer().journal().calls(); }

  // Returns the message of a JavaException, or "no error" if the call succeeds, so that a missing
  // failure shows up as a plain text mismatch. Exceptions of other types pass through.
  std::string ErrorOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const JavaException& error) {
      return error.what();
    }
    return "no error";
  }
};

TEST_F(DesktopActivityTest, RecordsEveryCallWithItsTypedArguments) {
  activity()->Call("RecordEvent", "level", "5", "");
  activity()->Call("submit", std::int32_t{7}, std::int64_t{7}, activity());
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0].className, DesktopActivity::kClassName);
  EXPECT_EQ(calls()[0].method, "RecordEvent");
  EXPECT_EQ(calls()[0].args,
            (std::vector<JavaArg>{std::string("level"), std::string("5"), std::string()}));
  // An int and a long of the same value are different Java arguments.
  EXPECT_EQ(calls()[1].args, (std::vector<JavaArg>{std::int32_t{7}, std::int64_t{7}, activity()}));
  EXPECT_NE(calls()[1].args[0], calls()[1].args[1]);
  // The text form keeps the types apart too: the int prints as 7, the long as 7L, and an object as
  // its class name.
  EXPECT_EQ(ToString(calls()[1].args), "(7, 7L, qorvale.DesktopActivity)");
}

TEST_F(DesktopActivityTest, TableAnswersOverrideDefaultsAndFailuresReachTheCaller) {
  desktop().SetAnswer("getNetwork", std::string("4G"));
  desktop().SetAnswer("isEmulator", true);
  desktop().SetAnswer("getAvailableInternalMemorySize", std::int64_t{42});
  desktop().SetAnswer("getPhoneInfo", std::string("phone"));
  desktop().SetAnswer("recharge", true);
  EXPECT_EQ(activity()->Call<std::string>("getNetwork"), "4G");
  EXPECT_TRUE(activity()->Call<bool>("isEmulator"));
  EXPECT_EQ(activity()->Call<std::int64_t>("getAvailableInternalMemorySize"), 42);
  EXPECT_EQ(activity()->Call<std::string>("getPhoneInfo"), "phone");
  EXPECT_TRUE(activity()->Call<bool>("recharge"));

  // Removing an answer brings the built-in default back; it does not leave the method unanswered.
  desktop().ClearAnswer("getNetwork");
  EXPECT_EQ(activity()->Call<std::string>("getNetwork"), "WIFI");

  // A JavaError stored as the answer makes the call throw, with class and method name put in front
  // of its text.
  desktop().SetAnswer("sdkDoLogin", JavaError{"SDK not initialised"});
  EXPECT_EQ(ErrorOf([&] { activity()->Call("sdkDoLogin"); }),
            "qorvale.DesktopActivity.sdkDoLogin: SDK not initialised");
  EXPECT_EQ(calls().back().method, "sdkDoLogin");  // a failing call is still recorded
}

TEST_F(DesktopActivityTest, ResultsOfAnotherTypeAndUnansweredMethodsFail) {
  // The first two cases have an answer of the wrong type, which is not converted. The third has no
  // answer at all, and the last passes an int to a method that takes a string.
  const struct {
    std::function<void(JavaObject&)> call;
    const char* message;
  } cases[] = {
      {[](JavaObject& a) { a.Call<bool>("getNetwork"); },
       "qorvale.DesktopActivity.getNetwork returned a String, not a boolean"},
      {[](JavaObject& a) { a.Call<std::string>("getAvailableInternalMemorySize"); },
       "getAvailableInternalMemorySize returned a long, not a String"},
      {[](JavaObject& a) { a.Call<std::string>("GetManifest", "key"); },
       "qorvale.DesktopActivity.GetManifest(\"key\"): no answer set for a String result"},
      {[](JavaObject& a) { a.Call("OpenUrl", std::int32_t{1}); },
       "no method qorvale.DesktopActivity.OpenUrl(1)"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(ErrorOf([&] { c.call(*activity()); }), HasSubstr(c.message)) << c.message;
  }
  activity()->Call("showSplashAd");  // a void method needs no answer
}

TEST_F(DesktopActivityTest, OpenUrlOnlyLogsTheAddressAndQuitGameEndsTheRun) {
  activity()->Call("OpenUrl", "http://example.com/app.apk?a=1;rm -rf x");
  EXPECT_THAT(console,
              Contains("log: desktop activity: open http://example.com/app.apk?a=1;rm -rf x"));
  // Checked before the call as well, so the request can be put down to QuitGame and not to
  // OpenUrl.
  EXPECT_FALSE(engine().quitRequested());
  activity()->Call("QuitGame");
  EXPECT_TRUE(engine().quitRequested());
  EXPECT_EQ(runtime->androidPlayer().journal().CallsOf("OpenUrl").size(), 1u);
}

TEST_F(DesktopActivityTest, OpenUrlLogsTheAddressWithoutItsCredentials) {
  // Has a user part, a token parameter and a fragment value, which the log line must show as ***,
  // and an id parameter, which must stay readable.
  const std::string address = "https://u:pw@pay.example.com/order?id=9&token=abc123#sig=ff";
  activity()->Call("OpenUrl", address);
  EXPECT_THAT(console, Contains("log: desktop activity: open "
                                "https://***@pay.example.com/order?id=9&token=***#sig=***"));
  const auto opened = runtime->androidPlayer().journal().CallsOf("OpenUrl");
  ASSERT_EQ(opened.size(), 1u);
  // The masking concerns the log line; the journal keeps the address exactly as it was passed.
  EXPECT_EQ(std::get<std::string>(opened[0].args.at(0)), address);
}

TEST_F(DesktopActivityTest, StorageQueriesReadTheRealFileSystem) {
  // Returns free and total bytes of the file system that holds the data folder. Both block counts
  // are in units of f_frsize, and f_bavail counts the blocks an unprivileged process may use. The
  // check inside is an EXPECT because an ASSERT cannot return from a function that yields a value.
  const auto space = [&] {
    struct statvfs info {};
    EXPECT_EQ(statvfs(runtime->config().persistentDataPath.c_str(), &info), 0);
    return std::pair(static_cast<std::int64_t>(info.f_bavail * info.f_frsize),
                     static_cast<std::int64_t>(info.f_blocks * info.f_frsize));
  };
  const auto [freeBefore, total] = space();
  const auto freeInternal = activity()->Call<std::int64_t>("getAvailableInternalMemorySize");
  const auto freeExternal = activity()->Call<std::int64_t>("getAvailableExternalMemorySize");
  const auto freeAfter = space().first;
  EXPECT_GT(freeInternal, 0);
  EXPECT_GT(freeExternal, 0);
  // Other processes write meanwhile: the answers lie near the figures read around them.
  constexpr std::int64_t kSlack = 256ll << 20;
  for (const std::int64_t answer : {freeInternal, freeExternal}) {
    EXPECT_GE(answer, std::min(freeBefore, freeAfter) - kSlack);
    EXPECT_LE(answer, std::max(freeBefore, freeAfter) + kSlack);
  }
  // The total does not move with other processes' writes, so it is compared exactly. Internal and
  // external storage report the same file system.
  EXPECT_EQ(activity()->Call<std::int64_t>("getTotalInternalMemorySize"), total);
  EXPECT_EQ(activity()->Call<std::int64_t>("getTotalExternalMemorySize"), total);
}

TEST_F(DesktopActivityTest, DefaultsDescribeTheDesktop) {
  EXPECT_EQ(activity()->Call<std::string>("getNetwork"), "WIFI");
  EXPECT_FALSE(activity()->Call<bool>("isEmulator"));
  EXPECT_FALSE(activity()->Call<bool>("recharge", std::int32_t{600}));
  EXPECT_THAT(activity()->Call<std::string>("getPhoneInfo"), HasSubstr("desktop "));
}

TEST_F(DesktopActivityTest, StorageQueryOfAMissingFolderFails) {
  // ErrorOf catches nothing but JavaException, so this also fixes the type of the error.
  EXPECT_THAT(ErrorOf([&] { QueryStorageSpace(dir / "missing"); }),
              HasSubstr("cannot read the storage space of"));
}

class ConfiguredDesktopTest : public DesktopActivityTest {
 protected:
  // Sets the free sizes but no totals, so one test can see configured and measured answers side by
  // side.
  ConfiguredDesktopTest()
      : DesktopActivityTest(DeviceConfig({.networkType = "4G",
                                          .emulator = true,
                                          .freeInternalBytes = 1000,
                                          .freeExternalBytes = 0,
                                          .phoneInfo = "Pixel 7, Android 14"})) {}
};

TEST_F(ConfiguredDesktopTest, TheDeviceSectionReplacesTheMachinesAnswers) {
  EXPECT_EQ(activity()->Call<std::string>("getNetwork"), "4G");
  EXPECT_TRUE(activity()->Call<bool>("isEmulator"));
  EXPECT_EQ(activity()->Call<std::int64_t>("getAvailableInternalMemorySize"), 1000);
  // Zero counts as a configured answer and is not taken for an unset one.
  EXPECT_EQ(activity()->Call<std::int64_t>("getAvailableExternalMemorySize"), 0);
  EXPECT_EQ(activity()->Call<std::string>("getPhoneInfo"), "Pixel 7, Android 14");
  // The configuration gives no total, so this figure still comes from the machine and is far above
  // the configured 1000.
  EXPECT_GT(activity()->Call<std::int64_t>("getTotalInternalMemorySize"), 1000);
}

TEST_F(DesktopActivityTest, ObjectsByClassNameAndTheClipboard) {
  EXPECT_EQ(ErrorOf([this] { runtime->androidPlayer().NewObject("com.game.Missing"); }),
            "class not found: com.game.Missing");
  JavaObjectRef helper = runtime->androidPlayer().NewObject("com.game.ClipboardHelper");
  ASSERT_TRUE(helper);
  EXPECT_EQ(helper->className(), "com.game.ClipboardHelper");
  helper->Call("copyTextToClipboard", activity(), "邀请码 A1");
  EXPECT_EQ(runtime->androidPlayer().journal().clipboard(), "邀请码 A1");
  // Creating an object is recorded as a call to <init>. The count is 1 although two were
  // requested, so the class that was not found left no entry.
  EXPECT_EQ(runtime->androidPlayer().journal().CallsOf("<init>").size(), 1u);

  // Without the context argument no method fits. A null context does fit the method, but is then
  // refused by it, and neither failure touches the clipboard.
  EXPECT_THAT(ErrorOf([&] { helper->Call("copyTextToClipboard", "no context"); }),
              HasSubstr("no method com.game.ClipboardHelper.copyTextToClipboard(\"no context\")"));
  EXPECT_THAT(ErrorOf([&] { helper->Call("copyTextToClipboard", JavaObjectRef(), "x"); }),
              HasSubstr("the context is null"));
  EXPECT_EQ(runtime->androidPlayer().journal().clipboard(), "邀请码 A1");

  // The factory decides what a class name yields, so the name need not match the type of the
  // object it makes.
  runtime->androidPlayer().RegisterClass("com.game.Other", [this](const std::vector<JavaArg>&) {
    return std::make_shared<DesktopClipboardHelper>(runtime->androidPlayer().journal());
  });
  EXPECT_TRUE(runtime->androidPlayer().NewObject("com.game.Other"));
}

TEST_F(DesktopActivityTest, TheActivityCanBeAbsentAndEachRuntimeHasItsOwn) {
  // Holding this reference keeps the first activity alive, so the second one cannot be given the
  // same address and compare equal by chance.
  const JavaObjectRef first = activity();
  runtime->androidPlayer().SetCurrentActivity(nullptr);
  EXPECT_FALSE(runtime->androidPlayer().currentActivity());
  {
    Config config;
    // A folder of its own keeps the second runtime's stored data apart from that of the first,
    // which is still running.
    config.persistentDataPath = dir / "second";
    Runtime second(std::move(config), std::make_unique<ManualClock>());
    ASSERT_TRUE(second.androidPlayer().currentActivity());
    EXPECT_NE(second.androidPlayer().currentActivity(), first);
  }
  EXPECT_FALSE(runtime->androidPlayer().currentActivity());
}

TEST_F(DesktopActivityTest, TheJournalKeepsTheNewestCalls) {
  // Sends the numbers 0 to kKeptCalls + 9, ten more than the journal holds. The calls 0 to 9 drop
  // out, so the oldest one left carries 10.
  for (std::size_t i = 0; i < DesktopJournal::kKeptCalls + 10; ++i) {
    activity()->Call("tick", static_cast<std::int32_t>(i));
  }
  ASSERT_EQ(calls().size(), DesktopJournal::kKeptCalls);
  EXPECT_EQ(calls().front().args[0], JavaArg(std::int32_t{10}));
  EXPECT_EQ(calls().back().args[0],
            JavaArg(static_cast<std::int32_t>(DesktopJournal::kKeptCalls + 9)));
}

}  // namespace
}  // namespace qorvale::platform::android
