#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/lua/FunctionRef.h"
#include "platform/tasks/Task.h"
#include "platform/web/WebRequest.h"

namespace qorvale {

namespace lua {
class State;
}  // namespace lua

namespace platform {
class Component;
class WebForm;
}  // namespace platform

namespace http {
// What the helper takes of the layers above it: the script host's state (none before it is
// created and after it is disposed) and the boot controller its tasks run on (none when
// there is no boot controller).
struct Host {
  std::function<lua::State*()> scriptState;
  std::function<platform::Component*()> taskOwner;
};
}  // namespace http

// HTTP requests for scripts. Each request is a task on the boot controller that sends it,
// waits for its end, writes the outcome into the script table WWWTableTemp and calls the
// script function, if any, with that table. Main thread only.
//
// WWWTableTemp after a request: isDone true; on success (a response with a status from 200
// to 299 or 304) text is the body as UTF-8 and error is nil; otherwise text is empty and
// error is the response's reason phrase (its status code when it has none, as HTTP/2
// responses do) or "failed " and the final state's name when no response came. Bare
// requests also set data to the body bytes on success; a failure leaves data as it was.
//
// A form request without a form sends no fields: an empty body for POST and PUT.
class HttpRequestHelper {
 public:
  HttpRequestHelper() = delete;

  // Extra headers of every SendWWWHead request, in the order added.
  static const platform::WebHeaders& AuthDic();

  // Each starts its task on the boot controller at once; std::runtime_error without one.
  static void AddWWWBasic(std::string url, lua::FunctionRef callback, std::int32_t nType = 0);
  static void SendWWW(std::string url, std::shared_ptr<platform::WebForm> form,
                      lua::FunctionRef func, std::int32_t nType = 0);
  static void SendWWWHead(std::string url, std::shared_ptr<platform::WebForm> form,
                          lua::FunctionRef func, std::int32_t nType = 0);

  // Throws std::invalid_argument for a key AuthDic already has (header names compare
  // without regard to case, as the web client's do) and for a header the client refuses.
  static void AddHead(const std::string& key, const std::string& value);
  static void ClearHead();

  // 1 GET, 2 HEAD, 3 PUT, anything else POST.
  static platform::WebMethod GetTypeMethod(std::int32_t nType);

  static platform::Task<> LoadWWWBasic(std::string url, lua::FunctionRef callback,
                                       std::int32_t nType);
  static platform::Task<> LoadWWW(std::string url, std::shared_ptr<platform::WebForm> form,
                                  lua::FunctionRef func, std::int32_t nType);
  static platform::Task<> LoadWWWHead(std::string url, std::shared_ptr<platform::WebForm> form,
                                      lua::FunctionRef func, std::int32_t nType);

  // Set by the module's script registration.
  static void SetHost(http::Host host);

 private:
  enum class Kind { kBasic, kForm, kFormWithHeaders };
  static platform::Task<> Load(Kind kind, std::string url, std::shared_ptr<platform::WebForm> form,
                               lua::FunctionRef func, std::int32_t nType);
  static void Start(platform::Task<> task);
};

}  // namespace qorvale
