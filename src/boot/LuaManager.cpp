/*
 * Keeps one script state alive and connects it to the engine, the network side and the SDK side.
 * Create builds the state, then registers the garbage collection hook, the error sweep, the
 * exception handler and the callbacks, many of which capture this manager; Destroy undoes those
 * links before it disposes the state. Calls by name go through Lookup, which turns a missing
 * function into a warning, and through CheckBalance, which restores the stack. Errors that reach
 * the engine end up in the error log, unless an interrupt was requested.
 */
#include "boot/LuaManager.h"

#include <utility>

#include "boot/ScriptRegistration.h"
#include "boot/ScriptSourceWatch.h"
#include "core/ShellSettings.h"
#include "net/NetHost.h"
#include "platform/lua/pb/PbModule.h"
#include "platform/runtime/Runtime.h"
#include "resources/HotResManager.h"
#include "script/Helper.h"
#include "sdk/SdkHost.h"

namespace qorvale {

namespace {

// The network side reaches the script host and the atlas reader only through these.
void ServeNetwork(Runtime& runtime, LuaManager& manager) {
  // The callbacks hold the manager by reference, so they must not outlive it; Destroy clears them
  // by assigning empty hosts.
  NetHost& host = runtime.State<NetHost>();
  host.scriptState = manager.LuaState_();
  host.runScriptFunction = [&manager](const std::string& name) { manager.RunLuaFunction(name); };
  host.readAtlas = [](const std::string& tag) { return HotResManager::ReadAtlas(tag); };
  runtime.State<SdkHost>().callScript = [&manager](const std::string& name,
                                                   const std::optional<std::string>& argument) {
    // An absent argument calls the function with none, while an empty string is still passed on as
    // one argument.
    if (argument) {
      manager.RunLuaFunction(name, *argument);
    } else {
      manager.RunLuaFunction(name);
    }
  };
}

}  // namespace

// Scripts delivered by hot update come from the "lua" bundle, the loader's last source.
// Script errors bypass the log gate, as the engine's own exception lines do.
LuaManager::LuaManager(Runtime& runtime)
    : runtime_(runtime),
      bundleSource_(HotResManager::LuaBundleSource),
      errors_([&runtime](const std::string& line) { runtime.engine().console().LogError(line); }) {}

LuaManager::~LuaManager() {
  Destroy();
}

LuaManager& LuaManager::Instance() {
  return Runtime::Current().State<LuaManager>();
}

// The new state is held locally until its loader is installed, so an exception before that leaves
// the manager without a state instead of with a half-prepared one.
bool LuaManager::Create() {
  Destroy();  // a second Create must not leak the first state
  auto state = std::make_unique<lua::State>();
  state->loader().SetBuiltinFolder(runtime_.config().builtinPath);
  if (const core::ShellSettings& settings = core::Settings(runtime_); settings.dev) {
    state->loader().SetDevelopmentFolder(DevelopmentScripts(runtime_));
  }
  if (bundleSource_) {
    state->loader().SetBundleSource(bundleSource_);
  }
  state->InstallLoader();
  state->SetWarningSink([](const std::string& line) { Helper::LogWarning(line); });
  state_ = std::move(state);
  RegisterScriptApi(*state_, runtime_);
  lua::OpenPbModule(state_->L());  // bit is opened with the standard libraries
  // Drops whatever the registration steps left behind, so script calls start from an empty stack.
  lua_settop(state_->L(), 0);
  auto& engine = runtime_.engine();
  // The id is kept because the callback captures this manager and must be disconnected in Destroy.
  collectorId_ = engine.garbageCollectors().Connect([this] {
    if (state_) {
      state_->FullGc();
    }
  });
  // Report sweeps only when another error arrives; this sweep in the Poll phase closes old repeat
  // counts when no more errors come.
  sweepId_ = engine.frame().Add(platform::FramePhase::Poll,
                                [this] { errors_.Sweep(runtime_.engine().time().frameCount()); });
  engine.SetExceptionHandler([this](const std::exception& error) { OnEngineException(error); });
  if (interrupt_ != nullptr) {
    interrupt_->Attach(*state_);
  }
  ServeNetwork(runtime_, *this);
  return true;
}

// Does nothing without a state, so an explicit call followed by the destructor is harmless.
// Pending error counts are written first, while the manager is still fully connected.
void LuaManager::Destroy() {
  if (!state_) {
    return;
  }
  errors_.Flush();
  Helper::Log("lua state dispose");
  runtime_.State<NetHost>() = {};
  runtime_.State<SdkHost>() = {};
  auto& engine = runtime_.engine();
  engine.garbageCollectors().Disconnect(collectorId_);
  engine.frame().Remove(sweepId_);
  engine.SetExceptionHandler(nullptr);
  if (interrupt_ != nullptr) {
    interrupt_->Detach();
  }
  // The cached function refers to the state, so it is released before the state is disposed; the
  // next Create then looks the function up afresh.
  m_OnSceneLoadedFunc.Release();
  state_->Dispose();
  state_.reset();
}

// With a live state the old interrupt is detached before the new one is attached. Passing null
// only detaches; without a state the pointer is just stored and Create attaches it.
void LuaManager::SetInterrupt(lua::ScriptInterrupt* interrupt) {
  if (interrupt_ != nullptr && state_) {
    interrupt_->Detach();
  }
  interrupt_ = interrupt;
  if (interrupt_ != nullptr && state_) {
    interrupt_->Attach(*state_);
  }
}

void LuaManager::ReportScriptError(const lua::LuaError& error) {
  if (interrupt_ != nullptr && interrupt_->requested()) {
    // exchange returns the old flag and sets it, so the first error logs the warning and later
    // ones return silently.
    if (!std::exchange(interruptLogged_, true)) {
      runtime_.engine().console().LogWarning(std::string("script interrupted: ") + error.what());
    }
    return;
  }
  errors_.Report(error.what(), runtime_.engine().time().frameCount());
}

// Other exceptions keep the engine's own way of logging them.
void LuaManager::OnEngineException(const std::exception& error) {
  if (const auto* scriptError = dynamic_cast<const lua::LuaError*>(&error)) {
    ReportScriptError(*scriptError);
    return;
  }
  runtime_.engine().console().LogException(error.what(), {});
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

// A missing state or function gives an empty reference and a warning, so callers must test the
// result before calling it. RunLuaFile differs: without a state it throws.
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

// If the stack held 3 values before the call and 5 after, this warns and cuts it back to 3, so
// leftovers do not pile up over many calls. The state is tested again because the called script
// may have caused it to be destroyed.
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
  // The reference is kept after the first successful lookup; while the function is missing, each
  // scene load looks again and warns.
  if (!m_OnSceneLoadedFunc) {
    m_OnSceneLoadedFunc = Lookup("OnLevelWasLoaded");
  }
  if (m_OnSceneLoadedFunc) {
    m_OnSceneLoadedFunc.Call();
  }
}

}  // namespace qorvale
