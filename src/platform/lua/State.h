#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lua/Convert.h"
#include "platform/lua/FunctionRef.h"
#include "platform/lua/LuaApi.h"
#include "platform/lua/LuaError.h"
#include "platform/lua/Registry.h"
#include "platform/lua/ScriptLoader.h"

namespace qorvale::lua {

// One LuaJIT state with the standard libraries, the value types of the base
// scripts, the registered classes and the script loader. Used on the main thread
// only. package.path and package.cpath start empty, whatever the working directory
// and the environment hold: scripts come from the loader's sources, native modules
// from nowhere, unless the scripts add entries themselves.
class State {
 public:
  using Sink = std::function<void(const std::string&)>;

  State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  lua_State* L() const { return L_; }
  bool alive() const { return L_ != nullptr; }
  // Closes the state; every handle made from it tests as none from then on.
  // Idempotent. Refused (std::logic_error) while a call into the state runs.
  void Dispose();

  ScriptLoader& loader() { return loader_; }
  // Makes the loader the one source of script files: require, dofile and loadfile
  // go through it.
  void InstallLoader();

  // Loads `name` through the loader and runs it. A missing file, a compile error or
  // a runtime error throws LuaError (naming the file and line).
  void DoFile(const std::string& name);
  // A chunk name without '@' or '=' is shown as given ("=" is prefixed).
  void DoString(std::string_view code, const std::string& chunk_name);

  // "Main_Update" is a global, "LoginModule.LoginOK" a field of a global table and
  // so on; none when a link is missing or no table, or the end is no function.
  // Looked up on every call; a path looked up again recently and still naming the
  // same function gets the handle of the earlier lookup, which saves the
  // registry reference.
  FunctionRef GetFunction(std::string_view path);

  void FullGc();
  int Top() const { return lua_gettop(L_); }
  // Logs through the warning sink and resets the stack when it is not at
  // `expected`; returns whether it was.
  bool CheckTop(int expected, const char* where);
  void SetWarningSink(Sink sink) { warning_sink_ = std::move(sink); }
  // Receives the report of an entry point that left the stack unbalanced; without
  // one the report is printed and the process aborts.
  void SetStackFailureHandler(Sink handler) { stack_failure_ = std::move(handler); }

  template <class T>
  ClassBuilder<T> Class(std::string_view name) {
    bool (*is_instance)(const platform::Object*) = nullptr;
    if constexpr (kIsObject<T>) {
      is_instance = [](const platform::Object* object) {
        return dynamic_cast<const T*>(object) != nullptr;
      };
    }
    return ClassBuilder<T>(registry(), registry().Class(name, TypeId<T>(), is_instance));
  }

  template <class E>
  EnumBuilder<E> Enum(std::string_view name) {
    static_assert(std::is_enum_v<E>);
    return EnumBuilder<E>(registry(), registry().Enum(name, TypeId<E>()));
  }

  static State* From(lua_State* L);

  detail::Registry& registry();
  detail::Anchor* anchor() const { return anchor_; }
  void ReportStackFailure(const std::string& report) const;

 private:
  void Close();
  void RunBaseScripts();
  static void Load(lua_State* L, std::string_view code, const std::string& chunk_name);

  // Pushes the value at a dotted global path (nil when it breaks off).
  void PushPath(std::string_view path);

  // The result of a recent lookup, with the path's segments kept as Lua strings
  // (registry references) so that checking it again needs no string interning.
  struct RecentFunction {
    std::string path;
    FunctionRef function;
    const void* address = nullptr;  // of the function value
    std::vector<int> segments;
  };
  static constexpr std::size_t kRecentFunctions = 16;
  // Whether the path still names the function of `recent`; leaves the stack as is.
  bool StillNames(const RecentFunction& recent);
  // Takes the function on top of the stack as the result for `path`.
  FunctionRef Remember(std::string_view path);

  lua_State* L_ = nullptr;
  detail::Anchor* anchor_ = nullptr;
  std::array<RecentFunction, kRecentFunctions> recent_;
  std::size_t next_recent_ = 0;
  std::size_t last_recent_ = 0;
  std::unique_ptr<detail::Registry> registry_;
  ScriptLoader loader_;
  Sink warning_sink_;
  Sink stack_failure_;
};

}  // namespace qorvale::lua
