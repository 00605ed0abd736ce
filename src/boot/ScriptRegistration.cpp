#include "boot/ScriptRegistration.h"

#include "core/CoreApi.h"
#include "net/NetApi.h"
#include "platform/lua/EngineBindings.h"
#include "platform/runtime/Runtime.h"
#include "resources/ResourcesApi.h"
#include "script/ScriptApi.h"
#include "sdk/SdkApi.h"

namespace qorvale {

void RegisterScriptApi(lua::State& state, Runtime& runtime) {
  platform::engine::Register(state, {runtime.engine(), runtime.settings(), runtime.config()});
  core::Register(state);
  script::Register(state);
  net::Register(state);
  resources::Register(state);
  sdk::Register(state);
}

}  // namespace qorvale
