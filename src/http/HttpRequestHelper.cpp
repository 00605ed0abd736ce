/*
 * Runs HTTP requests for scripts as coroutines. The three script-facing entry points wrap their
 * arguments in a task that ends in Load with a different Kind, and Start hands the task to the
 * component the host names. Load makes sure the result table exists, builds and sends the request,
 * suspends until it ends, looks up the script state and table again, writes the outcome and calls
 * the script function. The extra headers and the host are kept per runtime, and SetHost has to
 * come first, as Start throws without an owner.
 */
#include "http/HttpRequestHelper.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/LogGate.h"
#include "core/Utf.h"
#include "platform/engine/Component.h"
#include "platform/lua/State.h"
#include "platform/runtime/Runtime.h"
#include "platform/web/WebClient.h"
#include "platform/web/WebForm.h"

namespace qorvale {

namespace {

// One table serves all requests, so the next one to finish overwrites its fields; a callback must
// copy what it wants to keep.
constexpr const char* kResultTable = "WWWTableTemp";

struct HttpRequestHelperState {
  platform::WebHeaders AuthDic;
  http::Host host;
};

HttpRequestHelperState& S() {
  return Runtime::Current().State<HttpRequestHelperState>();
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  // The four-iterator form gives false for unequal lengths. The casts matter because std::tolower
  // is undefined for negative char values, which bytes above 127 can be.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// An unset lookup, a missing state and a state no longer alive all come back as null, so callers
// test once.
lua::State* ScriptState() {
  const auto& find = S().host.scriptState;
  lua::State* state = find ? find() : nullptr;
  return state != nullptr && state->alive() ? state : nullptr;
}

// Raw access throughout: the globals' metamethods (strict-mode scripts) are not asked.
bool PushGlobalTable(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (lua_istable(L, -1)) {
    return true;
  }
  lua_pop(L, 1);
  return false;
}

// Leaves WWWTableTemp on the stack, adding it to _G first when there is none; false, with
// nothing left, when that does not give a table.
bool PushResultTable(lua_State* L) {
  if (PushGlobalTable(L, kResultTable)) {
    return true;
  }
  if (!PushGlobalTable(L, "_G")) {
    return false;
  }
  lua_pushstring(L, kResultTable);
  lua_newtable(L);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  // Read again from the real globals table: a script can point the variable _G elsewhere, and then
  // the new table is not found here and the result is false.
  return PushGlobalTable(L, kResultTable);
}

// Expects the table on top of the stack; pushing key and value moves it to -3, and lua_rawset pops
// both, so calls can follow one another.
template <class V>
void SetField(lua_State* L, const char* name, const V& value) {
  lua_pushstring(L, name);
  lua::Push(L, value);
  lua_rawset(L, -3);
}

// The table as the callback's argument: a registry reference, as the call may run on
// another thread of the state than the one the table was found on.
struct TableRef {
  TableRef(lua_State* state, int reference) : L(state), ref(reference) {}
  // One object owns the registry slot; a copy would release the same slot twice.
  TableRef(const TableRef&) = delete;
  TableRef& operator=(const TableRef&) = delete;
  ~TableRef() { luaL_unref(L, LUA_REGISTRYINDEX, ref); }
  lua_State* L;
  int ref;
};

std::string FailureText(const platform::WebRequest& request) {
  if (request.state() != platform::WebRequestState::Finished) {
    return std::string("failed ") + platform::WebRequestStateName(request.state());
  }
  // A finished 404 gives "Not Found" when the response carried that phrase and "404" when it
  // carried none.
  return request.statusMessage().empty() ? std::to_string(request.statusCode())
                                         : request.statusMessage();
}

void WriteResult(lua_State* L, bool basic, const platform::WebRequest& request) {
  SetField(L, "isDone", true);
  if (!request.isSuccess()) {
    SetField(L, "text", "");
    SetField(L, "error", FailureText(request));
    return;
  }
  const std::string body = request.text();
  SetField(L, "text", Utf16ToUtf8(Utf8ToUtf16(body)));
  if (basic) {
    SetField(L, "data", body);
  }
  // Assigning nil removes the field, so an error from an earlier request does not outlive this
  // success.
  SetField(L, "error", nullptr);
}

}  // namespace

}  // namespace qorvale

namespace qorvale::lua {
template <>
struct Convert<TableRef> {
  static constexpr const char* kScriptType = "table";
  static void Push(lua_State* L, const TableRef& table) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, table.ref);
  }
};
}  // namespace qorvale::lua

namespace qorvale {

const platform::WebHeaders& HttpRequestHelper::AuthDic() {
  return S().AuthDic;
}

void HttpRequestHelper::SetHost(http::Host host) {
  S().host = std::move(host);
}

void HttpRequestHelper::AddWWWBasic(std::string url, lua::FunctionRef callback,
                                    std::int32_t nType) {
  Start(LoadWWWBasic(std::move(url), std::move(callback), nType));
}

void HttpRequestHelper::SendWWW(std::string url, std::shared_ptr<platform::WebForm> form,
                                lua::FunctionRef func, std::int32_t nType) {
  Start(LoadWWW(std::move(url), std::move(form), std::move(func), nType));
}

void HttpRequestHelper::SendWWWHead(std::string url, std::shared_ptr<platform::WebForm> form,
                                    lua::FunctionRef func, std::int32_t nType) {
  Start(LoadWWWHead(std::move(url), std::move(form), std::move(func), nType));
}

void HttpRequestHelper::AddHead(const std::string& key, const std::string& value) {
  if (!platform::IsValidRequestHeader(key, value)) {
    throw std::invalid_argument("not a valid request header: \"" + key + "\"");
  }
  auto& headers = S().AuthDic;
  // With "Accept" stored, adding "accept" is refused rather than replacing the value.
  const bool present = std::any_of(headers.begin(), headers.end(), [&](const auto& header) {
    return EqualNoCase(header.first, key);
  });
  if (present) {
    throw std::invalid_argument("header \"" + key + "\" is already added; ClearHead first");
  }
  headers.emplace_back(key, value);
}

void HttpRequestHelper::ClearHead() {
  S().AuthDic.clear();
}

platform::WebMethod HttpRequestHelper::GetTypeMethod(std::int32_t nType) {
  switch (nType) {
    case 1:
      return platform::WebMethod::Get;
    case 2:
      return platform::WebMethod::Head;
    case 3:
      return platform::WebMethod::Put;
    default:
      return platform::WebMethod::Post;
  }
}

platform::Task<> HttpRequestHelper::LoadWWWBasic(std::string url, lua::FunctionRef callback,
                                                 std::int32_t nType) {
  return Load(Kind::kBasic, std::move(url), nullptr, std::move(callback), nType);
}

platform::Task<> HttpRequestHelper::LoadWWW(std::string url,
                                            std::shared_ptr<platform::WebForm> form,
                                            lua::FunctionRef func, std::int32_t nType) {
  return Load(Kind::kForm, std::move(url), std::move(form), std::move(func), nType);
}

platform::Task<> HttpRequestHelper::LoadWWWHead(std::string url,
                                                std::shared_ptr<platform::WebForm> form,
                                                lua::FunctionRef func, std::int32_t nType) {
  return Load(Kind::kFormWithHeaders, std::move(url), std::move(form), std::move(func), nType);
}

void HttpRequestHelper::Start(platform::Task<> task) {
  const auto& find = S().host.taskOwner;
  platform::Component* owner = find ? find() : nullptr;
  if (owner == nullptr) {
    throw std::runtime_error("no boot controller on Helper.mainLogicObj");
  }
  owner->StartTask(std::move(task));
}

// Parameters are taken by value because the coroutine frame must own them: the caller's objects
// may be gone by the time the request ends.
platform::Task<> HttpRequestHelper::Load(Kind kind, std::string url,
                                         std::shared_ptr<platform::WebForm> form,
                                         lua::FunctionRef func, std::int32_t nType) {
  lua::State* state = ScriptState();
  if (state == nullptr) {
    co_return;
  }
  lua_State* L = state->L();
  if (!PushResultTable(L)) {
    core::LogError("GetTable WWWTableTemp failed");
    co_return;
  }
  // The first push only proves that the table can be had before anything is sent; it is popped so
  // that nothing of this task stays on the Lua stack while it is suspended.
  lua_pop(L, 1);

  // Throws, so that the engine logs it, for an address that is not absolute.
  auto request = std::make_shared<platform::WebRequest>(GetTypeMethod(nType), url);
  if (kind != Kind::kBasic && form) {
    request->SetForm(*form);
  }
  if (kind == Kind::kFormWithHeaders) {
    // Headers are read here, before the wait, so AddHead or ClearHead calls made during it do not
    // affect this request.
    for (const auto& [name, value] : S().AuthDic) {
      request->SetRequestHeader(name, value);
    }
  }
  Runtime::Current().web().Send(request);
  co_await platform::WaitFor(request);

  // The state may have gone, or the table been replaced, while the request ran.
  state = ScriptState();
  if (state == nullptr) {
    co_return;
  }
  L = state->L();
  if (!PushResultTable(L)) {
    core::LogError("GetTable WWWTableTemp failed");
    co_return;
  }
  WriteResult(L, kind == Kind::kBasic, *request);
  // luaL_ref pops the table, so the stack is level again before the call; the reference is
  // released when the coroutine's locals are destroyed.
  const TableRef table(L, luaL_ref(L, LUA_REGISTRYINDEX));
  if (func) {
    func.Call(table);
  }
}

}  // namespace qorvale
