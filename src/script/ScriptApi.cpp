/*
 * Publishes Helper and GameLuaAPI to a Lua state. One class builder is created for Helper,
 * receives its static fields and its logging and lookup methods here, and is then handed to
 * further registration functions that add to the same class. Field access goes through accessor
 * functions, so what scripts read and write is the C++ storage itself.
 */
#include "script/ScriptApi.h"

#include "core/LogBinding.h"
#include "resources/ResourcesApi.h"
#include "script/GameLuaAPI.h"
#include "script/Helper.h"
#include "script/HelperApi.h"
#include "script/HelperUi.h"

namespace qorvale {

namespace {

using platform::SceneObject;
using platform::Transform;

// A static field of Helper that scripts read and write, through its accessor.
template <auto Field>
void AddField(lua::ClassBuilder<Helper>& helper, std::string_view name) {
  using Value = std::remove_cvref_t<decltype(Field())>;
  // The accessor is a template argument, so neither lambda captures anything, and it runs at each
  // read or write instead of once at registration. Value is its return type without reference or
  // const, which lets the setter take a converted temporary.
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
  // These calls extend the builder made above, so their members land on the one script class
  // Helper.
  resources::RegisterHelperMembers(helper);
  RegisterHelperRoutines(helper);
  script::RegisterHelperUi(helper, state);
}

}  // namespace

void script::Register(lua::State& state) {
  RegisterHelper(state);
  RegisterGameLuaApi(state);
}

}  // namespace qorvale
