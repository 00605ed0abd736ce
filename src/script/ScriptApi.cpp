#include "script/ScriptApi.h"

#include "core/GameGlobal.h"
#include "core/LogBinding.h"
#include "net/NetApi.h"
#include "platform/runtime/Runtime.h"
#include "resources/ResourcesApi.h"
#include "script/GameLuaAPI.h"
#include "script/Helper.h"

namespace qorvale {

namespace {

using platform::Camera;
using platform::Component;
using platform::SceneObject;
using platform::Transform;

platform::Engine& CurrentEngine() {
  return Runtime::Current().engine();
}

void RegisterEngineTypes(lua::State& state) {
  state.Class<platform::Object>("Object")
      .Property(
          "name", [](platform::Object& o) { return o.name(); },
          [](platform::Object& o, const std::string& name) { o.set_name(name); })
      .StaticMethod("Destroy", [](platform::Object* o) { CurrentEngine().Destroy(o); })
      .StaticMethod("DestroyImmediate",
                    [](platform::Object* o) { CurrentEngine().DestroyImmediate(o); })
      .StaticMethod("DontDestroyOnLoad",
                    [](SceneObject* o) { CurrentEngine().DontDestroyOnLoad(o); });

  state.Class<SceneObject>("SceneObject")
      .Base<platform::Object>()
      .Constructor([](const std::string& name) { return CurrentEngine().CreateObject(name); })
      .Property("transform", [](SceneObject& o) { return o.transform(); })
      .Property("activeSelf", [](SceneObject& o) { return o.activeSelf(); })
      .Property("activeInHierarchy", [](SceneObject& o) { return o.activeInHierarchy(); })
      .Property(
          "tag", [](SceneObject& o) { return o.tag(); },
          [](SceneObject& o, const std::string& tag) { o.set_tag(tag); })
      .Method("SetActive", [](SceneObject& o, bool active) { o.SetActive(active); })
      .StaticMethod("Find", [](const std::string& name) { return CurrentEngine().Find(name); });

  state.Class<Component>("Component")
      .Base<platform::Object>()
      .Property("gameObject", [](Component& c) { return c.gameObject(); })
      .Property("transform", [](Component& c) { return c.transform(); })
      .Property(
          "enabled", [](Component& c) { return c.enabled(); },
          [](Component& c, bool enabled) { c.set_enabled(enabled); });

  state.Class<Transform>("Transform")
      .Base<Component>()
      .Property(
          "position", [](Transform& t) { return t.position(); },
          [](Transform& t, const platform::Vector3& p) { t.set_position(p); })
      .Property(
          "localPosition", [](Transform& t) { return t.localPosition(); },
          [](Transform& t, const platform::Vector3& p) { t.set_localPosition(p); })
      .Property(
          "rotation", [](Transform& t) { return t.rotation(); },
          [](Transform& t, const platform::Quaternion& q) { t.set_rotation(q); })
      .Property(
          "localRotation", [](Transform& t) { return t.localRotation(); },
          [](Transform& t, const platform::Quaternion& q) { t.set_localRotation(q); })
      .Property(
          "localScale", [](Transform& t) { return t.localScale(); },
          [](Transform& t, const platform::Vector3& s) { t.set_localScale(s); })
      .Property(
          "parent", [](Transform& t) { return t.parent(); },
          [](Transform& t, Transform* parent) { t.SetParent(parent); })
      .Property("childCount", [](Transform& t) { return t.childCount(); })
      .Method("GetChild", [](Transform& t, int index) { return t.GetChild(index); })
      .Method("Find", [](Transform& t, const std::string& path) { return t.Find(path); })
      .Method(
          "SetParent", [](Transform& t, Transform* parent) { t.SetParent(parent); },
          [](Transform& t, Transform* parent, bool stays) { t.SetParent(parent, stays); });

  state.Class<Camera>("Camera").Base<Component>().StaticProperty(
      "main", [] { return CurrentEngine().mainCamera(); });

  struct TimeTag {};
  state.Class<TimeTag>("Time")
      .StaticProperty("time", [] { return CurrentEngine().time().time(); })
      .StaticProperty("unscaledTime", [] { return CurrentEngine().time().unscaledTime(); })
      .StaticProperty("deltaTime", [] { return CurrentEngine().time().deltaTime(); })
      .StaticProperty("unscaledDeltaTime",
                      [] { return CurrentEngine().time().unscaledDeltaTime(); })
      .StaticProperty("realtimeSinceStartup",
                      [] { return CurrentEngine().time().realtimeSinceStartup(); })
      .StaticProperty("frameCount", [] { return CurrentEngine().time().frameCount(); })
      .StaticProperty(
          "timeScale", [] { return CurrentEngine().time().timeScale(); },
          [](double scale) { CurrentEngine().time().set_timeScale(scale); });

  struct ScreenTag {};
  state.Class<ScreenTag>("Screen")
      .StaticProperty("width", [] { return CurrentEngine().screen().width(); })
      .StaticProperty("height", [] { return CurrentEngine().screen().height(); })
      .StaticProperty(
          "sleepTimeout", [] { return CurrentEngine().screen().sleepTimeout(); },
          [](int timeout) { CurrentEngine().screen().set_sleepTimeout(timeout); })
      .StaticMethod("SetResolution",
                    [](int w, int h) { CurrentEngine().screen().SetResolution(w, h); });

  state.Enum<platform::KeyCode>("KeyCode")
      .Value("None", platform::KeyCode::None)
      .Value("Return", platform::KeyCode::Return)
      .Value("Escape", platform::KeyCode::Escape)
      .Value("Space", platform::KeyCode::Space);

  struct InputTag {};
  state.Class<InputTag>("Input")
      .StaticMethod("GetKeyDown",
                    [](platform::KeyCode key) { return CurrentEngine().input().GetKeyDown(key); })
      .StaticMethod("GetKeyUp",
                    [](platform::KeyCode key) { return CurrentEngine().input().GetKeyUp(key); })
      .StaticMethod("GetKey",
                    [](platform::KeyCode key) { return CurrentEngine().input().GetKey(key); });

  struct ApplicationTag {};
  state.Class<ApplicationTag>("Application")
      .StaticMethod("Quit", [] { CurrentEngine().Quit(); })
      .StaticProperty(
          "targetFrameRate", [] { return CurrentEngine().time().targetFrameRate(); },
          [](int rate) { CurrentEngine().time().set_targetFrameRate(rate); })
      .StaticProperty("persistentDataPath",
                      [] { return Runtime::Current().config().persistentDataPath.string(); })
      .StaticProperty("streamingAssetsPath",
                      [] { return Runtime::Current().config().builtinPath.string(); });

  struct SettingsTag {};
  auto settings = []() -> platform::StoredSettings& { return Runtime::Current().settings(); };
  state.Class<SettingsTag>("StoredSettings")
      .StaticMethod(
          "GetInt", [=](const std::string& k) { return settings().GetInt(k); },
          [=](const std::string& k, int d) { return settings().GetInt(k, d); })
      .StaticMethod(
          "GetFloat", [=](const std::string& k) { return settings().GetFloat(k); },
          [=](const std::string& k, float d) { return settings().GetFloat(k, d); })
      .StaticMethod(
          "GetString", [=](const std::string& k) { return settings().GetString(k); },
          [=](const std::string& k, const std::string& d) { return settings().GetString(k, d); })
      .StaticMethod("SetInt", [=](const std::string& k, int v) { settings().SetInt(k, v); })
      .StaticMethod("SetFloat", [=](const std::string& k, float v) { settings().SetFloat(k, v); })
      .StaticMethod("SetString",
                    [=](const std::string& k, const std::string& v) { settings().SetString(k, v); })
      .StaticMethod("HasKey", [=](const std::string& k) { return settings().HasKey(k); })
      .StaticMethod("DeleteKey", [=](const std::string& k) { settings().DeleteKey(k); })
      .StaticMethod("DeleteAll", [=] { settings().DeleteAll(); });
}

void RegisterGameGlobal(lua::State& state) {
  state.Class<GameGlobal>("GameGlobal")
      .Constant("versionFileName", GameGlobal::versionFileName)
      .Constant("packName", GameGlobal::packName)
      .Constant("abFilePath", GameGlobal::abFilePath)
      .StaticProperty(
          "url_report", [] { return GameGlobal::url_report(); },
          [](const std::string& url) { GameGlobal::set_url_report(url); })
      .StaticProperty(
          "needMix", [] { return GameGlobal::needMix(); },
          [](bool needMix) { GameGlobal::set_needMix(needMix); })
      .StaticProperty("abFileKey", [] { return GameGlobal::abFileKey(); })
      .StaticProperty("url_ver_", [] { return GameGlobal::url_ver_(); })
      .StaticProperty("url_ver2_", [] { return GameGlobal::url_ver2_(); })
      .StaticProperty("url_ver3_", [] { return GameGlobal::url_ver3_(); })
      .StaticProperty("url_zone_", [] { return GameGlobal::url_zone_(); })
      .StaticProperty("url_zone2_", [] { return GameGlobal::url_zone2_(); })
      .StaticProperty("url_zone3_", [] { return GameGlobal::url_zone3_(); });
}

// A static field of Helper that scripts read and write, through its accessor.
template <auto Field>
void AddField(lua::ClassBuilder<Helper>& helper, std::string_view name) {
  using Value = std::remove_cvref_t<decltype(Field())>;
  helper.StaticProperty(
      name, [] { return Field(); }, [](const Value& value) { Field() = value; });
}

void RegisterHelper(lua::State& state) {
  auto helper = state.Class<Helper>("Helper");
  AddField<&Helper::isEditor>(helper, "isEditor");
  AddField<&Helper::mainLogicObj>(helper, "mainLogicObj");
  AddField<&Helper::tTerrainGeometry_>(helper, "tTerrainGeometry_");
  AddField<&Helper::tIsPoorDevice_>(helper, "tIsPoorDevice_");
  AddField<&Helper::tMemoryAvailable_>(helper, "tMemoryAvailable_");
  AddField<&Helper::tIMEI_>(helper, "tIMEI_");
  AddField<&Helper::nGameNeedSpace>(helper, "nGameNeedSpace");
  AddField<&Helper::nGameNeedRam>(helper, "nGameNeedRam");
  AddField<&Helper::testFlag>(helper, "testFlag");
  AddField<&Helper::ZoneChannel>(helper, "ZoneChannel");
  AddField<&Helper::mainCam>(helper, "mainCam");
  AddField<&Helper::tZoneID_>(helper, "tZoneID_");
  AddField<&Helper::tPackageSerialNumber>(helper, "tPackageSerialNumber");
  AddField<&Helper::fModelPoolInvalidTime>(helper, "fModelPoolInvalidTime");
  helper.StaticMethod("Log", [](const AnyText& m) { Helper::Log(m.text); })
      .StaticMethod("LogWarning", [](const AnyText& m) { Helper::LogWarning(m.text); })
      .StaticMethod("LogError", [](const AnyText& m) { Helper::LogError(m.text); })
      .StaticMethod("OpenTestLog", [] { Helper::OpenTestLog(); })
      .StaticMethod("GetChild",
                    [](Transform* t, const std::string& name) { return Helper::GetChild(t, name); })
      .StaticMethod(
          "GetChildByName",
          [](SceneObject* go, const std::string& name) { return Helper::GetChildByName(go, name); })
      .StaticMethod("GetTransChildByName", [](Transform* t, const std::string& name) {
        return Helper::GetTransChildByName(t, name);
      });
  AddFormat<&Helper::LogFormat>(helper, "LogFormat");
  AddFormat<&Helper::LogWarningFormat>(helper, "LogWarningFormat");
  AddFormat<&Helper::LogErrorFormat>(helper, "LogErrorFormat");
  RegisterResourceHelperMembers(helper);
}

}  // namespace

void RegisterScriptApi(lua::State& state) {
  RegisterEngineTypes(state);
  RegisterGameGlobal(state);
  RegisterHelper(state);
  RegisterGameLuaApi(state);
  RegisterNetApi(state);
  RegisterResourcesApi(state);
}

}  // namespace qorvale
