/*
 * Gives Java values their type names and printable forms, and builds desktop objects from a table
 * of factories keyed by class name. The player fills that table in its constructor, and NewObject
 * reaches it through Construct. The journal is created before the activity and the factories that
 * refer to it.
 */
#include "platform/android/JavaObject.h"

#include "platform/android/DesktopActivity.h"
#include "platform/config/Config.h"

namespace qorvale::platform::android {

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
    case JavaType::Int:
      return "int";
    case JavaType::Object:
      return "Object";
  }
  return "unknown";
}

// The table follows the order of alternatives in JavaValue, so both must change together: an
// std::int32_t has index 4 and maps to Int. Call and Get rely on this to check results.
JavaType TypeOf(const JavaValue& value) {
  constexpr JavaType kTypes[] = {JavaType::Void, JavaType::Boolean, JavaType::String,
                                 JavaType::Long, JavaType::Int,     JavaType::Object};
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
    // The suffix tells a long from an int in messages: 5L against 5.
    return std::to_string(*number) + "L";
  }
  const JavaObjectRef& object = std::get<JavaObjectRef>(arg);
  return object ? object->className() : "null";
}

// Gives the list as in a call, for example ("level", -1), and "()" for no arguments.
std::string ToString(const std::vector<JavaArg>& args) {
  std::string text = "(";
  for (std::size_t i = 0; i < args.size(); ++i) {
    text += (i == 0 ? "" : ", ") + ToString(args[i]);
  }
  return text + ")";
}

JavaValue JavaObject::GetField(const std::string& field, JavaType /*type*/) {
  throw JavaException("no field " + className_ + "." + field);
}

// Serves both Call and Get, so for a field read `method` holds the field name.
void JavaObject::WrongResult(const std::string& method, JavaType expected,
                             const JavaValue& result) const {
  throw JavaException(className_ + "." + method + " returned a " + JavaTypeName(TypeOf(result)) +
                      ", not a " + JavaTypeName(expected));
}

AndroidPlayer::AndroidPlayer(Engine& engine, const Config& config)
    : journal_(std::make_unique<DesktopJournal>()),
      activity_(std::make_shared<DesktopActivity>(*journal_, engine, config.device,
                                                  config.persistentDataPath)) {
  // The factory captures this, which stays valid because the player can be neither copied nor
  // moved.
  classes_[DesktopClipboardHelper::kClassName] = [this](const std::vector<JavaArg>& args) {
    ExpectNoArguments(DesktopClipboardHelper::kClassName, args);
    return std::make_shared<DesktopClipboardHelper>(*journal_);
  };
  RegisterDesktopSystemClasses(*this, *journal_);
}

// Defined here because destroying the unique_ptr needs the complete DesktopJournal, which the
// header only declares.
AndroidPlayer::~AndroidPlayer() = default;

JavaObjectRef AndroidPlayer::Construct(const std::string& className,
                                       const std::vector<JavaArg>& args) const {
  const auto found = classes_.find(className);
  if (found == classes_.end()) {
    throw JavaException("class not found: " + className);
  }
  return found->second(args);
}

// Registering a name again replaces its earlier factory.
void AndroidPlayer::RegisterClass(const std::string& className, Factory factory) {
  classes_[className] = std::move(factory);
}

}  // namespace qorvale::platform::android
