// Helper's device and system queries.
#include <algorithm>
#include <cctype>
#include <exception>
#include <string_view>

#include "platform/android/JavaObject.h"
#include "platform/runtime/Runtime.h"
#include "script/Helper.h"
#include "sdk/SDK.h"

namespace qorvale {

namespace {

using platform::android::JavaObjectRef;

// Three outcomes share this value: no battery intent, no current activity, and a query that
// throws. A caller cannot tell them from a battery that is really full.
constexpr float kNoBatteryAnswer = 100;
constexpr float kUnknownBatteryLevel = 50;
constexpr std::int32_t kNoMemoryAnswer = 100;
constexpr std::int64_t kMebibyte = 1024 * 1024;

platform::android::AndroidPlayer& Player() {
  return Runtime::Current().androidPlayer();
}

// Registering a null receiver leaves nothing to unregister: Android just hands back the last
// battery broadcast, which it keeps for late askers.
float BatteryLevel(const JavaObjectRef& activity) {
  const JavaObjectRef filter =
      Player().NewObject("android.content.IntentFilter", "android.intent.action.BATTERY_CHANGED");
  const JavaObjectRef intent =
      activity->Call<JavaObjectRef>("registerReceiver", JavaObjectRef(), filter);
  if (!intent) {
    return kNoBatteryAnswer;
  }
  const auto level = intent->Call<std::int32_t>("getIntExtra", "level", std::int32_t{-1});
  const auto scale = intent->Call<std::int32_t>("getIntExtra", "scale", std::int32_t{-1});
  // -1 is the default passed to getIntExtra, so it marks an extra the intent does not carry.
  if (level == -1 || scale == -1) {
    return kUnknownBatteryLevel;
  }
  // Both casts come before the division, since integer division would drop the fraction: level 45
  // of scale 50 gives 90.
  return static_cast<float>(level) / static_cast<float>(scale) * 100.0f;
}

std::int32_t MemoryAvailable(const JavaObjectRef& activity) {
  const JavaObjectRef manager = activity->Call<JavaObjectRef>("getSystemService", "activity");
  if (!manager) {
    return kNoMemoryAnswer;
  }
  const JavaObjectRef info = Player().NewObject("android.app.ActivityManager$MemoryInfo");
  // getMemoryInfo fills the object passed to it, so availMem is meaningful only after this call.
  manager->Call("getMemoryInfo", info);
  // The division runs in 64 bits before the narrowing: 3221225472 bytes do not fit an int32, but
  // the resulting 3072 does. A partial mebibyte is dropped.
  return static_cast<std::int32_t>(info->Get<std::int64_t>("availMem") / kMebibyte);
}

// Only `text` is folded, so `lower` must already be in lower case. The four-iterator comparison
// also checks the lengths, so a mere prefix does not match. The cast to unsigned char is needed
// because tolower is undefined for negative char values.
bool SameLetters(std::string_view text, std::string_view lower) {
  return std::equal(text.begin(), text.end(), lower.begin(), lower.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

// Runs a query on the current activity; `fallback` when there is none or any step fails.
template <class R, class F>
R AskActivity(F query, R fallback) {
  // The lookup of the activity is inside the try as well, so a failure there also yields the
  // fallback.
  try {
    const JavaObjectRef activity = Player().currentActivity();
    return activity ? query(activity) : fallback;
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace

float Helper::GetBatteryLevel() {
  return AskActivity(BatteryLevel, kNoBatteryAnswer);
}

std::int32_t Helper::GetMemeroyAvailable() {
  // The fallback of 100 counts as mebibytes here, while for the battery it is a percentage.
  return AskActivity(MemoryAvailable, kNoMemoryAnswer);
}

// The reachability follows the network type the bridge reports; a type it cannot give
// counts as no network.
std::int32_t Helper::GetNetType() {
  std::string type;
  try {
    type = SDK::getNetWorkType();
  } catch (const std::exception&) {
    return 0;
  }
  if (type.empty() || SameLetters(type, "none")) {
    return 0;
  }
  // Any other reported type counts as a non-wifi connection: "WIFI" gives 1 and "4G" gives 2.
  return SameLetters(type, "wifi") ? 1 : 2;
}

void Helper::ClearObjMemory() {
  platform::Engine& engine = Runtime::Current().engine();
  engine.UnloadUnusedAssets();
  // Finalizers may release the last references to more objects: collect again after them.
  engine.CollectGarbage();
  engine.CollectGarbage();
}

std::string Helper::GetInstallationUUID() {
  return SDK::UUID();
}
// Unlike GetNetType, this lets an exception from the bridge reach the caller.
std::string Helper::GetNetWorkType() {
  return SDK::getNetWorkType();
}
std::int64_t Helper::GetAvailableInternalMemorySize() {
  return SDK::getAvailableInternalMemorySize();
}
std::int64_t Helper::GetAvailableExternalMemorySize() {
  return SDK::getAvailableExternalMemorySize();
}

}  // namespace qorvale
