#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/android/JavaObject.h"

namespace qorvale::platform::android {

class DesktopJournal;

// The stand-ins of the Android system objects behind the device queries, answering from
// the machine below a root folder ("/" outside tests).

inline constexpr const char* kBatteryChanged = "android.intent.action.BATTERY_CHANGED";

// "android.content.IntentFilter" for one action.
class DesktopIntentFilter : public JavaObject {
 public:
  static constexpr const char* kClassName = "android.content.IntentFilter";
  explicit DesktopIntentFilter(std::string action)
      : JavaObject(kClassName), action_(std::move(action)) {}
  const std::string& action() const { return action_; }

 protected:
  JavaValue Invoke(const std::string& method, const std::vector<JavaArg>& args,
                   JavaType result) override;

 private:
  std::string action_;
};

// "android.content.Intent" with int extras: getIntExtra(name, default).
class DesktopIntent : public JavaObject {
 public:
  static constexpr const char* kClassName = "android.content.Intent";
  explicit DesktopIntent(std::map<std::string, std::int32_t> extras)
      : JavaObject(kClassName), extras_(std::move(extras)) {}

 protected:
  JavaValue Invoke(const std::string& method, const std::vector<JavaArg>& args,
                   JavaType result) override;

 private:
  std::map<std::string, std::int32_t> extras_;
};

// "android.app.ActivityManager$MemoryInfo": the public long field availMem, in bytes.
class DesktopMemoryInfo : public JavaObject {
 public:
  static constexpr const char* kClassName = "android.app.ActivityManager$MemoryInfo";
  DesktopMemoryInfo() : JavaObject(kClassName) {}
  void set_availMem(std::int64_t bytes) { availMem_ = bytes; }

 protected:
  JavaValue Invoke(const std::string& method, const std::vector<JavaArg>& args,
                   JavaType result) override;
  JavaValue GetField(const std::string& field, JavaType type) override;

 private:
  std::int64_t availMem_ = 0;
};

// "android.app.ActivityManager": getMemoryInfo(info) fills availMem from MemAvailable of
// <root>/proc/meminfo; a JavaException when that cannot be read.
class DesktopActivityManager : public JavaObject {
 public:
  static constexpr const char* kClassName = "android.app.ActivityManager";
  DesktopActivityManager(DesktopJournal& journal, std::filesystem::path root)
      : JavaObject(kClassName), journal_(journal), root_(std::move(root)) {}

 protected:
  JavaValue Invoke(const std::string& method, const std::vector<JavaArg>& args,
                   JavaType result) override;

 private:
  DesktopJournal& journal_;
  std::filesystem::path root_;
};

// The sticky battery-changed intent of the machine: "level" and "scale" from the first
// power supply of type Battery under <root>/sys/class/power_supply, no extras without one.
JavaObjectRef BatteryChangedIntent(const std::filesystem::path& root);
// MemAvailable of <root>/proc/meminfo in bytes; none when it cannot be read.
std::optional<std::int64_t> MachineMemoryAvailable(const std::filesystem::path& root);

}  // namespace qorvale::platform::android
