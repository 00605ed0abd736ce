/*
 * Answers Java calls on the desktop without a Java machine. Each Invoke records the call in the
 * shared journal before checking it, so rejected calls can be found there too. The activity then
 * tells its listener, consults the answer table, carries out the few calls that have an effect,
 * and falls back to DefaultAnswer. Failures leave as JavaException. The clipboard helper has no
 * table: it accepts one method and stores the text in the journal.
 */
#include "platform/android/DesktopActivity.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include "platform/android/DesktopSystem.h"
#include "platform/engine/Engine.h"
#include "platform/engine/SystemInfo.h"
#include "platform/web/Redact.h"

namespace qorvale::platform::android {

namespace {

bool IsText(const std::vector<JavaArg>& args, std::size_t index) {
  return index < args.size() && std::holds_alternative<std::string>(args[index]);
}

// The message includes the arguments, because a known method called with the wrong ones ends here
// as well.
[[noreturn]] void NoSuchMethod(const std::string& className, const std::string& method,
                               const std::vector<JavaArg>& args) {
  throw JavaException("no method " + className + "." + method + ToString(args));
}

// A table answer that is not a failure.
JavaValue ValueOf(const JavaAnswer& answer) {
  if (const auto* flag = std::get_if<bool>(&answer)) {
    return *flag;
  }
  if (const auto* text = std::get_if<std::string>(&answer)) {
    return *text;
  }
  // Reached only for a number: Invoke throws for a JavaError before it calls this, and std::get
  // would throw on one here.
  return std::get<std::int64_t>(answer);
}

}  // namespace

void DesktopJournal::Record(JavaCall call) {
  calls_.push_back(std::move(call));
  // Each call adds one entry, so removing one is enough to hold the limit: the 4,097th call pushes
  // out the first.
  if (calls_.size() > kKeptCalls) {
    calls_.pop_front();
  }
}

// Returns copies, so the result stays usable after later calls push entries out or the journal is
// cleared.
std::vector<JavaCall> DesktopJournal::CallsOf(std::string_view method) const {
  std::vector<JavaCall> found;
  for (const JavaCall& call : calls_) {
    if (call.method == method) {
      found.push_back(call);
    }
  }
  return found;
}

StorageSpace QueryStorageSpace(const std::filesystem::path& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) {
    throw JavaException("cannot read the storage space of " + path.string() + ": " +
                        std::strerror(errno));
  }
  // statvfs counts blocks in units of f_frsize, and f_bavail leaves out blocks reserved for
  // privileged users. With a unit of 4,096, 1,000 available blocks give 4,096,000 bytes. The casts
  // keep the products in 64 bits.
  const auto unit = static_cast<std::int64_t>(info.f_frsize);
  return {static_cast<std::int64_t>(info.f_bavail) * unit,
          static_cast<std::int64_t>(info.f_blocks) * unit};
}

DesktopActivity::DesktopActivity(DesktopJournal& journal, Engine& engine, Config::Device device,
                                 std::filesystem::path dataFolder)
    : JavaObject(kClassName),
      journal_(journal),
      engine_(engine),
      device_(std::move(device)),
      dataFolder_(std::move(dataFolder)) {}

// The answer holds for every later call of the method, whatever its arguments, until it is
// replaced or cleared.
void DesktopActivity::SetAnswer(const std::string& method, JavaAnswer answer) {
  answers_[method] = std::move(answer);
}

void DesktopActivity::ClearAnswer(const std::string& method) {
  answers_.erase(method);
}

JavaValue DesktopActivity::Invoke(const std::string& method, const std::vector<JavaArg>& args,
                                  JavaType result) {
  journal_.Record({className(), method, args});
  // The listener runs before the table lookup, so an answer it sets or clears already applies to
  // this call.
  if (listener_) {
    listener_(method);
  }
  const auto answer = answers_.find(method);
  if (answer != answers_.end()) {
    // A set failure is thrown before any effect: OpenUrl then logs nothing and QuitGame does not
    // quit.
    if (const auto* error = std::get_if<JavaError>(&answer->second)) {
      throw JavaException(className() + "." + method + ": " + error->message);
    }
  }

  if (method == "OpenUrl") {
    if (args.size() != 1 || !IsText(args, 0)) {
      NoSuchMethod(className(), method, args);
    }
    // The address comes from a server: it is shown for the developer, never handed to a
    // shell or browser, and shown without the credentials it may carry.
    engine_.console().Write(
        LogType::Log, "desktop activity: open " + RedactAddress(std::get<std::string>(args[0])),
        {});
  } else if (method == "QuitGame") {
    engine_.Quit();
  }

  // A set value replaces only the result; the effects above have already happened. It wins over
  // every default and is returned in the type it was set with, without a check against `result`.
  if (answer != answers_.end()) {
    return ValueOf(answer->second);
  }
  return DefaultAnswer(method, args, result);
}

JavaValue DesktopActivity::DefaultAnswer(const std::string& method,
                                         const std::vector<JavaArg>& args, JavaType result) const {
  if (method == "getNetwork") {
    return device_.networkType;
  }
  if (method == "isEmulator") {
    return device_.emulator;
  }
  if (method == "getAvailableInternalMemorySize") {
    // Presence decides, not the value, so a configured 0 is reported as 0 and the disk is not
    // asked.
    return device_.freeInternalBytes ? *device_.freeInternalBytes
                                     : QueryStorageSpace(dataFolder_).available;
  }
  if (method == "getAvailableExternalMemorySize") {
    // Without a configured value this measures the same data folder as the internal query, so both
    // report the same file system.
    return device_.freeExternalBytes ? *device_.freeExternalBytes
                                     : QueryStorageSpace(dataFolder_).available;
  }
  if (method == "getTotalInternalMemorySize" || method == "getTotalExternalMemorySize") {
    // Totals have no configured counterpart, so a configured free size can be larger than the
    // total reported here.
    return QueryStorageSpace(dataFolder_).total;
  }
  if (method == "getPhoneInfo") {
    return device_.phoneInfo
               ? *device_.phoneInfo
               : "desktop " + SystemInfo::deviceModel() + ", " + SystemInfo::operatingSystem();
  }
  if (method == "recharge") {
    return false;
  }
  if (method == "registerReceiver") {
    return StickyIntent(args);
  }
  // Any other service name or argument list falls through to the check below and fails if a value
  // is expected.
  if (method == "getSystemService" && args.size() == 1 && IsText(args, 0) &&
      std::get<std::string>(args[0]) == "activity") {
    return JavaObjectRef(std::make_shared<DesktopActivityManager>(journal_, machineRoot_));
  }
  // An unknown void method succeeds silently and is visible only in the journal, while one that
  // must return a value fails loudly instead of inventing a result. OpenUrl and QuitGame also
  // finish here when no answer is set.
  if (result != JavaType::Void) {
    throw JavaException(className() + "." + method + ToString(args) + ": no answer set for a " +
                        JavaTypeName(result) + " result");
  }
  return std::monostate{};
}

JavaObjectRef DesktopActivity::StickyIntent(const std::vector<JavaArg>& args) const {
  // A wrong argument count, a non-object, a null reference and an object of another class all
  // leave `filter` null, so one check covers them. The first argument is not examined.
  const auto* filter =
      args.size() == 2 && std::holds_alternative<JavaObjectRef>(args[1])
          ? dynamic_cast<const DesktopIntentFilter*>(std::get<JavaObjectRef>(args[1]).get())
          : nullptr;
  if (filter == nullptr) {
    NoSuchMethod(className(), "registerReceiver", args);
  }
  // Only the battery broadcast is sticky on the desktop; no other one has been sent.
  return filter->action() == kBatteryChanged ? BatteryChangedIntent(machineRoot_) : nullptr;
}

DesktopClipboardHelper::DesktopClipboardHelper(DesktopJournal& journal)
    : JavaObject(kClassName), journal_(journal) {
  // The construction is recorded too, so it appears in the journal ahead of this object's calls.
  journal_.Record({className(), "<init>", {}});
}

JavaValue DesktopClipboardHelper::Invoke(const std::string& method,
                                         const std::vector<JavaArg>& args, JavaType /*result*/) {
  journal_.Record({className(), method, args});
  // A null context still counts as an object argument here, so it passes this signature check and
  // gets its own message below.
  if (method != "copyTextToClipboard" || args.size() != 2 ||
      !std::holds_alternative<JavaObjectRef>(args[0]) || !IsText(args, 1)) {
    NoSuchMethod(className(), method, args);
  }
  if (!std::get<JavaObjectRef>(args[0])) {
    throw JavaException(className() + "." + method + ": the context is null");
  }
  // Set only after every check, so a failed call leaves the earlier clipboard text in place.
  journal_.set_clipboard(std::get<std::string>(args[1]));
  return std::monostate{};
}

}  // namespace qorvale::platform::android
