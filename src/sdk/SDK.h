#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/engine/Component.h"
#include "platform/tasks/Task.h"
#include "platform/web/WebRequest.h"

namespace qorvale {

namespace platform {
class ObjectMessages;
}  // namespace platform

class StepReporter;

// The static fields of SDK, one set per runtime.
struct SdkState {
  bool escapeUp = false;
  std::string uuid_;
  std::string SdkUserID;
};

// The bridge to the channel SDK on the Java side. The outgoing operations are static
// and call Java methods by name on the current activity; every one except
// CopyToClipboard is skipped, with its default result, when the build has no channel.
// Failures of the Java side (JavaException) are not caught: they reach the caller.
class SDK : public platform::Component {
 public:
  static SdkState& State();

  // While true the boot controller ignores the escape key.
  static bool& escapeUp() { return State().escapeUp; }
  static std::string& SdkUserID() { return State().SdkUserID; }

  static void login();
  static void loginWx();
  static void loginGoogle();
  static void loginFB();
  static void loginVisitor();
  // Both clear GameLuaAPI::Uid first, with or without a channel.
  static void logout();
  static void exit();
  static void RecordEvent(const std::string& eventName, const std::string& eventParam,
                          const std::string& eventContent);
  // keyName is not passed on.
  static void submitRoleData(const std::string& keyName, const std::string& zoneId,
                             const std::string& zoneName, const std::string& roleId,
                             const std::string& roleName, std::int64_t roleLevel,
                             std::int64_t roleCTime, std::int32_t balance, std::int32_t vip,
                             const std::string& partyName, std::int64_t roleLevelMTime,
                             std::int32_t eventType);
  // iosID is not passed on.
  static bool recharge(std::int32_t moneyAmount, std::int64_t playerId, const std::string& title,
                       const std::string& orderDesc, const std::string& playerName,
                       const std::string& guildID, const std::string& guildName,
                       const std::string& extraParam, std::int32_t lenovoID, std::int32_t count,
                       const std::string& callbackUrl, const std::string& zoneID,
                       const std::string& zoneName, const std::string& iosID);
  static void ShowRewardAdvertisement(const std::string& param);
  static void ShowSplashAdvertisement();
  static void ShowBannerAdvertisement();
  static void HideBannerAdvertisement();
  static void QuitGame();
  static void OpenUrl(const std::string& url);
  // mParam names the script function that receives the picked image.
  static void SelectImage(const std::string& mParam);
  static void SendDataToSdk(const std::string& data);
  static std::string getPhoneInfo();
  static std::string getNetWorkType();
  static bool isEmulator();
  static std::int64_t getAvailableInternalMemorySize();
  static std::int64_t getAvailableExternalMemorySize();
  static std::int64_t getTotalInternalMemorySize();
  static std::int64_t getTotalExternalMemorySize();
  // Goes to the Java side whatever the channel; skipped without a current activity.
  static void CopyToClipboard(const std::string& text);

  // The operations of other channels, which do not reach the Java side here.
  static void setRoleData(const std::string& roleId, const std::string& roleName,
                          const std::string& roleLevel, const std::string& zoneId,
                          const std::string& zoneName);
  static void charge(const std::string& itemName, std::int32_t unitPrice, std::int32_t count,
                     const std::string& callBackInfo, const std::string& callBackUrl);
  static void I4EnterCenter();
  static std::string GetJavaManifestValue(const std::string& name);

  // The installation identifier: 32 lowercase hexadecimal digits, made once from a
  // random source and kept in the stored setting "UUID".
  static std::string UUID();
  // The MD5 digest of the UTF-8 bytes of `input` in lowercase hexadecimal.
  static std::string GetMD5WithString(const std::string& input);

  // Ends the application: the engine stops after the current frame.
  static void QuitApplication();

  // The incoming callbacks: the Java side calls them by name with one string, through the
  // engine's messages to named objects. Each logs what it received with credentials masked;
  // scripts get the text as it came. A malformed message ends its callback with an error on
  // the console; what was done before the failing read stays.
  void OnSdkCallback(const std::string& jsonstr);
  void OnAdSdkCallback(const std::string& str);
  void ImageHandle(const std::string& info);
  void GetSdkStringToken(const std::string& str);
  void GetSdkTwoStr(const std::string& str);
  void RunLuaFunction(const std::string& message);
  void SetLoginType(const std::string& type);
  void SetSdkParam(const std::string& param);
  void ScreenShot(const std::string& name);
  void OnIOSInit(const std::string& message);
  void OnIOSLogin(const std::string& uid);

  // Makes the callbacks above reachable by message.
  static void RegisterCallbacks(platform::ObjectMessages& messages);

  // The channel operator's token check: a GET of the primary or, for a token with the
  // secondary pool's prefix, the secondary endpoint ([sdk] settings); the answer is not read.
  void startCheckToken(std::int32_t appid, const std::string& umid, const std::string& token,
                       const std::string& sig);
  // The login verification: posts `fields` as a form to `url`; on success records the user
  // (SdkUserID), reports step 5 and calls LoginModule.LoginOK (LoginModule.Logout first when
  // the answer is "0" after an earlier verification).
  void StartSendPost(std::string url, platform::WebHeaders fields);

  // The bridge on Helper.mainLogicObj; null when there is none.
  static SDK* Find();

  const char* TypeName() const override { return "SDK"; }

 protected:
  void Awake() override;

 private:
  platform::Task<> SendGet(std::string url);
  platform::Task<> SendPost(std::string _url, platform::WebHeaders _wForm);
  void ReportStep(std::int32_t step, const std::string& desc);
  static void CallScript(const std::string& name,
                         const std::optional<std::string>& argument = std::nullopt);
};

}  // namespace qorvale
