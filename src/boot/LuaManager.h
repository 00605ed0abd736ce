#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/engine/Signal.h"
#include "platform/lua/FunctionRef.h"
#include "platform/lua/State.h"

namespace qorvale {

class Runtime;

// Owns the one script state of the runtime: creates it with the script-file loader and
// the script-visible classes, runs the main script, calls script functions by global
// path ("Main_Update", "LoginModule.LoginOK") and disposes the state at the end.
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

  lua::FunctionRef m_OnSceneLoadedFunc;

 private:
  lua::FunctionRef Lookup(const std::string& name);
  void CheckBalance(int base, const std::string& name);

  Runtime& runtime_;
  std::unique_ptr<lua::State> state_;
  BundleSource bundleSource_;
  platform::Signal<>::Id collectorId_ = 0;
};

}  // namespace qorvale
