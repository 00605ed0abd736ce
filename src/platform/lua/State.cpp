/*
 * Builds, runs and closes one Lua state for C++ callers. The constructor opens the libraries,
 * stores the State pointer in the Lua registry for State::From, prepares the traceback handler and
 * call thread in the anchor, and then runs the base script. DoFile and DoString compile and run
 * code on a CallFrame; require, loadfile and dofile reach the same loader once InstallLoader has
 * replaced the stock functions. GetFunction resolves dotted paths and keeps recent results in a
 * ring of slots, which it checks against the live tables before reuse.
 */
#include "platform/lua/State.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "platform/lua/Internal.h"

namespace qorvale::lua {

#ifdef QORVALE_STACK_CHECKS
// Both counts are relative to base_: with a base of 3, Returning(1) and a top of 5, expected is 1
// and actual is 2.
void StackGuard::Fail() {
  const int expected = results_ < 0 ? 0 : results_;
  const int actual = lua_gettop(L_) - base_;
  if (mode_ == Mode::kReport) {
    ReportStackImbalance(L_, where_, expected, actual);
    return;
  }
  if (actual > expected) lua_settop(L_, base_ + expected);
  // This runs in a destructor, where a second exception during unwinding would end the process
  // through std::terminate.
  if (std::uncaught_exceptions() > 0) return;
  throw std::logic_error(std::string("Lua stack unbalanced in ") + where_ + ": expected " +
                         std::to_string(expected) + " values above the base, found " +
                         std::to_string(actual));
}
#endif

namespace detail {

const char kStateKey = 0;

const char* BaseScript();

namespace {

// Error handler of every call from C++: keeps the message as the error value and
// the traceback beside it, so LuaError gets both apart.
int TracebackHandler(lua_State* L) {
  auto* anchor = static_cast<Anchor*>(lua_touserdata(L, lua_upvalueindex(1)));
  // Numbers pass this test too. Other error values get one try at __tostring; a missing metamethod
  // or a non-string result leads to the placeholder naming the type.
  if (!lua_isstring(L, 1)) {
    if (luaL_callmeta(L, 1, "__tostring") && lua_isstring(L, -1)) {
      lua_replace(L, 1);
    } else {
      lua_settop(L, 1);
      lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
      lua_replace(L, 1);
    }
  }
  lua_settop(L, 1);
  luaL_traceback(L, L, nullptr, 1);
  std::size_t size = 0;
  const char* text = lua_tolstring(L, -1, &size);
  // A C++ exception must not travel through the Lua frames that called this handler, so a failed
  // allocation costs only the traceback and the message survives.
  try {
    anchor->last_traceback.assign(text, size);
  } catch (const std::bad_alloc&) {
    anchor->last_traceback.clear();
  }
  lua_settop(L, 1);
  return 1;
}

State& StateOf(lua_State* L) {
  return *static_cast<State*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Loads the script `name` through the loader and pushes the chunk; false when no
// source has the script; a compile error throws.
bool LoadScript(lua_State* L, State& state, const std::string& name) {
  auto script = state.loader().Find(name);
  if (!script) return false;
  if (luaL_loadbuffer(L, script->text.data(), script->text.size(), script->chunk_name.c_str()) !=
      0) {
    std::string message = lua_tostring(L, -1);
    lua_pop(L, 1);
    throw std::runtime_error(message);
  }
  return true;
}

std::string NotFound(const std::string& name) {
  return "cannot find script '" + name + "'";
}

// The package.loaders entry: the chunk, or a line for require's "not found" list.
int Searcher(lua_State* L) {
  State& state = StateOf(L);
  return detail::Entry(L, "require", [&] {
    const std::string name = Convert<std::string>::Get(L, 1);
    if (!LoadScript(L, state, name)) {
      const std::string line = "\n\tno script '" + name + "' in the script loader";
      lua_pushlstring(L, line.data(), line.size());
    }
    return 1;
  });
}

// loadfile(name): the chunk, or nil and the message.
int LoadFile(lua_State* L) {
  State& state = StateOf(L);
  return detail::Entry(L, "loadfile", [&] {
    const std::string name = Convert<std::string>::Get(L, 1);
    try {
      if (LoadScript(L, state, name)) return 1;
      lua_pushnil(L);
      Convert<std::string>::Push(L, NotFound(name));
    } catch (const std::runtime_error& error) {
      lua_pushnil(L);
      lua_pushstring(L, error.what());
    }
    return 2;
  });
}

// dofile(name): runs the chunk in the caller's protection, returning its results.
int DoFileFunction(lua_State* L) {
  State& state = StateOf(L);
  const int base = lua_gettop(L);
  // Entry covers only finding and compiling. The chunk is called after the lambda's C++ strings
  // are gone, so a Lua error in it can unwind to the caller's pcall without skipping their
  // destructors.
  detail::Entry(L, "dofile", [&] {
    const std::string name = Convert<std::string>::Get(L, 1);
    if (!LoadScript(L, state, name)) throw std::runtime_error(NotFound(name));
    return 1;
  });
  lua_call(L, 0, LUA_MULTRET);
  // The call has consumed the chunk, so what lies above base is its results: base 1 and two
  // results give a top of 3 and return 2.
  return lua_gettop(L) - base;
}

// Lua's defaults start with "./?.lua" and "./?.so" and take LUA_PATH and LUA_CPATH from the
// environment: whoever starts the process could then replace the game's scripts or load
// native code into it. The state's scripts come from the loader's configured sources.
void ClearSearchPaths(lua_State* L) {
  lua_getglobal(L, "package");
  lua_pushliteral(L, "");
  lua_setfield(L, -2, "path");
  lua_pushliteral(L, "");
  lua_setfield(L, -2, "cpath");
  lua_pop(L, 1);
}

// The state becomes upvalue 1, where StateOf reads it. The table must be given as a pseudo or
// absolute index, because the closure is on top when the field is set and would shift a relative
// one.
void SetFunction(lua_State* L, int table, const char* name, lua_CFunction function, State* state) {
  lua_pushlightuserdata(L, state);
  lua_pushcclosure(L, function, 1);
  lua_setfield(L, table, name);
}

}  // namespace

}  // namespace detail

void ReportStackImbalance(lua_State* L, const char* where, int expected, int actual) {
  const std::string report = std::string("Lua stack unbalanced in ") + where + ": returns " +
                             std::to_string(expected) + " values but left " +
                             std::to_string(actual);
  if (State* state = State::From(L); state != nullptr) {
    state->ReportStackFailure(report);
    return;
  }
  std::fprintf(stderr, "%s\n", report.c_str());
  std::abort();
}

// Order matters: the libraries must exist before the search paths are cleared, and the anchor,
// handler and call thread must be ready before RunBaseScripts goes through DoString.
State::State() : loader_(*this) {
  L_ = luaL_newstate();
  if (L_ == nullptr) throw std::runtime_error("cannot create a Lua state");
  luaL_openlibs(L_);
  detail::ClearSearchPaths(L_);
  anchor_ = new detail::Anchor;
  anchor_->L = L_;
  anchor_->state = this;
  registry_ = std::make_unique<detail::Registry>(L_);

  lua_pushlightuserdata(L_, const_cast<char*>(&detail::kStateKey));
  lua_pushlightuserdata(L_, this);
  lua_rawset(L_, LUA_REGISTRYINDEX);

  lua_pushlightuserdata(L_, anchor_);
  lua_pushcclosure(L_, detail::TracebackHandler, 1);
  anchor_->traceback_ref = luaL_ref(L_, LUA_REGISTRYINDEX);
  anchor_->call_thread = lua_newthread(L_);
  luaL_ref(L_, LUA_REGISTRYINDEX);  // kept until the state closes
  // The new thread's stack is empty, so the handler takes its slot 1 and stays below whatever is
  // pushed later.
  lua_rawgeti(anchor_->call_thread, LUA_REGISTRYINDEX, anchor_->traceback_ref);

  lua_pushlightuserdata(L_, const_cast<char*>(&detail::kObjectCacheKey));
  lua_newtable(L_);
  lua_newtable(L_);
  lua_pushliteral(L_, "v");
  lua_setfield(L_, -2, "__mode");
  lua_setmetatable(L_, -2);
  lua_rawset(L_, LUA_REGISTRYINDEX);

  RunBaseScripts();
}

State::~State() {
  Close();
}

void State::Dispose() {
  if (anchor_ != nullptr && anchor_->running > 0) {
    throw std::logic_error("the Lua state cannot be disposed while a script runs");
  }
  Close();
}

void State::Close() {
  if (L_ == nullptr) return;
  // The handles are released while the state is still open. The segment references need no unref,
  // since lua_close frees the whole registry.
  for (RecentFunction& recent : recent_) {
    recent.function.Release();
    recent.segments.clear();
  }
  if (anchor_ != nullptr) {
    // Handles that outlive the state share the anchor and find no Lua state there from here on,
    // even while lua_close runs the last finalizers.
    anchor_->L = nullptr;
  }
  lua_close(L_);
  L_ = nullptr;
  registry_.reset();
  detail::DropAnchorUser(std::exchange(anchor_, nullptr));
}

State* State::From(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&detail::kStateKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  auto* state = static_cast<State*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return state;
}

detail::Registry& State::registry() {
  if (!registry_) throw std::logic_error("the Lua state is disposed");
  return *registry_;
}

void State::ReportStackFailure(const std::string& report) const {
  if (!stack_failure_) {
    std::fprintf(stderr, "%s\n", report.c_str());
    std::abort();
  }
  stack_failure_(report);
}

void State::RunBaseScripts() {
  DoString(detail::BaseScript(), "=qorvale.base");
  // Each value type's global is also stored under the address of its key, so a script that later
  // reassigns the global does not change what C++ finds in the registry.
  for (int type = 0; type < static_cast<int>(detail::ValueType::kCount); ++type) {
    lua_pushlightuserdata(L_, const_cast<char*>(&detail::kValueTypeKeys[type]));
    lua_getglobal(L_, detail::ValueTypeName(static_cast<detail::ValueType>(type)));
    lua_rawset(L_, LUA_REGISTRYINDEX);
  }
}

void State::InstallLoader() {
  if (L_ == nullptr) throw std::logic_error("the Lua state is disposed");
  const int top = lua_gettop(L_);
  lua_getglobal(L_, "package");
  lua_getfield(L_, -1, "loaders");
  if (!lua_istable(L_, -1)) {
    lua_settop(L_, top);
    throw std::logic_error("package.loaders is missing");
  }
  // Slot 2 is Lua's own file searcher; preload and the C searchers stay.
  lua_pushlightuserdata(L_, this);
  lua_pushcclosure(L_, detail::Searcher, 1);
  lua_rawseti(L_, -2, 2);
  detail::SetFunction(L_, LUA_GLOBALSINDEX, "loadfile", detail::LoadFile, this);
  detail::SetFunction(L_, LUA_GLOBALSINDEX, "dofile", detail::DoFileFunction, this);
  lua_settop(L_, top);
}

void State::Load(lua_State* L, std::string_view code, const std::string& chunk_name) {
  if (luaL_loadbuffer(L, code.data(), code.size(), chunk_name.c_str()) != 0) {
    std::string message = lua_tostring(L, -1);
    lua_pop(L, 1);
    throw LuaError(std::move(message), "");
  }
}

void State::DoFile(const std::string& name) {
  if (L_ == nullptr) throw std::logic_error("the Lua state is disposed");
  auto script = loader_.Find(name);
  if (!script) throw LuaError(detail::NotFound(name), "");
  detail::CallFrame frame(anchor_, "State::DoFile");
  Load(frame.L(), script->text, script->chunk_name);
  frame.Run(0, 0);
}

void State::DoString(std::string_view code, const std::string& chunk_name) {
  if (L_ == nullptr) throw std::logic_error("the Lua state is disposed");
  const bool marked = !chunk_name.empty() && (chunk_name[0] == '@' || chunk_name[0] == '=');
  detail::CallFrame frame(anchor_, "State::DoString");
  Load(frame.L(), code, marked ? chunk_name : "=" + chunk_name);
  frame.Run(0, 0);
}

// Each round looks up one segment with raw access, so no metamethod runs. For
// "LoginModule.LoginOK" the first round leaves the module table at base + 1 and the second its
// field at base + 2, which then replaces the table. Whatever the path, exactly one value is added.
void State::PushPath(std::string_view path) {
  const int base = lua_gettop(L_);
  int table = LUA_GLOBALSINDEX;
  while (true) {
    const auto dot = path.find('.');
    const std::string_view segment = path.substr(0, dot);
    if (segment.empty()) {
      lua_pushnil(L_);
    } else {
      lua_pushlstring(L_, segment.data(), segment.size());
      lua_rawget(L_, table);
    }
    int type = lua_type(L_, -1);
    // Members of registered classes live in their statics tables.
    if (type == LUA_TNIL && table != LUA_GLOBALSINDEX && !segment.empty()) {
      // Each round swaps the nil on top for the statics entry of the next class up the base chain,
      // so one value remains however far it goes. Other kinds get a single round.
      for (const detail::TypeInfo* info = detail::TypeOf(L_, table); info != nullptr;) {
        lua_pop(L_, 1);
        lua_rawgeti(L_, LUA_REGISTRYINDEX, info->statics_ref);
        lua_pushlstring(L_, segment.data(), segment.size());
        lua_rawget(L_, -2);
        lua_remove(L_, -2);
        type = lua_type(L_, -1);
        if (type != LUA_TNIL || info->kind != detail::TypeInfo::Kind::kClass) break;
        info = static_cast<const detail::ClassInfo*>(info)->base;
      }
    }
    if (dot == std::string_view::npos || type != LUA_TTABLE) {
      // The path goes on but the value is no table: nil replaces it, or "Main_Update.x" would
      // yield the function Main_Update.
      if (dot != std::string_view::npos) {
        lua_pushnil(L_);
        lua_replace(L_, -2);
      }
      if (table != LUA_GLOBALSINDEX) {  // drop the tables walked through
        lua_replace(L_, base + 1);
        lua_settop(L_, base + 1);
      }
      return;
    }
    table = lua_gettop(L_);
    path.remove_prefix(dot + 1);
  }
}

FunctionRef State::GetFunction(std::string_view path) {
  if (L_ == nullptr) return {};
  for (std::size_t i = 0; i < kRecentFunctions; ++i) {
    const std::size_t index = (last_recent_ + i) % kRecentFunctions;  // the last hit first
    const RecentFunction& recent = recent_[index];
    if (recent.path.size() == path.size() && recent.path == path && !recent.function.IsNone()) {
      // Remember keeps a path in one slot only, so a stale entry ends the scan and the path is
      // resolved anew.
      if (!StillNames(recent)) break;
      last_recent_ = index;
      return recent.function;
    }
  }
  PushPath(path);
  if (lua_type(L_, -1) != LUA_TFUNCTION) {
    lua_pop(L_, 1);
    return {};
  }
  return Remember(path);
}

// Repeats the walk with the stored segment strings and compares addresses. It does not look into
// statics tables, so a function found there compares unequal and takes the full lookup each time.
bool State::StillNames(const RecentFunction& recent) {
  // There is at least one segment, because an empty path resolves to nil and is never remembered.
  const std::size_t last = recent.segments.size() - 1;
  int pushed = 0;
  for (std::size_t i = 0; i < last; ++i) {
    lua_rawgeti(L_, LUA_REGISTRYINDEX, recent.segments[i]);
    lua_rawget(L_, i == 0 ? LUA_GLOBALSINDEX : -2);
    ++pushed;
    if (lua_type(L_, -1) != LUA_TTABLE) {
      lua_pop(L_, pushed);
      return false;
    }
  }
  lua_rawgeti(L_, LUA_REGISTRYINDEX, recent.segments[last]);
  lua_rawget(L_, last == 0 ? LUA_GLOBALSINDEX : -2);
  // The handle keeps the function alive, so no other value can have its address.
  const bool same = lua_topointer(L_, -1) == recent.address;
  lua_pop(L_, pushed + 1);
  return same;
}

FunctionRef State::Remember(std::string_view path) {
  // luaL_ref pops what it stores, so a copy goes in and the original stays for the address below.
  lua_pushvalue(L_, -1);
  FunctionRef function = FunctionRef::Adopt(anchor_, luaL_ref(L_, LUA_REGISTRYINDEX));
  RecentFunction* slot = nullptr;
  for (RecentFunction& recent : recent_) {
    if (recent.path == path) slot = &recent;
  }
  if (slot == nullptr) {
    // A new path takes the slots in turn, 15 being followed by 0. The old segment references are
    // given back first, as they would otherwise hold their strings until the state closes.
    slot = &recent_[next_recent_];
    next_recent_ = (next_recent_ + 1) % kRecentFunctions;
    for (int segment : slot->segments) luaL_unref(L_, LUA_REGISTRYINDEX, segment);
    slot->segments.clear();
    slot->path.assign(path);
    for (std::string_view rest = path; !rest.empty();) {
      const auto dot = rest.find('.');
      const std::string_view segment = rest.substr(0, dot);
      lua_pushlstring(L_, segment.data(), segment.size());
      slot->segments.push_back(luaL_ref(L_, LUA_REGISTRYINDEX));
      rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }
  }
  slot->function = function;
  slot->address = lua_topointer(L_, -1);
  lua_pop(L_, 1);
  return function;
}

void State::FullGc() {
  if (L_ != nullptr) lua_gc(L_, LUA_GCCOLLECT, 0);
}

bool State::CheckTop(int expected, const char* where) {
  const int actual = lua_gettop(L_);
  if (actual == expected) return true;
  if (warning_sink_) {
    warning_sink_(std::string("Lua stack at ") + where + ": expected " + std::to_string(expected) +
                  " values, found " + std::to_string(actual));
  }
  // Drops surplus values or pads with nil, with or without a sink.
  lua_settop(L_, expected);
  return false;
}

}  // namespace qorvale::lua
