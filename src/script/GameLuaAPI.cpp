/*
 * Connects Lua scripts to the channel SDK, a device model query and the positioning of scene
 * objects. RegisterGameLuaApi is the entry point: it binds script names to static functions, and a
 * script call then passes through one of the thin functions here to the SDK bridge with its
 * arguments unchanged. Login values take another path, being read and written through accessors
 * that return references to shared state. SetPosition is the part that checks its input, throwing
 * for a null pointer before anything is moved.
 */
#include "script/GameLuaAPI.h"

#include <memory>
#include <stdexcept>

#include "platform/engine/SceneObject.h"
#include "platform/engine/SystemInfo.h"
#include "platform/engine/Transform.h"
#include "platform/runtime/Runtime.h"
#include "sdk/SDK.h"

namespace qorvale {

// Looks the state up through the current runtime on every call, so a reference kept from one
// runtime does not follow a change to another.
GameLuaAPIState& GameLuaAPI::State() {
  return Runtime::Current().State<GameLuaAPIState>();
}

std::string GameLuaAPI::getUUID() {
  return SDK::UUID();
}
void GameLuaAPI::SDKLogin() {
  SDK::login();
}
void GameLuaAPI::SDKLogOut() {
  SDK::logout();
}
// Ends in SDK::exit, while SDKLogOut ends in SDK::logout, so the two similar script names are not
// interchangeable.
void GameLuaAPI::SDKLoginOut() {
  SDK::exit();
}
void GameLuaAPI::SDKRecordtEvent(const std::string& eventName, const std::string& eventParam,
                                 const std::string& eventContent) {
  SDK::RecordEvent(eventName, eventParam, eventContent);
}
void GameLuaAPI::SDKLoginWX() {
  SDK::loginWx();
}
void GameLuaAPI::QuitGame() {
  SDK::QuitGame();
}
std::string GameLuaAPI::SDKGetPhoneInfo() {
  return SDK::getPhoneInfo();
}
void GameLuaAPI::SetRoleData(const std::string& roleId, const std::string& roleName,
                             const std::string& roleLevel, const std::string& zoneId,
                             const std::string& zoneName) {
  SDK::setRoleData(roleId, roleName, roleLevel, zoneId, zoneName);
}
void GameLuaAPI::submitRoleData(const std::string& keyName, const std::string& zoneId,
                                const std::string& zoneName, const std::string& roleId,
                                const std::string& roleName, std::int64_t roleLevel,
                                std::int64_t roleCTime, std::int32_t balance, std::int32_t vip,
                                const std::string& partyName, std::int64_t roleLevelMTime,
                                std::int32_t eventType) {
  // Zone values come before role values here, the reverse of SetRoleData, and neighbouring strings
  // share one type, so a swapped pair would still compile.
  SDK::submitRoleData(keyName, zoneId, zoneName, roleId, roleName, roleLevel, roleCTime, balance,
                      vip, partyName, roleLevelMTime, eventType);
}
void GameLuaAPI::Recharge(std::int32_t moneyAmount, std::int64_t playerId, const std::string& title,
                          const std::string& orderDesc, const std::string& player_name,
                          const std::string& guildID, const std::string& guildName,
                          const std::string& extraParam, std::int32_t lenovoID, std::int32_t count,
                          const std::string& callbackUrl, const std::string& zoneID,
                          const std::string& zoneName, const std::string& iosID) {
  SDK::recharge(moneyAmount, playerId, title, orderDesc, player_name, guildID, guildName,
                extraParam, lenovoID, count, callbackUrl, zoneID, zoneName, iosID);
}
std::string GameLuaAPI::GetJavaManifestValue(const std::string& name) {
  return SDK::GetJavaManifestValue(name);
}
bool GameLuaAPI::IsAndroidEmulator() {
  return SDK::isEmulator();
}
void GameLuaAPI::SendDataToSdk(const std::string& str) {
  SDK::SendDataToSdk(str);
}
void GameLuaAPI::OpenUrl(const std::string& url) {
  SDK::OpenUrl(url);
}
void GameLuaAPI::EnterCenter() {
  SDK::I4EnterCenter();
}
void GameLuaAPI::SelectImage(const std::string& func) {
  SDK::SelectImage(func);
}
std::string GameLuaAPI::GetDeviceModel() {
  return platform::SystemInfo::deviceModel();
}
void GameLuaAPI::CopyToClipboard(const std::string& text) {
  SDK::CopyToClipboard(text);
}
void GameLuaAPI::ShowRewardAd(const std::string& param) {
  SDK::ShowRewardAdvertisement(param);
}
void GameLuaAPI::ShowSplashAd() {
  SDK::ShowSplashAdvertisement();
}
void GameLuaAPI::ShowBannerAd() {
  SDK::ShowBannerAdvertisement();
}
void GameLuaAPI::HideBannerAd() {
  SDK::HideBannerAdvertisement();
}

void GameLuaAPI::SetPosition(platform::SceneObject* o, float x, float y, float z) {
  if (o == nullptr) {
    throw std::invalid_argument("the scene object is nil");
  }
  // The Transform overload makes its own null check, so a null transform from the object is
  // reported the same way instead of being dereferenced.
  SetPosition(o->transform(), x, y, z);
}

void GameLuaAPI::SetPosition(platform::Transform* t, float x, float y, float z) {
  if (t == nullptr) {
    throw std::invalid_argument("the transform is nil");
  }
  t->set_position({x, y, z});
}

namespace {

// A login value that scripts read and write, through its accessor.
template <auto Field>
void AddLoginValue(lua::ClassBuilder<GameLuaAPI>& api, std::string_view name) {
  using Value = std::remove_cvref_t<decltype(Field())>;
  // Field is a template argument, so the lambdas capture nothing and call the accessor on each
  // access, reaching the value as it stands then rather than one fixed at registration. The
  // getter's deduced return type drops the reference and hands back a copy, while the setter
  // assigns through the reference. For Uid, which returns std::string&, Value is std::string; for
  // LoginType it is std::int32_t.
  api.StaticProperty(
      name, [] { return Field(); }, [](const Value& value) { Field() = value; });
}

}  // namespace

void RegisterGameLuaApi(lua::State& state) {
  using platform::SceneObject;
  using platform::Transform;

  auto api = state.Class<GameLuaAPI>("GameLuaAPI");
  // Channel and ChannelID are given a getter and no setter, unlike the login values below. A
  // constructed GameLuaAPI adds no data fields of its own, since its state is reached through
  // static accessors.
  api.Base<platform::Object>()
      .Constructor([] { return std::make_shared<GameLuaAPI>(); })
      .StaticProperty("Channel", &GameLuaAPI::Channel)
      .StaticProperty("ChannelID", &GameLuaAPI::ChannelID);
  // The accessor passed as the template argument must return an assignable reference; Channel and
  // ChannelID return by value and would not compile here.
  AddLoginValue<&GameLuaAPI::Uid>(api, "Uid");
  AddLoginValue<&GameLuaAPI::LoginType>(api, "LoginType");
  AddLoginValue<&GameLuaAPI::Fauth>(api, "Fauth");
  AddLoginValue<&GameLuaAPI::SdkLoginParam>(api, "SdkLoginParam");
  AddLoginValue<&GameLuaAPI::LoginUserJson>(api, "LoginUserJson");
  // Scripts find functions by these strings, so spellings such as SDKRecordtEvent have to match
  // what scripts call. SetPosition is overloaded, so its bare address would be ambiguous; each of
  // the two lambdas fixes one signature, leaving the argument's type to pick between SceneObject
  // and Transform.
  api.StaticMethod("getUUID", &GameLuaAPI::getUUID)
      .StaticMethod("SDKLogin", &GameLuaAPI::SDKLogin)
      .StaticMethod("SDKLogOut", &GameLuaAPI::SDKLogOut)
      .StaticMethod("SDKLoginOut", &GameLuaAPI::SDKLoginOut)
      .StaticMethod("SDKRecordtEvent", &GameLuaAPI::SDKRecordtEvent)
      .StaticMethod("SDKLoginWX", &GameLuaAPI::SDKLoginWX)
      .StaticMethod("QuitGame", &GameLuaAPI::QuitGame)
      .StaticMethod("SDKGetPhoneInfo", &GameLuaAPI::SDKGetPhoneInfo)
      .StaticMethod("SetRoleData", &GameLuaAPI::SetRoleData)
      .StaticMethod("submitRoleData", &GameLuaAPI::submitRoleData)
      .StaticMethod("Recharge", &GameLuaAPI::Recharge)
      .StaticMethod("GetJavaManifestValue", &GameLuaAPI::GetJavaManifestValue)
      .StaticMethod("IsIPhoneX", &GameLuaAPI::IsIPhoneX)
      .StaticMethod("IsAndroidEmulator", &GameLuaAPI::IsAndroidEmulator)
      .StaticMethod("SendDataToSdk", &GameLuaAPI::SendDataToSdk)
      .StaticMethod("OpenUrl", &GameLuaAPI::OpenUrl)
      .StaticMethod("EnterCenter", &GameLuaAPI::EnterCenter)
      .StaticMethod("SelectImage", &GameLuaAPI::SelectImage)
      .StaticMethod("GetDeviceModel", &GameLuaAPI::GetDeviceModel)
      .StaticMethod("CopyToClipboard", &GameLuaAPI::CopyToClipboard)
      .StaticMethod("ShowRewardAd", &GameLuaAPI::ShowRewardAd)
      .StaticMethod("ShowSplashAd", &GameLuaAPI::ShowSplashAd)
      .StaticMethod("ShowBannerAd", &GameLuaAPI::ShowBannerAd)
      .StaticMethod("HideBannerAd", &GameLuaAPI::HideBannerAd)
      .StaticMethod(
          "SetPosition",
          [](SceneObject* o, float x, float y, float z) { GameLuaAPI::SetPosition(o, x, y, z); },
          [](Transform* t, float x, float y, float z) { GameLuaAPI::SetPosition(t, x, y, z); });

  // The enumerators are listed by hand, so one added to eChannel stays invisible to scripts until
  // it gets a line here.
  state.Enum<GameLuaAPI::eChannel>("GameLuaAPI.eChannel")
      .Value("eChannel_None", GameLuaAPI::eChannel::eChannel_None)
      .Value("eChannel_waiwang", GameLuaAPI::eChannel::eChannel_waiwang)
      .Value("eChannel_TapTap", GameLuaAPI::eChannel::eChannel_TapTap)
      .Value("eChannel_IOS_TapTap", GameLuaAPI::eChannel::eChannel_IOS_TapTap)
      .Value("eChannel_Marrowfen_zuzar", GameLuaAPI::eChannel::eChannel_Marrowfen_zuzar)
      .Value("eChannel_Max", GameLuaAPI::eChannel::eChannel_Max);
}

}  // namespace qorvale
