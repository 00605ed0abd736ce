/*
 * Answers Java-style system queries on the desktop from text files below a root folder. Battery
 * state is read once, when BatteryChangedIntent builds the intent, while memory is read again on
 * each getMemoryInfo call and written into the info object that the caller passed in. The classes
 * registered at the end can be constructed by name; their factories and the activity manager write
 * to one shared journal, which has to outlive them. Calls that match no supported method end in a
 * JavaException built by NoSuchMethod.
 */
#include "platform/android/DesktopSystem.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/android/DesktopActivity.h"

namespace qorvale::platform::android {

namespace {

[[noreturn]] void NoSuchMethod(const JavaObject& object, const std::string& method,
                               const std::vector<JavaArg>& args) {
  throw JavaException("no method " + object.className() + "." + method + ToString(args));
}

// An empty file gives none, just like one that cannot be opened, because getline fails when it
// extracts nothing.
std::optional<std::string> FirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) {
    return std::nullopt;
  }
  return line;
}

// Reads the leading integer of the first line: "87" gives 87, "130" is capped to 100, and "-5" or
// text without a number gives none.
std::optional<std::int32_t> Percent(const std::filesystem::path& file) {
  const auto line = FirstLine(file);
  if (!line) {
    return std::nullopt;
  }
  std::istringstream in(*line);
  std::int32_t value = -1;
  if (!(in >> value) || value < 0) {
    return std::nullopt;
  }
  return std::min(value, 100);
}

}  // namespace

JavaValue DesktopIntentFilter::Invoke(const std::string& method, const std::vector<JavaArg>& args,
                                      JavaType /*result*/) {
  NoSuchMethod(*this, method, args);
}

// The argument types must match exactly: a 64-bit default is refused as a missing method, since it
// is another alternative of JavaArg. An absent extra yields the caller's default.
JavaValue DesktopIntent::Invoke(const std::string& method, const std::vector<JavaArg>& args,
                                JavaType /*result*/) {
  if (method != "getIntExtra" || args.size() != 2 ||
      !std::holds_alternative<std::string>(args[0]) ||
      !std::holds_alternative<std::int32_t>(args[1])) {
    NoSuchMethod(*this, method, args);
  }
  const auto found = extras_.find(std::get<std::string>(args[0]));
  return found != extras_.end() ? found->second : std::get<std::int32_t>(args[1]);
}

JavaValue DesktopMemoryInfo::Invoke(const std::string& method, const std::vector<JavaArg>& args,
                                    JavaType /*result*/) {
  NoSuchMethod(*this, method, args);
}

JavaValue DesktopMemoryInfo::GetField(const std::string& field, JavaType type) {
  if (field != "availMem") {
    return JavaObject::GetField(field, type);
  }
  // Being 64-bit, the value has type Long, so it must be read with Get<std::int64_t>. It is 0
  // until getMemoryInfo has filled it.
  return availMem_;
}

JavaValue DesktopActivityManager::Invoke(const std::string& method,
                                         const std::vector<JavaArg>& args, JavaType /*result*/) {
  // Recorded before the checks, so calls that are then refused appear in the journal too.
  journal_.Record({className(), method, args});
  if (method != "getMemoryInfo" || args.size() != 1 ||
      !std::holds_alternative<JavaObjectRef>(args[0])) {
    NoSuchMethod(*this, method, args);
  }
  // A null reference also casts to nullptr and gets the same exception as an object of another
  // class.
  auto* info = dynamic_cast<DesktopMemoryInfo*>(std::get<JavaObjectRef>(args[0]).get());
  if (info == nullptr) {
    throw JavaException(className() + ".getMemoryInfo: the argument is no MemoryInfo");
  }
  const auto available = MachineMemoryAvailable(root_);
  if (!available) {
    throw JavaException(className() + ".getMemoryInfo: cannot read " +
                        (root_ / "proc/meminfo").string());
  }
  info->set_availMem(*available);
  return std::monostate{};
}

JavaObjectRef BatteryChangedIntent(const std::filesystem::path& root) {
  std::map<std::string, std::int32_t> extras;
  std::error_code error;
  std::vector<std::filesystem::path> supplies;
  // With the error code, a missing folder gives an empty range instead of an exception, so a
  // machine without power supplies gets an intent without extras.
  for (const auto& entry :
       std::filesystem::directory_iterator(root / "sys/class/power_supply", error)) {
    supplies.push_back(entry.path());
  }
  // Directory order is arbitrary; BAT0 before BAT1 whatever the file system says.
  std::sort(supplies.begin(), supplies.end());
  for (const auto& supply : supplies) {
    if (FirstLine(supply / "type") != "Battery") {
      continue;
    }
    // A battery whose capacity cannot be read is passed over for the next one. A capacity of 87
    // becomes level 87 of scale 100.
    if (const auto capacity = Percent(supply / "capacity")) {
      extras = {{"level", *capacity}, {"scale", 100}};
      break;
    }
  }
  return std::make_shared<DesktopIntent>(std::move(extras));
}

std::optional<std::int64_t> MachineMemoryAvailable(const std::filesystem::path& root) {
  std::ifstream in(root / "proc/meminfo");
  std::string key;
  std::int64_t kibibytes = 0;
  std::string unit;
  while (in >> key >> kibibytes) {
    // Consumes the rest of the line, such as " kB"; otherwise the unit would be taken as the next
    // key and the number after it would fail to parse. "MemAvailable: 2048 kB" returns 2097152.
    std::getline(in, unit);
    if (key == "MemAvailable:") {
      return kibibytes * 1024;
    }
  }
  return std::nullopt;
}

void ExpectNoArguments(const std::string& className, const std::vector<JavaArg>& args) {
  if (!args.empty()) {
    throw JavaException("no constructor " + className + ToString(args));
  }
}

void RegisterDesktopSystemClasses(AndroidPlayer& player, DesktopJournal& journal) {
  player.RegisterClass(
      DesktopIntentFilter::kClassName, [&journal](const std::vector<JavaArg>& args) {
        // Arguments are checked before recording, so a refused construction leaves no journal
        // entry.
        if (args.size() != 1 || !std::holds_alternative<std::string>(args[0])) {
          throw JavaException(std::string("no constructor ") + DesktopIntentFilter::kClassName +
                              ToString(args));
        }
        journal.Record({DesktopIntentFilter::kClassName, "<init>", args});
        return std::make_shared<DesktopIntentFilter>(std::get<std::string>(args[0]));
      });
  player.RegisterClass(DesktopMemoryInfo::kClassName, [&journal](const std::vector<JavaArg>& args) {
    ExpectNoArguments(DesktopMemoryInfo::kClassName, args);
    journal.Record({DesktopMemoryInfo::kClassName, "<init>", args});
    return std::make_shared<DesktopMemoryInfo>();
  });
}

}  // namespace qorvale::platform::android
