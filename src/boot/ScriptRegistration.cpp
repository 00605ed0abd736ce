#include "boot/ScriptRegistration.h"

#include "boot/Bootstrap.h"
#include "boot/LuaManager.h"
#include "components/ComponentsApi.h"
#include "components/DisplayHelpers.h"
#include "core/CoreApi.h"
#include "fx/FxApi.h"
#include "http/HttpApi.h"
#include "net/NetApi.h"
#include "platform/lua/AssetBindings.h"
#include "platform/lua/DateTimeBindings.h"
#include "platform/lua/EngineBindings.h"
#include "platform/lua/EventBindings.h"
#include "platform/lua/FxBindings.h"
#include "platform/lua/MathBindings.h"
#include "platform/lua/PhysicsBindings.h"
#include "platform/lua/SceneBindings.h"
#include "platform/lua/UiBindings.h"
#include "platform/lua/WebBindings.h"
#include "platform/runtime/Runtime.h"
#include "resources/ResourcesApi.h"
#include "script/Helper.h"
#include "script/HelperUi.h"
#include "script/LuaDataComp.h"
#include "script/ScriptApi.h"
#include "sdk/SdkApi.h"

namespace qorvale {

namespace {

components::Services ComponentServices() {
  return {[](const platform::SceneObject& object) -> std::optional<std::string> {
            const auto* data = object.GetComponent<LuaDataComp>();
            return data != nullptr ? std::optional(data->UID) : std::nullopt;
          },
          [](const std::string& path) { return HelperUi::GetLuaFunction(path); }};
}

}  // namespace

void RegisterScriptApi(lua::State& state, Runtime& runtime) {
  platform::engine::Register(state, {runtime.engine(), runtime.settings(), runtime.config()});
  platform::engine::RegisterMath(state);
  platform::engine::RegisterScene(state, runtime.components());
  platform::engine::RegisterAssets(state, {runtime.engine(), runtime.components()});
  platform::engine::RegisterPhysics(state, runtime.engine());
  platform::engine::RegisterFx(state, runtime.engine());
  platform::engine::RegisterDateTime(state);
  platform::web::Register(state);
  platform::ui::Register(state);
  platform::ui::RegisterEvents(state, runtime.engine());
  core::Register(state);
  script::Register(state);
  net::Register(state);
  resources::Register(state);
  http::Register(
      state, {[] { return LuaManager::Instance().LuaState_(); }, [] { return Bootstrap::Find(); }});
  sdk::Register(state);
  components::Register(state, runtime.components(), runtime.engine(), ComponentServices());
  components::RegisterDisplayHelpers(state, runtime.components());
  fx::Register(state, {[] { return Helper::mainCam().Get(); }, &HelperUi::GetLuaFunction});
}

}  // namespace qorvale
