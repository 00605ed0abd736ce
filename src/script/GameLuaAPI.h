#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/Object.h"
#include "platform/lua/State.h"

namespace qorvale {

namespace platform {
class SceneObject;
class Transform;
}  // namespace platform

// The login values of GameLuaAPI, one set per runtime.
struct GameLuaAPIState {
  std::string Uid;
  std::int32_t LoginType = 0;
  std::string Fauth;
  std::string SdkLoginParam;
  std::string LoginUserJson;
};

// The scripts' door to the channel SDK and a few device functions. Every member is
// static; the forwarding calls do nothing but call the SDK bridge.
class GameLuaAPI : public platform::Object {
 public:
  enum class eChannel : std::int32_t {
    eChannel_None = 0,
    eChannel_waiwang = 2,
    eChannel_TapTap = 3,
    eChannel_IOS_TapTap = 4,
    eChannel_Marrowfen_zuzar = 5,
    eChannel_Max = 6,
  };

  static GameLuaAPIState& State();

  // The build's channel is fixed.
  static eChannel Channel() { return eChannel::eChannel_Marrowfen_zuzar; }
  static std::int32_t ChannelID() { return 5; }

  static std::string& Uid() { return State().Uid; }
  static std::int32_t& LoginType() { return State().LoginType; }
  static std::string& Fauth() { return State().Fauth; }
  static std::string& SdkLoginParam() { return State().SdkLoginParam; }
  static std::string& LoginUserJson() { return State().LoginUserJson; }

  static std::string getUUID();
  static void SDKLogin();
  static void SDKLogOut();
  static void SDKLoginOut();
  static void SDKRecordtEvent(const std::string& eventName, const std::string& eventParam,
                              const std::string& eventContent);
  static void SDKLoginWX();
  static void QuitGame();
  static std::string SDKGetPhoneInfo();
  static void SetRoleData(const std::string& roleId, const std::string& roleName,
                          const std::string& roleLevel, const std::string& zoneId,
                          const std::string& zoneName);
  static void submitRoleData(const std::string& keyName, const std::string& zoneId,
                             const std::string& zoneName, const std::string& roleId,
                             const std::string& roleName, std::int64_t roleLevel,
                             std::int64_t roleCTime, std::int32_t balance, std::int32_t vip,
                             const std::string& partyName, std::int64_t roleLevelMTime,
                             std::int32_t eventType);
  static void Recharge(std::int32_t moneyAmount, std::int64_t playerId, const std::string& title,
                       const std::string& orderDesc, const std::string& player_name,
                       const std::string& guildID, const std::string& guildName,
                       const std::string& extraParam, std::int32_t lenovoID, std::int32_t count,
                       const std::string& callbackUrl, const std::string& zoneID,
                       const std::string& zoneName, const std::string& iosID);
  static std::string GetJavaManifestValue(const std::string& name);
  static bool IsIPhoneX() { return false; }
  static bool IsAndroidEmulator();
  static void SendDataToSdk(const std::string& str);
  static void OpenUrl(const std::string& url);
  static void EnterCenter();
  static void SelectImage(const std::string& func);
  static std::string GetDeviceModel();
  static void CopyToClipboard(const std::string& text);
  static void ShowRewardAd(const std::string& param);
  static void ShowSplashAd();
  static void ShowBannerAd();
  static void HideBannerAd();

  // Sets the world position; std::invalid_argument for a missing object.
  static void SetPosition(platform::SceneObject* o, float x, float y, float z);
  static void SetPosition(platform::Transform* t, float x, float y, float z);

  const char* TypeName() const override { return "GameLuaAPI"; }
};

// Makes GameLuaAPI and GameLuaAPI.eChannel visible to scripts.
void RegisterGameLuaApi(lua::State& state);

}  // namespace qorvale
