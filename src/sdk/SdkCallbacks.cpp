// The callbacks the Java side sends to the SDK component.
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/SharedValues.h"
#include "log/LogCenter.h"
#include "platform/android/JavaObject.h"
#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"
#include "platform/runtime/Runtime.h"
#include "platform/web/Redact.h"
#include "sdk/SDK.h"
#include "sdk/SdkHost.h"

namespace qorvale {

namespace {

using Json = nlohmann::json;

// A callback message that cannot be read as it must.
class BadMessage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a log line keeps of one message; the scripts still get all of it.
constexpr std::size_t kMostLoggedBytes = 16 * 1024;

// `text` masked, and cut at a character boundary when it is huge.
std::string Loggable(const std::string& text) {
  // Masked before the cut, so the masking sees the whole text and the limit applies to the masked
  // line.
  std::string line = platform::RedactCredentials(text);
  if (line.size() <= kMostLoggedBytes) {
    return line;
  }
  std::size_t cut = kMostLoggedBytes;
  // Continuation bytes in UTF-8 have the form 10xxxxxx. If a three-byte character starts at 16382,
  // the byte at 16384 is its last, so cut steps back to 16382 and the character is dropped whole.
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  const std::size_t total = line.size();
  line.resize(cut);
  return line + "... (" + std::to_string(total) + " bytes)";
}

void ConsoleError(const std::string& callback, const std::string& what) {
  Runtime::Current().engine().console().LogError(callback + " error: " + Loggable(what));
}

Json ParseObject(const std::string& text) {
  // The false argument makes the parser return a discarded value instead of throwing its own
  // exception type, which the callbacks do not catch.
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded()) {
    throw BadMessage("not valid JSON");
  }
  if (!message.is_object()) {
    throw BadMessage("not a JSON object");
  }
  return message;
}

const Json& Member(const Json& message, const char* name) {
  const auto found = message.find(name);
  if (found == message.end()) {
    throw BadMessage(std::string("no \"") + name + "\"");
  }
  return *found;
}

std::string StringMember(const Json& message, const char* name) {
  const Json& value = Member(message, name);
  if (!value.is_string()) {
    throw BadMessage(std::string("\"") + name + "\" is not a string");
  }
  return value.get<std::string>();
}

std::int32_t CodeOf(const Json& message) {
  const Json& code = Member(message, "code");
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // Unsigned values are compared apart because is_number_integer holds for them too:
  // 18446744073709551615 read as a signed 64-bit value would be -1 and pass. 2147483648 is refused
  // here, -1 is accepted by the signed branch, and 1.0 is refused as a floating-point number.
  const bool fits = code.is_number_unsigned()
                        ? code.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax)
                        : code.is_number_integer() && code.get<std::int64_t>() >= kMin &&
                              code.get<std::int64_t>() <= kMax;
  if (!fits) {
    throw BadMessage("\"code\" is not a 32-bit integer");
  }
  return code.get<std::int32_t>();
}

// "type" when it is a string; none when it is missing or null.
std::optional<std::string> TypeOf(const Json& message) {
  const auto found = message.find("type");
  if (found == message.end() || found->is_null()) {
    return std::nullopt;
  }
  if (!found->is_string()) {
    throw BadMessage("\"type\" is not a string");
  }
  return found->get<std::string>();
}

}  // namespace

SdkHost& SdkHost::Current() {
  return Runtime::Current().State<SdkHost>();
}

void SDK::RegisterCallbacks(platform::ObjectMessages& messages) {
  messages.AddMethod<SDK>("OnSdkCallback", &SDK::OnSdkCallback);
  messages.AddMethod<SDK>("OnAdSdkCallback", &SDK::OnAdSdkCallback);
  messages.AddMethod<SDK>("ImageHandle", &SDK::ImageHandle);
  messages.AddMethod<SDK>("GetSdkStringToken", &SDK::GetSdkStringToken);
  messages.AddMethod<SDK>("GetSdkTwoStr", &SDK::GetSdkTwoStr);
  messages.AddMethod<SDK>("RunLuaFunction", &SDK::RunLuaFunction);
  messages.AddMethod<SDK>("SetLoginType", &SDK::SetLoginType);
  messages.AddMethod<SDK>("SetSdkParam", &SDK::SetSdkParam);
  messages.AddMethod<SDK>("ScreenShot", &SDK::ScreenShot);
  messages.AddMethod<SDK>("OnIOSInit", &SDK::OnIOSInit);
  messages.AddMethod<SDK>("OnIOSLogin", &SDK::OnIOSLogin);
}

void SDK::Awake() {
  RegisterCallbacks(engine().messages());
}

void SDK::CallScript(const std::string& name, const std::optional<std::string>& argument) {
  const SdkHost::CallScript& call = SdkHost::Current().callScript;
  // Calling an empty std::function would throw std::bad_function_call, so without a script state
  // the call is logged and dropped.
  if (!call) {
    Runtime::Current().engine().console().LogWarning(
        "lua function " + name + " not called: the script state does not exist");
    return;
  }
  call(name, argument);
}

void SDK::ReportStep(std::int32_t step, const std::string& desc) {
  for (const auto& component : gameObject()->components()) {
    // StepReporter is not a component type, so each component is cross-cast to it; the first that
    // implements it takes the report and the search ends.
    if (auto* reporter = dynamic_cast<StepReporter*>(component.get())) {
      reporter->ReportStep(step, desc);
      return;
    }
  }
  engine().console().LogWarning("step " + std::to_string(step) +
                                " not reported: no boot controller on the SDK's object");
}

void SDK::OnSdkCallback(const std::string& jsonstr) {
  LogCenter::Log(Loggable(jsonstr));
  try {
    const Json message = ParseObject(jsonstr);
    const std::optional<std::string> type = TypeOf(message);
    // Read before the type is looked at, so a missing or oversized code is an error even for a
    // message without a type.
    const std::int32_t code = CodeOf(message);
    if (!type) {
      return;
    }
    if (*type == "init") {
      engine().console().Log(" OnSdkCallback " + Loggable(jsonstr));
      if (code == 0) {
        ReportStep(1, "sdk start ok");
      }
    } else if (*type == "login") {
      if (code != 0) {
        return;
      }
      // Both values are stored before LoginOK runs, so the script finds them set. If sdkLoginParam
      // is missing, the exception leaves the new Uid in place while the script call and step 5 are
      // skipped.
      core::Shared().Uid = StringMember(message, "id");
      core::Shared().SdkLoginParam = StringMember(message, "sdkLoginParam");
      CallScript("LoginModule.LoginOK", jsonstr);
      ReportStep(5, "user loin ok");
    } else if (*type == "exit") {
      // Code 1 lets the scripts handle the exit, 0 ends the application, and any other code only
      // makes the boot controller heed the escape key again.
      if (code == 1) {
        CallScript("LoginModule.Exit");
      } else if (code == 0) {
        QuitApplication();
      } else {
        escapeUp() = false;
      }
    } else if (*type == "logout") {
      core::Shared().Uid.clear();
      CallScript("LoginModule.Logout");
    }
  } catch (const BadMessage& error) {
    // Only BadMessage ends here; an exception of another type from a script call or the step
    // report goes on to the caller.
    ConsoleError("OnSdkCallback", error.what());
  }
}

void SDK::OnAdSdkCallback(const std::string& str) {
  CallScript("Main_OnAdvertiseVideoPlayComplete", str);
}

void SDK::ImageHandle(const std::string& info) {
  LogCenter::Log(Loggable(info));
  try {
    const Json message = ParseObject(info);
    // Both members are read before the call, so a message lacking either one runs no script.
    const std::string path = StringMember(message, "path");
    CallScript(StringMember(message, "func"), path);
  } catch (const BadMessage& error) {
    ConsoleError("ImageHandle", error.what());
  }
}

void SDK::GetSdkStringToken(const std::string& str) {
  CallScript("LoginModule.GetSdkStr", str);
}

void SDK::GetSdkTwoStr(const std::string& str) {
  CallScript("LoginModule.GetSdkTwoStr", str);
}

void SDK::RunLuaFunction(const std::string& message) {
  LogCenter::Log(Loggable(message));
  // The whole message is the function's dotted path, and the function gets no argument.
  CallScript(message);
}

void SDK::SetLoginType(const std::string& type) {
  std::int32_t value = 0;
  const char* end = type.data() + type.size();
  // std::from_chars takes a minus sign but no plus, so one leading plus is skipped: "+5" gives 5.
  const char* begin = type.data() + (type.starts_with('+') ? 1 : 0);
  const auto [stop, error] = std::from_chars(begin, end, value);
  // The whole text must be consumed: "12a" stops early, "+" has no digits and 2147483648 is out of
  // range. Each of these leaves the earlier LoginType as it was.
  if (type.empty() || error != std::errc() || stop != end || begin == end) {
    ConsoleError("SetLoginType", "\"" + type + "\" is not a decimal 32-bit integer");
    return;
  }
  core::Shared().LoginType = value;
}

void SDK::SetSdkParam(const std::string& param) {
  core::Shared().SdkLoginParam = param;
}

// The file is written at the end of this frame; the Java side is told its path at once, as
// the device's own capture also completes later.
void SDK::ScreenShot(const std::string& /*name*/) {
  Runtime& runtime = Runtime::Current();
  // Requested before the activity is looked up, so the capture has been asked for even when a
  // missing activity throws below.
  runtime.engine().CaptureScreen(runtime.config().persistentDataPath / "Screenshot.png");
  platform::android::JavaObjectRef activity = runtime.androidPlayer().currentActivity();
  if (!activity) {
    throw platform::android::JavaException("ScreenShot: there is no current activity");
  }
  activity->Call<void>("GetScreenShot",
                       runtime.config().persistentDataPath.string() + "/Screenshot.png");
}

void SDK::OnIOSInit(const std::string& message) {
  LogCenter::Log(Loggable(message));
  // Other texts are logged and otherwise ignored.
  if (message == "1") {
    ReportStep(1, "sdk start ok");
  }
}

void SDK::OnIOSLogin(const std::string& uid) {
  LogCenter::Log(Loggable(uid));
  ReportStep(5, "user loin ok");
  core::Shared().Uid = uid;
  // This callback brings only the user id, so a parameter left from an earlier login is cleared
  // before the script runs.
  core::Shared().SdkLoginParam.clear();
  CallScript("LoginModule.LoginOK");
}

}  // namespace qorvale
