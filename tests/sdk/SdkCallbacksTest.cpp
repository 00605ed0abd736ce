// The callbacks the Java side sends to the SDK component.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/SharedValues.h"
#include "log/LogCenter.h"
#include "platform/android/DesktopActivity.h"
#include "platform/android/SdkSimulator.h"
#include "sdk/SDK.h"
#include "sdk/SdkHost.h"
#include "support/RuntimeFixture.h"

namespace qorvale {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Stands in for the boot controller on the SDK's object.
class Reporter : public platform::Component, public StepReporter {
 public:
  // Appends to the same list as the script recorder, so a test can check the order of step reports
  // against script calls.
  void ReportStep(std::int32_t step, const std::string& desc) override {
    events->push_back("step " + std::to_string(step) + " " + desc);
  }
  // Not owned. ReportStep uses it unchecked, so the fixture sets it in the same statement that
  // adds the component.
  std::vector<std::string>* events = nullptr;
};

// Keeps what the hub is handed.
class HubLines : public LogTrace {
 public:
  // `lines` must outlive this trace, which stores the bare pointer and appends through it on every
  // AddLog.
  explicit HubLines(std::vector<std::string>* lines) : lines_(lines) {}
  void AddLog(const LogTraceNode& node) override { lines_->push_back(node.msg); }

 private:
  std::vector<std::string>* lines_;
};

// Puts an SDK and a Reporter on one object and records three streams: script calls and step
// reports in `events`, trace messages in `hub`, and the inherited `console`.
class SdkCallbacksTest : public testing::RuntimeFixture {
 protected:
  SdkCallbacksTest() {
    platform::SceneObject* object = engine().CreateObject("GameMain");
    object->AddComponent<Reporter>()->events = &events;
    sdk = object->AddComponent<SDK>();
    // An absent argument and an empty one both come out as "name()", so an expected
    // "LoginModule.LoginOK()" does not tell the two apart.
    SdkHost::Current().callScript = [this](const std::string& name,
                                           const std::optional<std::string>& argument) {
      events.push_back(argument ? name + "(" + *argument + ")" : name + "()");
    };
    LogCenter::OpenTrace(std::make_unique<HubLines>(&hub));
  }
  // A destructor body runs before the members are destroyed, so the trace is closed while the
  // `hub` list it points at still exists.
  ~SdkCallbacksTest() override { LogCenter::Close(); }

  // Picks console lines by their level prefix, so plain "log: " and "warning: " lines never count
  // as errors.
  std::vector<std::string> Errors() const {
    std::vector<std::string> errors;
    for (const std::string& line : console) {
      if (line.starts_with("error: ")) errors.push_back(line);
    }
    return errors;
  }

  SDK* sdk = nullptr;
  std::vector<std::string> events;  // script calls and step reports, in order
  std::vector<std::string> hub;
};

// Serves both as the message and, in the table below, as the exact script argument, so a login
// must hand the text on unmasked. The marker "secret-param" is what the log checks search for.
constexpr const char* kLogin =
    R"({"type":"login","code":0,"id":"u1","sdkLoginParam":"secret-param"})";

// Each row is one message with everything it may change. The odd codes are picked because a loose
// conversion would turn them into the success code 0: 0.5 truncates to 0, and 4294967296 is 2^32,
// whose low 32 bits are all zero. Rows with an unknown type, or with a missing or null one, expect
// no events and no error.
TEST_F(SdkCallbacksTest, OnSdkCallbackActsByTypeAndCode) {
  const struct {
    const char* message;
    std::vector<std::string> events;
    const char* uid;         // after the call; starts as "before"
    const char* loginParam;  // starts as "old"
    const char* error;       // part of the console error, "" for none
  } cases[] = {
      {R"({"type":"init","code":0})", {"step 1 sdk start ok"}, "before", "old", ""},
      {R"({"type":"init","code":7})", {}, "before", "old", ""},
      {kLogin,
       {std::string("LoginModule.LoginOK(") + kLogin + ")", "step 5 user loin ok"},
       "u1",
       "secret-param",
       ""},
      {R"({"type":"login","code":1,"id":"u1","sdkLoginParam":"p"})", {}, "before", "old", ""},
      // What was read before the failing read stays.
      {R"({"type":"login","code":0,"id":"u2"})", {}, "u2", "old", R"(no "sdkLoginParam")"},
      {R"({"type":"login","code":0,"sdkLoginParam":"p"})", {}, "before", "old", R"(no "id")"},
      {R"({"type":"login","code":0,"id":5,"sdkLoginParam":"p"})",
       {},
       "before",
       "old",
       R"("id" is not a string)"},
      {R"({"type":"exit","code":1})", {"LoginModule.Exit()"}, "before", "old", ""},
      {R"({"type":"logout","code":0})", {"LoginModule.Logout()"}, "", "old", ""},
      {R"({"type":"pay","code":0})", {}, "before", "old", ""},
      // Malformed messages.
      {"not json", {}, "before", "old", "not valid JSON"},
      {R"(["type","init"])", {}, "before", "old", "not a JSON object"},
      {R"({"code":0})", {}, "before", "old", ""},
      {R"({"type":null,"code":0})", {}, "before", "old", ""},
      {R"({"type":"init"})", {}, "before", "old", R"(no "code")"},
      {R"({"type":"init","code":"0"})", {}, "before", "old", R"("code" is not a 32-bit integer)"},
      {R"({"type":"init","code":0.5})", {}, "before", "old", R"("code" is not a 32-bit integer)"},
      {R"({"type":"init","code":4294967296})",
       {},
       "before",
       "old",
       R"("code" is not a 32-bit integer)"},
      {R"({"type":3,"code":0})", {}, "before", "old", R"("type" is not a string)"},
  };
  for (const auto& c : cases) {
    events.clear();
    console.clear();
    // Both values are reset for each row, and neither is empty. That way the logout row, which
    // empties Uid, can be told from the rows that leave it alone.
    core::Shared().Uid = "before";
    core::Shared().SdkLoginParam = "old";
    sdk->OnSdkCallback(c.message);
    EXPECT_THAT(events, ElementsAreArray(c.events)) << c.message;
    EXPECT_EQ(core::Shared().Uid, c.uid) << c.message;
    EXPECT_EQ(core::Shared().SdkLoginParam, c.loginParam) << c.message;
    if (*c.error == '\0') {
      EXPECT_THAT(Errors(), IsEmpty()) << c.message;
    } else {
      // ElementsAre with a single matcher also demands that there is exactly one error line.
      EXPECT_THAT(Errors(), ElementsAre(HasSubstr(c.error))) << c.message;
    }
    // Calling back() on an empty vector is undefined, so the test has to stop here if no trace
    // line has arrived.
    ASSERT_FALSE(hub.empty());
    EXPECT_THAT(hub.back(), Not(HasSubstr("secret-param"))) << c.message;
  }
}

// Code 2 only clears the flag, and code 0 asks the engine to quit. Code 2 goes first because the
// check that no quit was requested means nothing once code 0 has been handled. Code 1, which calls
// the script, is a row of the table above.
TEST_F(SdkCallbacksTest, ExitCodesQuitHandOverOrClearTheEscapeFlag) {
  SDK::escapeUp() = true;
  sdk->OnSdkCallback(R"({"type":"exit","code":2})");
  EXPECT_FALSE(SDK::escapeUp());
  EXPECT_FALSE(engine().quitRequested());
  sdk->OnSdkCallback(R"({"type":"exit","code":0})");
  EXPECT_TRUE(engine().quitRequested());
}

TEST_F(SdkCallbacksTest, CredentialsReachTheScriptsButNoLogLine) {
  sdk->OnSdkCallback(kLogin);
  sdk->OnSdkCallback(R"({"type":"init","code":0,"token":"tok-123"})");
  // The login came first and its script call precedes its step report, so front() is the LoginOK
  // call with the full message.
  EXPECT_THAT(events.front(), HasSubstr("secret-param"));
  // The braces copy both lists, so the loop walks snapshots taken after the two callbacks.
  for (const auto& lines : {hub, console}) {
    for (const std::string& line : lines) {
      EXPECT_THAT(line, Not(HasSubstr("secret-param")));
      EXPECT_THAT(line, Not(HasSubstr("tok-123")));
    }
  }
  // Only the secret values turn into "***"; the keys, their order and the other fields stay, with
  // one hub line per callback.
  EXPECT_THAT(hub, ElementsAre(R"({"type":"login","code":0,"id":"u1","sdkLoginParam":"***"})",
                               R"({"type":"init","code":0,"token":"***"})"));
  EXPECT_TRUE(Logged(R"(log:  OnSdkCallback {"type":"init","code":0,"token":"***"})"));
}

// The parameter is 4 << 20 = 4194304 characters long and must be stored whole, while the single
// hub line has to stay under 64 << 10 = 65536. The "pad" field puts more text behind the secret,
// so the long value is not the end of the message.
TEST_F(SdkCallbacksTest, AHugeMessageIsHandledAndLoggedShort) {
  const std::string huge = R"({"type":"login","code":0,"id":"u9","sdkLoginParam":")" +
                           std::string(4 << 20, 'x') + R"(","pad":")" + std::string(100, 'y') +
                           "\"}";
  sdk->OnSdkCallback(huge);
  EXPECT_EQ(core::Shared().Uid, "u9");
  EXPECT_EQ(core::Shared().SdkLoginParam.size(), std::size_t{4} << 20);
  ASSERT_EQ(hub.size(), 1u);
  EXPECT_LT(hub[0].size(), std::size_t{64} << 10);
}

TEST_F(SdkCallbacksTest, TheOtherCallbacksCallTheirScriptsAndSetTheLoginValues) {
  const struct {
    // Wrapping each call in a function lets methods with different names share one table and one
    // loop.
    std::function<void(SDK&, const std::string&)> callback;
    const char* argument;
    std::vector<std::string> events;
    const char* error;
  } cases[] = {
      {[](SDK& s, const std::string& a) { s.OnAdSdkCallback(a); },
       "reward:1",
       {"Main_OnAdvertiseVideoPlayComplete(reward:1)"},
       ""},
      {[](SDK& s, const std::string& a) { s.ImageHandle(a); },
       R"({"path":"/sd/a.png","func":"Ui.OnPicked"})",
       {"Ui.OnPicked(/sd/a.png)"},
       ""},
      {[](SDK& s, const std::string& a) { s.ImageHandle(a); },
       R"({"path":"/sd/a.png"})",
       {},
       R"(no "func")"},
      {[](SDK& s, const std::string& a) { s.ImageHandle(a); }, "a.png", {}, "not valid JSON"},
      {[](SDK& s, const std::string& a) { s.GetSdkStringToken(a); },
       "s1",
       {"LoginModule.GetSdkStr(s1)"},
       ""},
      {[](SDK& s, const std::string& a) { s.GetSdkTwoStr(a); },
       "s1|s2",
       {"LoginModule.GetSdkTwoStr(s1|s2)"},
       ""},
      {[](SDK& s, const std::string& a) { s.RunLuaFunction(a); },
       "Game.Refresh",
       {"Game.Refresh()"},
       ""},
      {[](SDK& s, const std::string& a) { s.OnIOSInit(a); }, "1", {"step 1 sdk start ok"}, ""},
      {[](SDK& s, const std::string& a) { s.OnIOSInit(a); }, "0", {}, ""},
      {[](SDK& s, const std::string& a) { s.SetLoginType(a); },
       "x3",
       {},
       "is not a decimal 32-bit integer"},
      {[](SDK& s, const std::string& a) { s.SetLoginType(a); },
       "",
       {},
       "is not a decimal 32-bit integer"},
      {[](SDK& s, const std::string& a) { s.SetLoginType(a); },
       "99999999999",
       {},
       "is not a decimal 32-bit integer"},
  };
  for (const auto& c : cases) {
    events.clear();
    console.clear();
    // No row may change this 4. It matters for the rejected SetLoginType inputs: "x3", the empty
    // string, and 99999999999, which is above the 32-bit maximum of 2147483647.
    core::Shared().LoginType = 4;
    c.callback(*sdk, c.argument);
    EXPECT_THAT(events, ElementsAreArray(c.events)) << c.argument;
    EXPECT_EQ(core::Shared().LoginType, 4) << c.argument;
    if (*c.error == '\0') {
      EXPECT_THAT(Errors(), IsEmpty()) << c.argument;
    } else {
      EXPECT_THAT(Errors(), ElementsAre(HasSubstr(c.error))) << c.argument;
    }
  }

  // A leading minus sign is accepted, so negative types are valid.
  sdk->SetLoginType("-12");
  EXPECT_EQ(core::Shared().LoginType, -12);
  // Leaves a non-empty value behind, which lets the last check below show that OnIOSLogin empties
  // it.
  sdk->SetSdkParam("param-2");
  EXPECT_EQ(core::Shared().SdkLoginParam, "param-2");

  events.clear();
  // Here step 5 is reported before LoginOK is called, the reverse of the order that OnSdkCallback
  // uses for a login.
  sdk->OnIOSLogin("ios-user");
  EXPECT_THAT(events, ElementsAre("step 5 user loin ok", "LoginModule.LoginOK()"));
  EXPECT_EQ(core::Shared().Uid, "ios-user");
  EXPECT_EQ(core::Shared().SdkLoginParam, "");
}

// The Java side is told the path during the call itself, but the file appears only once a frame
// has run. The absence check therefore has to come before RunFrame.
TEST_F(SdkCallbacksTest, AScreenShotWritesThePngAtTheFrameEndAndTellsTheJavaSide) {
  const std::filesystem::path file = runtime->config().persistentDataPath / "Screenshot.png";
  sdk->ScreenShot("ignored");
  EXPECT_FALSE(std::filesystem::exists(file));
  const auto calls = runtime->androidPlayer().journal().CallsOf("GetScreenShot");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<platform::android::JavaArg>{
                               runtime->config().persistentDataPath.string() + "/Screenshot.png"}));
  engine().RunFrame();
  std::ifstream png(file, std::ios::binary);
  // Starts as eight NUL characters, so a missing or short file fails the comparison instead of
  // matching by accident.
  std::string signature(8, '\0');
  png.read(signature.data(), 8);
  EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
}

// Messages find their method by name, so each name in kSdkCallbacks must be registered. Send only
// queues: `events` stays empty until RunFrame delivers the message.
TEST_F(SdkCallbacksTest, EveryJavaCallbackArrivesByMessageOnTheNextFrame) {
  for (std::string_view callback : platform::android::kSdkCallbacks) {
    EXPECT_TRUE(engine().messages().HasMethod(callback)) << callback;
  }
  engine().messages().Send("GameMain", "OnSdkCallback", R"({"type":"logout","code":0})");
  EXPECT_THAT(events, IsEmpty());
  engine().RunFrame();
  EXPECT_THAT(events, ElementsAre("LoginModule.Logout()"));
}

TEST_F(SdkCallbacksTest, WithoutAScriptStateOrBootControllerTheCallbackSaysSo) {
  // Drops the callScript hook that the fixture installed. The new object also has no Reporter, so
  // one successful login runs into both missing partners and must log a warning for each.
  SdkHost::Current() = {};
  platform::SceneObject* bare = engine().CreateObject("Bare");
  SDK* alone = bare->AddComponent<SDK>();
  alone->OnSdkCallback(kLogin);
  EXPECT_TRUE(Logged(
      "warning: lua function LoginModule.LoginOK not called: the script state does not exist"));
  EXPECT_TRUE(Logged("warning: step 5 not reported: no boot controller on the SDK's object"));
}

}  // namespace
}  // namespace qorvale
