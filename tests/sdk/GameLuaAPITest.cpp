/*
 * Tests the GameLuaAPI table that scripts use for channel and device queries, login values, SDK
 * calls and object placement. Scripts run in a Lua state created for each test, and the results
 * are compared with the C++ side: the shared login values, the answers set on the desktop
 * activity, and the journal that records calls to Java. Errors from either side must reach the
 * script as a LuaError with a telling message.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "boot/LuaManager.h"
#include "platform/android/DesktopActivity.h"
#include "platform/android/JavaObject.h"
#include "platform/lua/LuaError.h"
#include "script/GameLuaAPI.h"
#include "sdk/SDK.h"
#include "support/ScriptFixture.h"

namespace qorvale {
namespace {

using platform::android::DesktopActivity;
using platform::android::DesktopJournal;
using platform::android::JavaArg;
using ::testing::HasSubstr;

class GameLuaAPITest : public testing::ScriptFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(LuaManager::Instance().Create()); }
  // Valid only while a current activity is set; a different activity type would throw
  // std::bad_cast.
  DesktopActivity& desktop() {
    return dynamic_cast<DesktopActivity&>(*runtime->androidPlayer().currentActivity());
  }
  // Gives "no error" when the code succeeds, so an expected failure that does not come shows up as
  // a readable mismatch.
  std::string ErrorOf(const std::string& code) {
    try {
      Run(code);
    } catch (const lua::LuaError& error) {
      return error.message();
    }
    return "no error";
  }
};

TEST_F(GameLuaAPITest, ChannelAndDeviceQueriesFromScripts) {
  EXPECT_EQ(Eval<int>("GameLuaAPI.ChannelID"), 5);
  EXPECT_TRUE(Eval<bool>("GameLuaAPI.Channel == GameLuaAPI.eChannel.eChannel_Marrowfen_zuzar"));
  EXPECT_EQ(Eval<std::string>("tostring(GameLuaAPI.Channel)"), "eChannel_Marrowfen_zuzar");
  EXPECT_EQ(Eval<int>("GameLuaAPI.eChannel.eChannel_None:ToInt()"), 0);
  EXPECT_EQ(Eval<int>("GameLuaAPI.eChannel.eChannel_Max:ToInt()"), 6);
  EXPECT_TRUE(
      Eval<bool>("GameLuaAPI.eChannel.IntToEnum(2) == GameLuaAPI.eChannel.eChannel_waiwang"));

  EXPECT_FALSE(Eval<bool>("GameLuaAPI.IsAndroidEmulator()"));
  // The answer changes between two identical queries, so the result may not be remembered from the
  // first.
  desktop().SetAnswer("isEmulator", true);
  EXPECT_TRUE(Eval<bool>("GameLuaAPI.IsAndroidEmulator()"));
  EXPECT_FALSE(Eval<bool>("GameLuaAPI.IsIPhoneX()"));
  EXPECT_FALSE(Eval<std::string>("GameLuaAPI.GetDeviceModel()").empty());
  EXPECT_TRUE(Eval<bool>("GameLuaAPI() ~= nil and GameLuaAPI.New() ~= nil"));

  const std::string id = Eval<std::string>("GameLuaAPI.getUUID()");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id, SDK::UUID());
  EXPECT_EQ(Eval<std::string>("GameLuaAPI.getUUID()"), id);

  EXPECT_THAT(ErrorOf("GameLuaAPI.ChannelID = 3"), HasSubstr("GameLuaAPI.ChannelID is read-only"));
  EXPECT_THAT(ErrorOf("GameLuaAPI.Channel = 0"), HasSubstr("GameLuaAPI.Channel is read-only"));
}

// The C++ accessors return references to the values scripts read and write, so a change on either
// side is seen by the other. A LoginType of 1.5 is refused rather than rounded.
TEST_F(GameLuaAPITest, LoginValuesAreSharedWithTheShell) {
  EXPECT_EQ(Eval<std::string>("GameLuaAPI.Uid"), "");
  EXPECT_EQ(Eval<int>("GameLuaAPI.LoginType"), 0);
  Run("GameLuaAPI.Fauth = 'f' GameLuaAPI.LoginUserJson = '{}' GameLuaAPI.LoginType = 2");
  EXPECT_EQ(GameLuaAPI::Fauth(), "f");
  EXPECT_EQ(GameLuaAPI::LoginUserJson(), "{}");
  EXPECT_EQ(GameLuaAPI::LoginType(), 2);
  GameLuaAPI::Uid() = "u-9";
  GameLuaAPI::SdkLoginParam() = "p";
  EXPECT_EQ(Eval<std::string>("GameLuaAPI.Uid .. GameLuaAPI.SdkLoginParam"), "u-9p");
  Run("GameLuaAPI.SDKLogOut()");
  EXPECT_EQ(Eval<std::string>("GameLuaAPI.Uid"), "");
  EXPECT_THAT(ErrorOf("GameLuaAPI.LoginType = 1.5"), HasSubstr("GameLuaAPI.LoginType"));
}

TEST_F(GameLuaAPITest, ScriptCallsReachTheJavaSideWithTheirValues) {
  Run(R"(
    GameLuaAPI.SDKRecordtEvent('pay', 'p', 'c')
    GameLuaAPI.Recharge(600, 123456789012, 'Gems', 'desc', 'Hero', 'g1', 'Guild', 'x', 3, 1,
                        'http://cb', 'z1', 'Zone', 'ios')
    GameLuaAPI.CopyToClipboard('code')
  )");
  const auto& calls = runtime->androidPlayer().journal().calls();
  // Three script calls give four entries, since copying to the clipboard first constructs a helper
  // object. Recharge takes 14 values but passes on 13: the last, 'ios', stays behind, which leaves
  // 'Zone' at index 12. The second value does not fit in 32 bits and must arrive whole.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].method, "RecordEvent");
  EXPECT_EQ(calls[1].method, "recharge");
  ASSERT_EQ(calls[1].args.size(), 13u);
  EXPECT_EQ(calls[1].args[1], JavaArg(std::int64_t{123456789012}));
  EXPECT_EQ(calls[1].args[12], JavaArg(std::string("Zone")));
  EXPECT_EQ(runtime->androidPlayer().journal().clipboard(), "code");

  // Without an activity the Java exception has to turn into a Lua error.
  runtime->androidPlayer().SetCurrentActivity(nullptr);
  EXPECT_THAT(ErrorOf("GameLuaAPI.SDKLogin()"),
              HasSubstr("sdkDoLogin: there is no current activity"));
  EXPECT_THAT(ErrorOf("GameLuaAPI.Recharge(1.5, 1, '', '', '', '', '', '', 1, 1, '', '', '', '')"),
              HasSubstr("GameLuaAPI.Recharge"));
}

// The position is in world space. Under a parent at x = 10, a world x of 1 means a local x of 1 -
// 10 = -9; setting the local position instead would give a world x of 11.
TEST_F(GameLuaAPITest, SetPositionWithTheObjectOrItsTransformGivesTheSameResult) {
  Run(R"(
    parent = SceneObject('parent')
    parent.transform.localPosition = Vector3.New(10, 0, 0)
    a = SceneObject('a') a.transform:SetParent(parent.transform)
    b = SceneObject('b') b.transform:SetParent(parent.transform)
    GameLuaAPI.SetPosition(a, 1, 2, 3)
    GameLuaAPI.SetPosition(b.transform, 1, 2, 3)
  )");
  for (const char* name : {"a", "b"}) {
    const std::string t = std::string(name) + ".transform";
    EXPECT_EQ(Eval<double>(t + ".position.x"), 1) << name;
    EXPECT_EQ(Eval<double>(t + ".position.z"), 3) << name;
    EXPECT_EQ(Eval<double>(t + ".localPosition.x"), -9) << name;
  }
  EXPECT_THAT(ErrorOf("GameLuaAPI.SetPosition(nil, 1, 2, 3)"), HasSubstr("GameLuaAPI.SetPosition"));
  EXPECT_THAT(ErrorOf("Object.DestroyImmediate(a) GameLuaAPI.SetPosition(a, 1, 2, 3)"),
              HasSubstr("GameLuaAPI.SetPosition"));
}

}  // namespace
}  // namespace qorvale
