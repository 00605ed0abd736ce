#include "http/HttpApi.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/web/WebForm.h"

namespace qorvale::http {

void Register(lua::State& state, Host host) {
  HttpRequestHelper::SetHost(std::move(host));
  using Form = std::shared_ptr<platform::WebForm>;
  using Type = std::optional<std::int32_t>;
  state.Class<HttpRequestHelper>("HttpRequestHelper")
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
