/*
 * Fills a new script state by calling each module's register function in turn, engine modules
 * before the shell's own. Several engine bindings are handed parts of the runtime, while the HTTP
 * module gets two lookup functions instead of objects.
 */
#include "boot/ScriptRegistration.h"

#include "boot/Bootstrap.h"
#include "boot/LuaManager.h"
#include "core/CoreApi.h"
#include "http/HttpApi.h"
#include "net/NetApi.h"
#include "platform/lua/DateTimeBindings.h"
#include "platform/lua/EngineBindings.h"
#include "platform/lua/FxBindings.h"
#include "platform/lua/MathBindings.h"
#include "platform/lua/PhysicsBindings.h"
#include "platform/lua/SceneBindings.h"
#include "platform/lua/UiBindings.h"
#include "platform/lua/WebBindings.h"
#include "platform/runtime/Runtime.h"
#include "resources/ResourcesApi.h"
#include "script/ScriptApi.h"
#include "sdk/SdkApi.h"

namespace qorvale {

void RegisterScriptApi(lua::State& state, Runtime& runtime) {
  platform::engine::Register(state, {runtime.engine(), runtime.settings(), runtime.config()});
  platform::engine::RegisterMath(state);
  platform::engine::RegisterScene(state, runtime.components());
  platform::engine::RegisterPhysics(state, runtime.engine());
  platform::engine::RegisterFx(state, runtime.engine());
  platform::engine::RegisterDateTime(state);
  platform::web::Register(state);
  platform::ui::Register(state);
  core::Register(state);
  script::Register(state);
  net::Register(state);
  resources::Register(state);
  // Neither lambda captures anything: the script state and the bootstrap are looked up at each
  // call, so what the HTTP module sees is not fixed at registration.
  http::Register(
      state, {[] { return LuaManager::Instance().LuaState_(); }, [] { return Bootstrap::Find(); }});
  sdk::Register(state);
}

}  // namespace qorvale
