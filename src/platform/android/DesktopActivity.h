#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/android/JavaObject.h"
#include "platform/config/Config.h"

namespace qorvale::platform::android {

// One call a desktop Java object received.
struct JavaCall {
  std::string className;
  std::string method;  // "<init>" for a construction
  std::vector<JavaArg> args;
};

// Every call the desktop's Java objects of one player received, oldest first. Only
// the newest kKeptCalls are kept: scripts may poll a device query every frame.
class DesktopJournal {
 public:
  static constexpr std::size_t kKeptCalls = 4096;

  void Record(JavaCall call);
  const std::deque<JavaCall>& calls() const { return calls_; }
  // The recorded calls of one method, oldest first.
  std::vector<JavaCall> CallsOf(std::string_view method) const;
  void Clear() { calls_.clear(); }

  // What the clipboard helper last copied.
  const std::string& clipboard() const { return clipboard_; }
  void set_clipboard(std::string text) { clipboard_ = std::move(text); }

 private:
  std::deque<JavaCall> calls_;
  std::string clipboard_;
};

// Makes the Java method fail with this message.
struct JavaError {
  std::string message;
};
// A settable answer: a result of the method's type, or a failure.
using JavaAnswer = std::variant<bool, std::string, std::int64_t, JavaError>;

// The current activity on the desktop. It records every call and answers from a
// table (method name → answer). Without a table entry the device queries answer from
// the [device] configuration and the machine itself:
//   "getNetwork" the configured network type; "isEmulator" the configured flag;
//   "getAvailableInternalMemorySize", "getAvailableExternalMemorySize" the configured
//   value or the real free bytes of the file system holding the persistent data folder;
//   "getTotalInternalMemorySize", "getTotalExternalMemorySize" that file system's size;
//   "getPhoneInfo" the configured text or a description of this desktop;
//   "recharge" false, as there is no payment on a desktop;
//   "registerReceiver(null, IntentFilter)" for "android.intent.action.BATTERY_CHANGED" the
//   sticky battery intent: extras "level" and "scale" from the first battery under
//   <machine root>/sys/class/power_supply, none when the machine has no battery;
//   "getSystemService("activity")" an activity manager whose memory info reads
//   MemAvailable from <machine root>/proc/meminfo.
// "OpenUrl" logs the address, redacted, for the developer to open; "QuitGame" asks the
// engine to quit. Any other method returning a value needs a table entry, as a missing Java
// method would fail. Calls are recorded in `journal`; both it and `engine` must outlive the
// activity.
class DesktopActivity : public JavaObject {
 public:
  static constexpr const char* kClassName = "qorvale.DesktopActivity";

  DesktopActivity(DesktopJournal& journal, Engine& engine, Config::Device device,
                  std::filesystem::path dataFolder);

  void SetAnswer(const std::string& method, JavaAnswer answer);
  void ClearAnswer(const std::string& method);
  // Where the machine's /sys and /proc are read from; "/" unless a test points it elsewhere.
  void set_machineRoot(std::filesystem::path root) { machineRoot_ = std::move(root); }

  // Told the name of every method called, after it was recorded (a simulated SDK answers
  // through it); empty: nobody.
  using CallListener = std::function<void(const std::string& method)>;
  void SetCallListener(CallListener listener) { listener_ = std::move(listener); }

 protected:
  JavaValue Invoke(const std::string& method, const std::vector<JavaArg>& args,
                   JavaType result) override;

 private:
  JavaValue DefaultAnswer(const std::string& method, const std::vector<JavaArg>& args,
                          JavaType result) const;
  JavaObjectRef StickyIntent(const std::vector<JavaArg>& args) const;

  DesktopJournal& journal_;
  Engine& engine_;
  Config::Device device_;
  std::filesystem::path dataFolder_;
  std::filesystem::path machineRoot_ = "/";
  std::map<std::string, JavaAnswer, std::less<>> answers_;
  CallListener listener_;
};

// "com.game.ClipboardHelper" on the desktop: copyTextToClipboard(activity, text) puts
// the text on the journal's clipboard (DesktopJournal::clipboard).
class DesktopClipboardHelper : public JavaObject {
 public:
  static constexpr const char* kClassName = "com.game.ClipboardHelper";

  explicit DesktopClipboardHelper(DesktopJournal& journal);

 protected:
  JavaValue Invoke(const std::string& method, const std::vector<JavaArg>& args,
                   JavaType result) override;

 private:
  DesktopJournal& journal_;
};

class AndroidPlayer;

// The system classes the shell constructs itself: "android.content.IntentFilter(String)"
// and "android.app.ActivityManager$MemoryInfo()".
void RegisterDesktopSystemClasses(AndroidPlayer& player, DesktopJournal& journal);
// A JavaException naming the class when a constructor is given arguments it does not take.
void ExpectNoArguments(const std::string& className, const std::vector<JavaArg>& args);

// Free and total bytes of the file system that holds `path`; JavaException when it
// cannot be asked.
struct StorageSpace {
  std::int64_t available = 0;
  std::int64_t total = 0;
};
StorageSpace QueryStorageSpace(const std::filesystem::path& path);

}  // namespace qorvale::platform::android
