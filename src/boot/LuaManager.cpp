#include "boot/LuaManager.h"

#include "platform/lua/pb/PbModule.h"
#include "platform/runtime/Runtime.h"
#include "resources/HotResManager.h"
#include "script/Helper.h"
#include "script/ScriptApi.h"

namespace qorvale {

// Scripts delivered by hot update come from the "lua" bundle, the loader's last source.
LuaManager::LuaManager(Runtime& runtime)
    : runtime_(runtime), bundleSource_(HotResManager::LuaBundleSource) {}

LuaManager::~LuaManager() {
  Destroy();
}

LuaManager& LuaManager::Instance() {
  return Runtime::Current().State<LuaManager>();
}

bool LuaManager::Create() {
  Destroy();  // a second Create must not leak the first state
  auto state = std::make_unique<lua::State>();
  state->loader().SetBuiltinFolder(runtime_.config().builtinPath);
  if (bundleSource_) {
    state->loader().SetBundleSource(bundleSource_);
  }
  state->InstallLoader();
  state->SetWarningSink([](const std::string& line) { Helper::LogWarning(line); });
  state_ = std::move(state);
  RegisterScriptApi(*state_);
  lua::OpenPbModule(state_->L());  // bit is opened with the standard libraries
  lua_settop(state_->L(), 0);
  collectorId_ = runtime_.engine().garbageCollectors().Connect([this] {
    if (state_) {
      state_->FullGc();
    }
  });
  return true;
}

void LuaManager::Destroy() {
  if (!state_) {
    return;
  }
  Helper::Log("lua state dispose");
  runtime_.engine().garbageCollectors().Disconnect(collectorId_);
  m_OnSceneLoadedFunc.Release();
  state_->Dispose();
  state_.reset();
}

void LuaManager::SetBundleSource(BundleSource source) {
  bundleSource_ = std::move(source);
  if (state_) {
    state_->loader().SetBundleSource(bundleSource_);
  }
}

void LuaManager::RunLuaFile(const std::string& name) {
  Helper::Log("运行lua：" + name);
  if (!state_) {
    throw std::logic_error("RunLuaFile(" + name + "): the script state does not exist");
  }
  state_->DoFile(name);
}

lua::FunctionRef LuaManager::Lookup(const std::string& name) {
  if (!state_) {
    Helper::LogWarning("lua function " + name + " not called: the script state does not exist");
    return {};
  }
  lua::FunctionRef function = state_->GetFunction(name);
  if (!function) {
    Helper::LogWarning("lua function not exist: " + name);
  }
  return function;
}

void LuaManager::CheckBalance(int base, const std::string& name) {
  if (state_ && state_->Top() != base) {
    Helper::LogWarning("lua stack not balanced after " + name + ": " + std::to_string(base) +
                       " -> " + std::to_string(state_->Top()));
    lua_settop(state_->L(), base);
  }
}

void LuaManager::OnSceneLoaded() {
  if (!state_) {
    return;
  }
  if (!m_OnSceneLoadedFunc) {
    m_OnSceneLoadedFunc = Lookup("OnLevelWasLoaded");
  }
  if (m_OnSceneLoadedFunc) {
    m_OnSceneLoadedFunc.Call();
  }
}

}  // namespace qorvale
