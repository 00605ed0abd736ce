/*
 * Binds the static functions of HttpRequestHelper to a script class of the same name. Each request
 * lambda moves its converted script arguments on and turns an omitted request type into 0, which
 * GetTypeMethod maps to POST. The stored headers go out to scripts through the HeaderSnapshot
 * conversion.
 */
#include "http/HttpApi.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/web/WebForm.h"

namespace qorvale::http {
namespace {
// AuthDic as scripts read it: a fresh table of name to value; changes go through AddHead.
struct HeaderSnapshot {
  // A reference, not a copy: the snapshot must be pushed before the stored headers change or go
  // away.
  const platform::WebHeaders& headers;
};
}  // namespace
}  // namespace qorvale::http

namespace qorvale::lua {
// Must stand before Register, whose AuthDic getter makes the compiler use this conversion.
template <>
struct Convert<http::HeaderSnapshot> {
  static constexpr const char* kScriptType = "table<string, string>";
  static void Push(lua_State* L, const http::HeaderSnapshot& snapshot) {
    lua_createtable(L, 0, static_cast<int>(snapshot.headers.size()));
    for (const auto& [name, value] : snapshot.headers) {
      lua::Push(L, name, value);
      // Key and value lie above the table, which puts it at -3; the call pops both and leaves the
      // table on top as the result.
      lua_rawset(L, -3);
    }
  }
};
}  // namespace qorvale::lua

namespace qorvale::http {

void Register(lua::State& state, Host host) {
  // Stored before the class is registered, so the first script call already finds its host.
  HttpRequestHelper::SetHost(std::move(host));
  using Form = std::shared_ptr<platform::WebForm>;
  using Type = std::optional<std::int32_t>;
  state.Class<HttpRequestHelper>("HttpRequestHelper")
      .StaticProperty("AuthDic", [] { return HeaderSnapshot{HttpRequestHelper::AuthDic()}; })
      .StaticMethod("AddWWWBasic",
                    [](std::string url, lua::FunctionRef callback, Type nType) {
                      HttpRequestHelper::AddWWWBasic(std::move(url), std::move(callback),
                                                     nType.value_or(0));
                    })
      .StaticMethod("SendWWW",
                    [](std::string url, Form form, lua::FunctionRef func, Type nType) {
                      HttpRequestHelper::SendWWW(std::move(url), std::move(form), std::move(func),
                                                 nType.value_or(0));
                    })
      .StaticMethod("SendWWWHead",
                    [](std::string url, Form form, lua::FunctionRef func, Type nType) {
                      HttpRequestHelper::SendWWWHead(std::move(url), std::move(form),
                                                     std::move(func), nType.value_or(0));
                    })
      .StaticMethod("AddHead",
                    [](const std::string& key, const std::string& value) {
                      HttpRequestHelper::AddHead(key, value);
                    })
      .StaticMethod("ClearHead", [] { HttpRequestHelper::ClearHead(); });
}

}  // namespace qorvale::http
