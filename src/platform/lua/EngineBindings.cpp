/*
 * Makes the engine's objects and services available to Lua by registering classes, enums and the
 * lambdas behind their members. Registration reads no engine state; the lambdas forward to the
 * engine, the settings or the configuration each time a script uses a member, so scripts see
 * current values. They hold raw pointers copied from the services given to Register, which is why
 * those services must stay alive as long as the script state. Register runs the groups in a fixed
 * order, scene types first.
 */
#include "platform/lua/EngineBindings.h"

#include <string>

#include "platform/engine/Transform.h"

namespace qorvale::platform::engine {

namespace {

// Base classes are registered before the classes that name them in Base: Object, then SceneObject
// and Component, then Transform and Camera under Component. Keep that order when adding a type. A
// property given one lambda has a getter only.
void RegisterSceneTypes(lua::State& state, Engine* engine) {
  // The static methods take pointers, which the script type description treats as nilable, so nil
  // can reach the engine as a null pointer. The name accessors take a reference, which is never
  // nil.
  state.Class<Object>("Object")
      .Property(
          "name", [](Object& o) { return o.name(); },
          [](Object& o, const std::string& name) { o.set_name(name); })
      .StaticMethod("Destroy", [engine](Object* o) { engine->Destroy(o); })
      .StaticMethod("DestroyImmediate", [engine](Object* o) { engine->DestroyImmediate(o); })
      .StaticMethod("DontDestroyOnLoad",
                    [engine](SceneObject* o) { engine->DontDestroyOnLoad(o); });

  // Construction goes through engine->CreateObject, so the engine makes the object rather than the
  // binding. activeSelf and activeInHierarchy have no setter; a script changes them through
  // SetActive.
  state.Class<SceneObject>("SceneObject")
      .Base<Object>()
      .Constructor([engine](const std::string& name) { return engine->CreateObject(name); })
      .Property("transform", [](SceneObject& o) { return o.transform(); })
      .Property("activeSelf", [](SceneObject& o) { return o.activeSelf(); })
      .Property("activeInHierarchy", [](SceneObject& o) { return o.activeInHierarchy(); })
      .Property(
          "tag", [](SceneObject& o) { return o.tag(); },
          [](SceneObject& o, const std::string& tag) { o.set_tag(tag); })
      .Method("SetActive", [](SceneObject& o, bool active) { o.SetActive(active); })
      .StaticMethod("Find", [engine](const std::string& name) { return engine->Find(name); });

  // No constructor is registered, so a script cannot create a bare Component by calling the class;
  // it gets one from another member, such as the transform of a SceneObject.
  state.Class<Component>("Component")
      .Base<Object>()
      .Property("gameObject", [](Component& c) { return c.gameObject(); })
      .Property("transform", [](Component& c) { return c.transform(); })
      .Property(
          "enabled", [](Component& c) { return c.enabled(); },
          [](Component& c, bool enabled) { c.set_enabled(enabled); });

  // The getters return vectors and rotations by value, so changing a field of a returned position
  // does not move the object; the script has to assign the whole value back. Assigning parent and
  // calling SetParent with one argument make the same C++ call, leaving the second parameter to
  // its default, while the two-argument form passes the script's choice on.
  state.Class<Transform>("Transform")
      .Base<Component>()
      .Property(
          "position", [](Transform& t) { return t.position(); },
          [](Transform& t, const Vector3& p) { t.set_position(p); })
      .Property(
          "localPosition", [](Transform& t) { return t.localPosition(); },
          [](Transform& t, const Vector3& p) { t.set_localPosition(p); })
      .Property(
          "rotation", [](Transform& t) { return t.rotation(); },
          [](Transform& t, const Quaternion& q) { t.set_rotation(q); })
      .Property(
          "localRotation", [](Transform& t) { return t.localRotation(); },
          [](Transform& t, const Quaternion& q) { t.set_localRotation(q); })
      .Property(
          "localScale", [](Transform& t) { return t.localScale(); },
          [](Transform& t, const Vector3& s) { t.set_localScale(s); })
      .Property(
          "parent", [](Transform& t) { return t.parent(); },
          [](Transform& t, Transform* parent) { t.SetParent(parent); })
      .Property("childCount", [](Transform& t) { return t.childCount(); })
      .Method("GetChild", [](Transform& t, int index) { return t.GetChild(index); })
      .Method("Find", [](Transform& t, const std::string& path) { return t.Find(path); })
      .Method(
          "SetParent", [](Transform& t, Transform* parent) { t.SetParent(parent); },
          [](Transform& t, Transform* parent, bool stays) { t.SetParent(parent, stays); });

  // The main camera is looked up on each read, so a script that stores the result will not notice
  // a later change of camera.
  state.Class<Camera>("Camera").Base<Component>().StaticProperty(
      "main", [engine] { return engine->mainCamera(); });
}

void RegisterTime(lua::State& state, Engine* engine) {
  // An empty type that is never instantiated. Class needs a distinct C++ type for each script
  // class, and Time has static members only; the other Tag structs here serve the same purpose.
  struct TimeTag {};
  // Every getter asks engine->time() anew, so values advance without registering again. Only
  // timeScale has a setter; the rest are read-only for scripts.
  state.Class<TimeTag>("Time")
      .StaticProperty("time", [engine] { return engine->time().time(); })
      .StaticProperty("unscaledTime", [engine] { return engine->time().unscaledTime(); })
      .StaticProperty("deltaTime", [engine] { return engine->time().deltaTime(); })
      .StaticProperty("unscaledDeltaTime", [engine] { return engine->time().unscaledDeltaTime(); })
      .StaticProperty("realtimeSinceStartup",
                      [engine] { return engine->time().realtimeSinceStartup(); })
      .StaticProperty("frameCount", [engine] { return engine->time().frameCount(); })
      .StaticProperty(
          "timeScale", [engine] { return engine->time().timeScale(); },
          [engine](double scale) { engine->time().set_timeScale(scale); });
}

void RegisterScreenAndInput(lua::State& state, Engine* engine) {
  struct ScreenTag {};
  // width and height are read-only here; a script asks for another size through SetResolution,
  // which passes both numbers in one call.
  state.Class<ScreenTag>("Screen")
      .StaticProperty("width", [engine] { return engine->screen().width(); })
      .StaticProperty("height", [engine] { return engine->screen().height(); })
      .StaticProperty(
          "sleepTimeout", [engine] { return engine->screen().sleepTimeout(); },
          [engine](int timeout) { engine->screen().set_sleepTimeout(timeout); })
      .StaticMethod("SetResolution",
                    [engine](int w, int h) { engine->screen().SetResolution(w, h); });

  // The enum is filled from the kKeyNames table, so a key added there reaches scripts without a
  // change here, and a KeyCode absent from the table has no script name.
  auto keys = state.Enum<KeyCode>("KeyCode");
  for (const KeyName& key : kKeyNames) {
    keys.Value(key.name, key.key);
  }

  // One pointer: a touch or mouse button 0.
  struct InputTag {};
  // One lambda serves both GetAxis and GetAxisRaw, so the two return the same value for the same
  // axis name.
  const auto axis = [engine](const std::string& name) { return engine->input().GetAxis(name); };
  state.Class<InputTag>("Input")
      .StaticMethod("GetKeyDown", [engine](KeyCode key) { return engine->input().GetKeyDown(key); })
      .StaticMethod("GetKeyUp", [engine](KeyCode key) { return engine->input().GetKeyUp(key); })
      .StaticMethod("GetKey", [engine](KeyCode key) { return engine->input().GetKey(key); })
      .StaticMethod("GetAxis", axis)
      .StaticMethod("GetAxisRaw", axis)
      .StaticMethod("GetMouseButtonDown",
                    [engine](int button) { return engine->input().GetMouseButtonDown(button); })
      .StaticMethod("GetMouseButtonUp",
                    [engine](int button) { return engine->input().GetMouseButtonUp(button); })
      .StaticMethod("GetMouseButton",
                    [engine](int button) { return engine->input().GetMouseButton(button); })
      .StaticProperty("mousePosition", [engine] { return engine->input().mousePosition(); })
      .StaticProperty("touchCount", [engine] { return engine->input().touchCount(); });
}

// What Application.platform reports; scripts compare it with these.
enum class RuntimePlatform {
  // The numbers are written out because they have gaps: without its explicit 7, WindowsEditor
  // would become 3. Adding a name must not renumber the others, or scripts that hold the numbers
  // would compare wrongly.
  OSXEditor = 0,
  OSXPlayer = 1,
  WindowsPlayer = 2,
  WindowsEditor = 7,
  IPhonePlayer = 8,
  Android = 11,
  LinuxPlayer = 13,
  LinuxEditor = 16,
};

// RuntimePlatform is registered ahead of Application, whose platform property returns one of its
// values.
void RegisterApplication(lua::State& state, Engine* engine, const Config* config) {
  state.Enum<RuntimePlatform>("RuntimePlatform")
      .Value("OSXEditor", RuntimePlatform::OSXEditor)
      .Value("OSXPlayer", RuntimePlatform::OSXPlayer)
      .Value("WindowsPlayer", RuntimePlatform::WindowsPlayer)
      .Value("WindowsEditor", RuntimePlatform::WindowsEditor)
      .Value("IPhonePlayer", RuntimePlatform::IPhonePlayer)
      .Value("Android", RuntimePlatform::Android)
      .Value("LinuxPlayer", RuntimePlatform::LinuxPlayer)
      .Value("LinuxEditor", RuntimePlatform::LinuxEditor);
  struct ApplicationTag {};
  // platform, isEditor and isMobilePlatform are constants, so scripts take the same branch on
  // every machine, and version is fixed at build time. targetFrameRate is kept by the engine's
  // time object, not by an application object. The two paths are read from the configuration on
  // each access and returned as strings; streamingAssetsPath is the configured builtinPath.
  state.Class<ApplicationTag>("Application")
      .StaticProperty("platform", [] { return RuntimePlatform::LinuxPlayer; })
      .StaticProperty("isEditor", [] { return false; })
      .StaticProperty("isMobilePlatform", [] { return false; })
      .StaticProperty("version", [] { return std::string(QORVALE_VERSION); })
      .StaticMethod("Quit", [engine] { engine->Quit(); })
      .StaticProperty(
          "targetFrameRate", [engine] { return engine->time().targetFrameRate(); },
          [engine](int rate) { engine->time().set_targetFrameRate(rate); })
      .StaticProperty("persistentDataPath",
                      [config] { return config->persistentDataPath.string(); })
      .StaticProperty("streamingAssetsPath", [config] { return config->builtinPath.string(); });
}

void RegisterSettings(lua::State& state, StoredSettings* settings) {
  struct SettingsTag {};
  // Each getter comes in two forms: with the key alone the fallback is the one StoredSettings
  // supplies, and with a second argument the script's own fallback is passed on. The float members
  // use single precision, which cannot hold 16777217 exactly, so large whole numbers belong in
  // SetInt.
  state.Class<SettingsTag>("StoredSettings")
      .StaticMethod(
          "GetInt", [settings](const std::string& k) { return settings->GetInt(k); },
          [settings](const std::string& k, int d) { return settings->GetInt(k, d); })
      .StaticMethod(
          "GetFloat", [settings](const std::string& k) { return settings->GetFloat(k); },
          [settings](const std::string& k, float d) { return settings->GetFloat(k, d); })
      .StaticMethod(
          "GetString", [settings](const std::string& k) { return settings->GetString(k); },
          [settings](const std::string& k, const std::string& d) {
            return settings->GetString(k, d);
          })
      .StaticMethod("SetInt", [settings](const std::string& k, int v) { settings->SetInt(k, v); })
      .StaticMethod("SetFloat",
                    [settings](const std::string& k, float v) { settings->SetFloat(k, v); })
      .StaticMethod("SetString", [settings](const std::string& k,
                                            const std::string& v) { settings->SetString(k, v); })
      .StaticMethod("HasKey", [settings](const std::string& k) { return settings->HasKey(k); })
      .StaticMethod("DeleteKey", [settings](const std::string& k) { settings->DeleteKey(k); })
      .StaticMethod("DeleteAll", [settings] { settings->DeleteAll(); });
}

}  // namespace

// The members of ScriptServices are references, so taking their address gives the address of the
// engine, settings and config themselves. The struct may therefore be a temporary; only the
// objects it refers to have to outlive the script state.
void Register(lua::State& state, const ScriptServices& services) {
  RegisterSceneTypes(state, &services.engine);
  RegisterTime(state, &services.engine);
  RegisterScreenAndInput(state, &services.engine);
  RegisterApplication(state, &services.engine, &services.config);
  RegisterSettings(state, &services.settings);
}

}  // namespace qorvale::platform::engine
