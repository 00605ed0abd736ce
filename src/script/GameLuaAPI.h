#pragma once

#include <cstdint>
#include <string>

#include "core/BuildSettings.h"
#include "core/SharedValues.h"
#include "platform/engine/Object.h"
#include "platform/lua/State.h"

namespace qorvale {

namespace platform {
class SceneObject;
class Transform;
}  // namespace platform

// The login values of GameLuaAPI that only scripts write, one set per runtime; those the SDK
// bridge writes (Uid, LoginType, SdkLoginParam) live in core.
struct GameLuaAPIState {
  std::string Fauth;
  std::string LoginUserJson;
};

// The scripts' door to the channel SDK and a few device functions. Every member is
// static; the forwarding calls do nothing but call the SDK bridge.
class GameLuaAPI : public platform::Object {
 public:
  using eChannel = qorvale::eChannel;

  static GameLuaAPIState& State();

  static eChannel Channel() { return core::Channel(); }
  static std::int32_t ChannelID() { return core::ChannelID(); }

  static std::string& Uid() { return core::Shared().Uid; }
  static std::int32_t& LoginType() { return core::Shared().LoginType; }
  static std::string& Fauth() { return State().Fauth; }
  static std::string& SdkLoginParam() { return core::Shared().SdkLoginParam; }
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
