/*
 * Forwards the game's SDK requests to Java methods on the current Android activity. A typical
 * operation first asks whether the build has a channel, returns a fixed default if not, and
 * otherwise goes through CallActivity, which fetches the activity anew and invokes the method by
 * name. Logging out and exiting also clear the shared Uid before that test. The installation
 * identifier, the MD5 helper and the application quit work without Java; the identifier is cached
 * in the per-runtime SdkState and backed by the stored settings.
 */
#include "sdk/SDK.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>
#include <utility>

#include "core/BuildSettings.h"
#include "core/SharedValues.h"
#include "platform/android/JavaObject.h"
#include "platform/runtime/Runtime.h"

namespace qorvale {

namespace {

using platform::android::JavaException;
using platform::android::JavaObjectRef;

// What the memory queries answer without a channel.
constexpr std::int64_t kUnknownMemorySize = 2147483647;

// Tested before the activity is fetched, so a build without a channel gets the default result
// instead of an exception for a missing activity.
bool NoChannel() {
  return core::Channel() == eChannel::eChannel_None;
}

// The activity is asked for on every call: the player replaces it when it restarts.
JavaObjectRef Activity(const std::string& method) {
  JavaObjectRef activity = Runtime::Current().androidPlayer().currentActivity();
  if (!activity) {
    throw JavaException(method + ": there is no current activity");
  }
  return activity;
}

template <class R = void, class... A>
R CallActivity(const std::string& method, A&&... args) {
  // R is the Java method's result type, void unless the caller names one. The method string serves
  // both the error text of Activity and the call itself.
  return Activity(method)->Call<R>(method, std::forward<A>(args)...);
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    // High four bits first, then the low four: byte 0x4f becomes "4f", and 0x0a becomes "0a" with
    // its leading zero kept.
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return text;
}

// A random (version 4) identifier from the system's cryptographic random source.
std::string NewInstallationId() {
  std::array<unsigned char, 16> bytes{};
  // RAND_bytes reports success with 1; any other result throws, so the unfilled buffer never
  // becomes an identifier.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random bytes for the installation identifier");
  }
  // The high half of byte 6 becomes the version digit 4: 0xab turns into 0x4b. The thirteenth of
  // the 32 digits is therefore 4.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  // The top two bits of byte 8 become binary 10, the variant: 0xc5 turns into 0x85, so the
  // seventeenth digit is 8, 9, a or b.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  return Hex(bytes.data(), bytes.size());
}

}  // namespace

SdkState& SDK::State() {
  return Runtime::Current().State<SdkState>();
}

void SDK::login() {
  if (NoChannel()) {
    return;
  }
  CallActivity("sdkDoLogin");
}

void SDK::loginWx() {
  if (NoChannel()) {
    return;
  }
  CallActivity("sdkDoLoginWX");
}

void SDK::loginGoogle() {
  if (NoChannel()) {
    return;
  }
  CallActivity("sdkLoginGoogle");
}

void SDK::loginFB() {
  if (NoChannel()) {
    return;
  }
  CallActivity("sdkLoginFB");
}

void SDK::loginVisitor() {
  if (NoChannel()) {
    return;
  }
  CallActivity("sdkLoginVisitor");
}

void SDK::logout() {
  // Cleared before the channel test, so the user is forgotten even when no Java call follows or
  // the call throws.
  core::Shared().Uid.clear();
  if (NoChannel()) {
    return;
  }
  CallActivity("SdkLoginOut");
}

void SDK::exit() {
  core::Shared().Uid.clear();
  if (NoChannel()) {
    return;
  }
  CallActivity("exitSDK");
}

void SDK::RecordEvent(const std::string& eventName, const std::string& eventParam,
                      const std::string& eventContent) {
  if (NoChannel()) {
    return;
  }
  CallActivity("RecordEvent", eventName, eventParam, eventContent);
}

void SDK::submitRoleData(const std::string& /*keyName*/, const std::string& zoneId,
                         const std::string& zoneName, const std::string& roleId,
                         const std::string& roleName, std::int64_t roleLevel,
                         std::int64_t roleCTime, std::int32_t balance, std::int32_t vip,
                         const std::string& partyName, std::int64_t roleLevelMTime,
                         std::int32_t eventType) {
  if (NoChannel()) {
    return;
  }
  CallActivity("submitRoleData", zoneId, zoneName, roleId, roleName, roleLevel, roleCTime, balance,
               vip, partyName, roleLevelMTime, eventType);
}

bool SDK::recharge(std::int32_t moneyAmount, std::int64_t playerId, const std::string& title,
                   const std::string& orderDesc, const std::string& playerName,
                   const std::string& guildID, const std::string& guildName,
                   const std::string& extraParam, std::int32_t lenovoID, std::int32_t count,
                   const std::string& callbackUrl, const std::string& zoneID,
                   const std::string& zoneName, const std::string& /*iosID*/) {
  if (NoChannel()) {
    // Without a channel the answer is true although nothing was sent, so true does not prove that
    // Java was asked.
    return true;
  }
  return CallActivity<bool>("recharge", moneyAmount, playerId, title, orderDesc, playerName,
                            guildID, guildName, extraParam, lenovoID, count, callbackUrl, zoneID,
                            zoneName);
}

void SDK::ShowRewardAdvertisement(const std::string& param) {
  if (NoChannel()) {
    return;
  }
  // The string is the name looked up on the Java side, so it has to match there letter for letter,
  // not this function's name.
  CallActivity("showRewordAd", param);
}

void SDK::ShowSplashAdvertisement() {
  if (NoChannel()) {
    return;
  }
  CallActivity("showSplashAd");
}

void SDK::ShowBannerAdvertisement() {
  if (NoChannel()) {
    return;
  }
  CallActivity("showBannerAd");
}

void SDK::HideBannerAdvertisement() {
  if (NoChannel()) {
    return;
  }
  CallActivity("hideBannerAd");
}

void SDK::QuitGame() {
  if (NoChannel()) {
    return;
  }
  CallActivity("QuitGame");
}

void SDK::OpenUrl(const std::string& url) {
  if (NoChannel()) {
    return;
  }
  CallActivity("OpenUrl", url);
}

void SDK::SelectImage(const std::string& mParam) {
  if (NoChannel()) {
    return;
  }
  CallActivity("SelectImage", mParam);
}

void SDK::SendDataToSdk(const std::string& data) {
  if (NoChannel()) {
    return;
  }
  CallActivity("GetDataFromLua", data);
}

std::string SDK::getPhoneInfo() {
  if (NoChannel()) {
    return {};
  }
  return CallActivity<std::string>("getPhoneInfo");
}

std::string SDK::getNetWorkType() {
  if (NoChannel()) {
    return "WIFI";
  }
  return CallActivity<std::string>("getNetwork");
}

bool SDK::isEmulator() {
  if (NoChannel()) {
    return false;
  }
  return CallActivity<bool>("isEmulator");
}

std::int64_t SDK::getAvailableInternalMemorySize() {
  if (NoChannel()) {
    // Reports 2147483647, the largest signed 32-bit value, so a check for less space than that
    // passes when nothing can be asked.
    return kUnknownMemorySize;
  }
  return CallActivity<std::int64_t>("getAvailableInternalMemorySize");
}

std::int64_t SDK::getAvailableExternalMemorySize() {
  if (NoChannel()) {
    return kUnknownMemorySize;
  }
  return CallActivity<std::int64_t>("getAvailableExternalMemorySize");
}

std::int64_t SDK::getTotalInternalMemorySize() {
  if (NoChannel()) {
    return kUnknownMemorySize;
  }
  return CallActivity<std::int64_t>("getTotalInternalMemorySize");
}

std::int64_t SDK::getTotalExternalMemorySize() {
  if (NoChannel()) {
    return kUnknownMemorySize;
  }
  return CallActivity<std::int64_t>("getTotalExternalMemorySize");
}

void SDK::CopyToClipboard(const std::string& text) {
  // Fetched directly instead of through Activity, which would throw; without an activity the copy
  // is just dropped.
  JavaObjectRef activity = Runtime::Current().androidPlayer().currentActivity();
  if (!activity) {
    return;
  }
  Runtime::Current()
      .androidPlayer()
      .NewObject("com.game.ClipboardHelper")
      ->Call("copyTextToClipboard", std::move(activity), text);
}

void SDK::setRoleData(const std::string& /*roleId*/, const std::string& /*roleName*/,
                      const std::string& /*roleLevel*/, const std::string& /*zoneId*/,
                      const std::string& /*zoneName*/) {}

void SDK::charge(const std::string& /*itemName*/, std::int32_t /*unitPrice*/,
                 std::int32_t /*count*/, const std::string& /*callBackInfo*/,
                 const std::string& /*callBackUrl*/) {}

void SDK::I4EnterCenter() {}

std::string SDK::GetJavaManifestValue(const std::string& /*name*/) {
  return {};
}

std::string SDK::UUID() {
  SdkState& state = State();
  // The identifier is sought in three steps: the runtime's cache, the stored setting, then a new
  // random value. An empty string means absent in both places.
  if (!state.uuid_.empty()) {
    return state.uuid_;
  }
  platform::StoredSettings& settings = Runtime::Current().settings();
  std::string id = settings.GetString("UUID");
  if (id.empty()) {
    id = NewInstallationId();
    // Stored before it is cached: if storing throws, the cache stays empty and the next call tries
    // again rather than handing out an identifier that was not kept.
    settings.SetString("UUID", id);  // written through at once
  }
  state.uuid_ = id;
  return id;
}

std::string SDK::GetMD5WithString(const std::string& input) {
  // EVP_MAX_MD_SIZE has room for the largest digest; for MD5 the call sets size to 16, which gives
  // 32 digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 is not available");
  }
  return Hex(digest, size);
}

void SDK::QuitApplication() {
  // Stops the engine itself and needs no channel, unlike QuitGame, which calls the Java side.
  Runtime::Current().engine().Quit();
}

}  // namespace qorvale
