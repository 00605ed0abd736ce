// The channel login's two web requests: the operator's token check and the login verification.
#include <string_view>

#include "core/SharedValues.h"
#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"
#include "platform/runtime/Runtime.h"
#include "platform/web/Redact.h"
#include "platform/web/WebClient.h"
#include "sdk/SDK.h"

namespace qorvale {

namespace {

constexpr std::string_view kCheckTokenPath = "/api/cp/checkToken";

std::string Endpoint(std::string base) {
  // Trailing slashes go, so a base written with none, one or several gives the same address, with
  // a single slash before the path.
  while (base.ends_with('/')) {
    base.pop_back();
  }
  return base + std::string(kCheckTokenPath);
}

}  // namespace

SDK* SDK::Find() {
  platform::SceneObject* object = core::Shared().mainLogicObj.Get();
  return object != nullptr ? object->GetComponent<SDK>() : nullptr;
}

void SDK::startCheckToken(std::int32_t appid, const std::string& umid, const std::string& token,
                          const std::string& sig) {
  const platform::Config::Sdk& settings = Runtime::Current().config().sdk;
  // The text values are escaped so that characters such as & or = in them cannot split the query;
  // appid is a number and needs no escaping.
  const std::string query =
      "appid=" + std::to_string(appid) + "&umid=" + platform::EscapeQueryValue(umid) +
      "&token=" + platform::EscapeQueryValue(token) + "&sig=" + platform::EscapeQueryValue(sig);
  // starts_with is true for an empty prefix, so without the first test an unset prefix would send
  // every token to the secondary endpoint.
  const bool secondary =
      !settings.tokenSecondaryPrefix.empty() && token.starts_with(settings.tokenSecondaryPrefix);
  const std::string& base = secondary ? settings.tokenCheckSecondary : settings.tokenCheckPrimary;
  if (base.empty()) {
    engine().console().LogWarning("token check not sent: [sdk] token_check_url is not set");
    return;
  }
  StartTask(SendGet(Endpoint(base) + "?" + query));
}

void SDK::StartSendPost(std::string url, platform::WebHeaders fields) {
  // A bad address is the caller's error, not a failed request.
  platform::WebRequest(platform::WebMethod::Post, url);
  StartTask(SendPost(std::move(url), std::move(fields)));
}

// The operator's answer is its own business: it is neither read nor retried.
platform::Task<> SDK::SendGet(std::string url) {
  engine().console().Log("token check " + platform::RedactAddress(url));
  auto request = std::make_shared<platform::WebRequest>(platform::WebMethod::Get, url);
  Runtime::Current().web().Send(request);
  co_await platform::WaitFor(request);
}

// The address and the fields are taken by value because the coroutine must own them while it
// waits, after the caller's strings may be gone.
platform::Task<> SDK::SendPost(std::string _url, platform::WebHeaders _wForm) {
  auto request = std::make_shared<platform::WebRequest>(platform::WebMethod::Post, _url);
  for (auto& [name, value] : _wForm) {
    request->AddField(std::move(name), std::move(value));
  }
  Runtime::Current().web().Send(request);
  co_await platform::WaitFor(request);
  // A failed request changes nothing: the earlier SdkUserID stays and no script is called.
  if (!request->isSuccess()) {
    engine().console().Log("Post error:" + platform::RedactCredentials(request->error()));
    co_return;
  }
  const std::string text = request->text();
  engine().console().Log("Post text:" + platform::RedactCredentials(text));
  // SdkUserID still holds the user of the previous verification here, so this test must come
  // before the assignment below. On a first login it is empty and the answer "0" causes no Logout.
  if (text == "0" && !SdkUserID().empty()) {
    CallScript("LoginModule.Logout");
  }
  // Uid is read only now, after the wait and the possible Logout, so the value recorded is the
  // current one and not the one at sending.
  SdkUserID() = core::Shared().Uid;
  ReportStep(5, "user loin ok");
  CallScript("LoginModule.LoginOK");
}

}  // namespace qorvale
