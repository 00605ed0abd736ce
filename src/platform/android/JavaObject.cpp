#include "platform/android/JavaObject.h"

#include <map>

#include "platform/android/DesktopActivity.h"
#include "platform/runtime/Runtime.h"

namespace qorvale::platform::android {

namespace {

// The player's state in one runtime: the desktop activity and the desktop stand-ins
// of the Java classes the shell constructs.
struct PlayerState {
  explicit PlayerState(Runtime& runtime)
      : activity(std::make_shared<DesktopActivity>(runtime.config().device,
                                                   runtime.config().persistentDataPath)) {
    classes[DesktopClipboardHelper::kClassName] = [] {
      return std::make_shared<DesktopClipboardHelper>();
    };
  }

  JavaObjectRef activity;
  std::map<std::string, AndroidPlayer::Factory, std::less<>> classes;
};

PlayerState& Player() {
  return Runtime::Current().State<PlayerState>();
}

}  // namespace

const char* JavaTypeName(JavaType type) {
  switch (type) {
    case JavaType::Void:
      return "void";
    case JavaType::Boolean:
      return "boolean";
    case JavaType::String:
      return "String";
    case JavaType::Long:
      return "long";
  }
  return "unknown";
}

JavaType TypeOf(const JavaValue& value) {
  constexpr JavaType kTypes[] = {JavaType::Void, JavaType::Boolean, JavaType::String,
                                 JavaType::Long};
  return kTypes[value.index()];
}

std::string ToString(const JavaArg& arg) {
  if (const auto* text = std::get_if<std::string>(&arg)) {
    return "\"" + *text + "\"";
  }
  if (const auto* number = std::get_if<std::int32_t>(&arg)) {
    return std::to_string(*number);
  }
  if (const auto* number = std::get_if<std::int64_t>(&arg)) {
    return std::to_string(*number) + "L";
  }
  const JavaObjectRef& object = std::get<JavaObjectRef>(arg);
  return object ? object->className() : "null";
}

std::string ToString(const std::vector<JavaArg>& args) {
  std::string text = "(";
  for (std::size_t i = 0; i < args.size(); ++i) {
    text += (i == 0 ? "" : ", ") + ToString(args[i]);
  }
  return text + ")";
}

void JavaObject::WrongResult(const std::string& method, JavaType expected,
                             const JavaValue& result) const {
  throw JavaException(className_ + "." + method + " returned a " + JavaTypeName(TypeOf(result)) +
                      ", not a " + JavaTypeName(expected));
}

JavaObjectRef AndroidPlayer::currentActivity() {
  return Player().activity;
}

void AndroidPlayer::SetCurrentActivity(JavaObjectRef activity) {
  Player().activity = std::move(activity);
}

JavaObjectRef AndroidPlayer::NewObject(const std::string& className) {
  PlayerState& player = Player();
  const auto found = player.classes.find(className);
  if (found == player.classes.end()) {
    throw JavaException("class not found: " + className);
  }
  return found->second();
}

void AndroidPlayer::RegisterClass(const std::string& className, Factory factory) {
  Player().classes[className] = std::move(factory);
}

}  // namespace qorvale::platform::android
