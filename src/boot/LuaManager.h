#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "boot/ScriptErrorLog.h"
#include "platform/engine/FramePhase.h"
#include "platform/engine/Signal.h"
#include "platform/lua/FunctionRef.h"
#include "platform/lua/LuaError.h"
#include "platform/lua/ScriptInterrupt.h"
#include "platform/lua/State.h"

namespace qorvale {

class Runtime;

// Owns the one script state of the runtime: creates it with the script-file loader and
// the script-visible classes, runs the main script, calls script functions by global
// path ("Main_Update", "LoginModule.LoginOK") and disposes the state at the end.
//
// While the state exists, script errors that reach the engine (from the frame function, the
// frame pump, tasks, any component) are logged as errors through ScriptErrorLog and counted.
class LuaManager {
 public:
  using BundleSource = std::function<std::optional<std::string>(const std::string& name)>;

  explicit LuaManager(Runtime& runtime);
  LuaManager(const LuaManager&) = delete;
  LuaManager& operator=(const LuaManager&) = delete;
  ~LuaManager();

  static LuaManager& Instance();

  bool Create();
  void Destroy();

  void RunLuaFile(const std::string& name);

  template <class... A>
  void RunLuaFunction(const std::string& name, const A&... args) {
    lua::FunctionRef function = Lookup(name);
    if (function) {
      const int base = LuaState_()->Top();
      function.Call(args...);
      CheckBalance(base, name);
    }
  }

  // The function's first result as R, or R's default when the function is missing.
  template <class R, class... A>
  R InvokeLuaFunction(const std::string& name, const A&... args) {
    lua::FunctionRef function = Lookup(name);
    if (!function) {
      return R{};
    }
    const int base = LuaState_()->Top();
    R result = function.template Invoke<R>(args...);
    CheckBalance(base, name);
    return result;
  }

  void OnSceneLoaded();

  // The script state; none before Create and after Destroy.
  lua::State* LuaState_() const { return state_.get(); }

  // Where scripts delivered by hot update come from (the `lua` bundle); the loader's
  // last source.
  void SetBundleSource(BundleSource source);

  // Lets another thread stop the scripts (Ctrl-C): the state, now and after every Create, is
  // attached to `interrupt`, which must outlive this runtime. Errors raised once it was
  // requested are the interrupt's, not script errors: the first is logged as a warning, the
  // rest dropped.
  void SetInterrupt(lua::ScriptInterrupt* interrupt);

  // Logs a script error that reached C++ (repeats in later frames only counted).
  void ReportScriptError(const lua::LuaError& error);
  // Script errors so far, repeats included.
  std::int64_t scriptErrorCount() const { return errors_.count(); }

  lua::FunctionRef m_OnSceneLoadedFunc;

 private:
  lua::FunctionRef Lookup(const std::string& name);
  void CheckBalance(int base, const std::string& name);
  void OnEngineException(const std::exception& error);

  Runtime& runtime_;
  std::unique_ptr<lua::State> state_;
  BundleSource bundleSource_;
  platform::Signal<>::Id collectorId_ = 0;
  platform::FrameSystems::Id sweepId_ = 0;
  ScriptErrorLog errors_;
  lua::ScriptInterrupt* interrupt_ = nullptr;
  bool interruptLogged_ = false;
};

}  // namespace qorvale
