/*
 * Holds one web request from setup to outcome. The setters refuse to run once the request is sent
 * or done; form fields and a raw body exclude each other, and a form is reduced to one of the two.
 * The outcome arrives in a single step that stores the result together with the final state, also
 * when an unsent request is aborted. Free helpers check header text, escape query values and let a
 * task wait for the end.
 */
#include "platform/web/WebRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/web/Redact.h"
#include "platform/web/WebClient.h"
#include "platform/web/WebForm.h"

namespace qorvale::platform {

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  // With both end iterators given, std::equal also compares the lengths, so "ETag" matches "etag"
  // but not "etag2".
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool IsHeaderName(std::string_view name) {
  // RFC 9110 token characters.
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kSpecials.find(c) != kSpecials.npos;
  });
}

bool IsHeaderValue(std::string_view value) {
  // An empty value passes. NUL needs its own search because the string literal's terminator is not
  // part of the set.
  return value.find_first_of("\r\n") == value.npos && value.find('\0') == value.npos;
}

// The scheme of an absolute address, lower-case; empty when `url` is not one.
std::string AbsoluteScheme(const std::string& url) {
  CURLU* parsed = curl_url();
  std::string scheme;
  char* part = nullptr;
  // With flags 0 curl refuses an address without a scheme, so "files/a.png" leaves the result
  // empty. The scheme comes back as a separate allocation that curl_free has to release.
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    scheme = part;
    curl_free(part);
  }
  curl_url_cleanup(parsed);
  return scheme;
}

}  // namespace

const char* WebMethodName(WebMethod method) {
  switch (method) {
    case WebMethod::Get:
      return "GET";
    case WebMethod::Head:
      return "HEAD";
    case WebMethod::Post:
      return "POST";
    case WebMethod::Put:
      return "PUT";
  }
  return "GET";
}

const char* WebRequestStateName(WebRequestState state) {
  switch (state) {
    case WebRequestState::Pending:
      return "Pending";
    case WebRequestState::Finished:
      return "Finished";
    case WebRequestState::Error:
      return "Error";
    case WebRequestState::Aborted:
      return "Aborted";
    case WebRequestState::ConnectionTimedOut:
      return "ConnectionTimedOut";
    case WebRequestState::TimedOut:
      return "TimedOut";
  }
  return "Error";
}

// Members are initialized in declaration order: state_ reads the error before it is moved into
// error_, and byteCount_ reads body_ after it was filled. Reordering these fields in the class
// would break that.
WebRequest::WebRequest(std::vector<std::uint8_t> body, std::string error)
    : sent_(true),
      state_(error.empty() ? WebRequestState::Finished : WebRequestState::Error),
      body_(std::move(body)),
      error_(std::move(error)),
      byteCount_(body_.size()) {}

WebRequest::WebRequest(WebMethod method, std::string url) : method_(method), url_(std::move(url)) {
  // Reads url_, since the parameter has already been moved from.
  const std::string scheme = AbsoluteScheme(url_);
  if (scheme != "http" && scheme != "https") {
    throw std::invalid_argument("not an absolute http or https address: " + RedactAddress(url_));
  }
}

WebRequest::~WebRequest() = default;

void WebRequest::RequireUnsent() const {
  // isDone() covers a request aborted before sending, which is final although sent_ is still
  // false.
  if (sent_ || isDone()) {
    throw std::logic_error("web request already sent: " + RedactAddress(url_));
  }
}

void WebRequest::AddField(std::string name, std::string value) {
  RequireUnsent();
  if (hasRawBody_) {
    throw std::logic_error("web request has a raw body, it cannot also carry form fields");
  }
  fields_.emplace_back(std::move(name), std::move(value));
}

void WebRequest::SetRawBody(std::vector<std::uint8_t> body, std::string contentType) {
  RequireUnsent();
  if (!fields_.empty()) {
    throw std::logic_error("web request has form fields, it cannot also carry a raw body");
  }
  if (!IsHeaderValue(contentType)) {
    throw std::invalid_argument("invalid content type for " + RedactAddress(url_));
  }
  rawBody_ = std::move(body);
  contentType_ = std::move(contentType);
  // A flag instead of a test of rawBody_, because an empty raw body rules out form fields as well.
  hasRawBody_ = true;
}

void WebRequest::SetForm(const WebForm& form) {
  // Checked here too, because a form without parts would never reach the check in AddField.
  RequireUnsent();
  if (!form.multipart()) {
    for (const WebForm::Part& part : form.parts()) {
      AddField(part.name, {part.value.begin(), part.value.end()});
    }
    return;
  }
  if (method_ == WebMethod::Get || method_ == WebMethod::Head) {
    throw std::invalid_argument(std::string("a form with binary data cannot be sent with ") +
                                WebMethodName(method_) + ": " + RedactAddress(url_));
  }
  // Body and header must carry the same boundary. It consists of letters, digits and hyphens, so
  // the header needs no quotes around it. SetRawBody still throws if fields were added earlier.
  const std::string boundary = form.NewBoundary();
  SetRawBody(form.MultipartBody(boundary), "multipart/form-data; boundary=" + boundary);
}

void WebRequest::SetRequestHeader(std::string name, std::string value) {
  RequireUnsent();
  if (!IsValidRequestHeader(name, value)) {
    throw std::invalid_argument("invalid request header \"" + name + "\" for " +
                                RedactAddress(url_));
  }
  if (hasRequestHeader(name)) {
    throw std::invalid_argument("duplicate request header \"" + name + "\" for " +
                                RedactAddress(url_));
  }
  requestHeaders_.emplace_back(std::move(name), std::move(value));
}

bool WebRequest::hasRequestHeader(std::string_view name) const {
  return std::any_of(requestHeaders_.begin(), requestHeaders_.end(),
                     [&](const auto& header) { return EqualNoCase(header.first, name); });
}

void WebRequest::set_keepAlive(bool keepAlive) {
  RequireUnsent();
  keepAlive_ = keepAlive;
}

void WebRequest::StreamToFile(std::filesystem::path path) {
  RequireUnsent();
  streamPath_ = std::move(path);
}

void WebRequest::TakeSha256() {
  RequireUnsent();
  takeSha256_ = true;
}

void WebRequest::ResumeStream(std::string identity) {
  RequireUnsent();
  // StreamToFile has to be called first.
  if (!streamPath_) {
    throw std::logic_error("only a streamed body can be resumed");
  }
  if (identity.find_first_of("\r\n") != std::string::npos) {
    throw std::invalid_argument("a resume identity is one line");
  }
  resumeIdentity_ = std::move(identity);
}

void WebRequest::Abort() {
  if (isDone()) {
    return;
  }
  if (client_ != nullptr) {
    // The client completes it; it may hold the last reference, so touch nothing after.
    client_->Abort(*this);
    return;
  }
  detail::WebOutcome outcome;
  outcome.state = WebRequestState::Aborted;
  outcome.error = "request aborted";
  // Never handed to a client, so no engine's clock ever saw it.
  Complete(std::move(outcome), -1, -1);
}

std::optional<std::string> WebRequest::responseHeader(std::string_view name) const {
  for (const auto& [key, value] : responseHeaders_) {
    // The first match wins, so a repeated header yields just its first value.
    if (EqualNoCase(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

void WebRequest::Complete(detail::WebOutcome outcome, double time, std::int64_t frame) {
  // From here on Abort no longer reaches the client. outcome.state has to be a final one: with its
  // default, Pending, isDone() would stay false and WaitFor would go on waiting.
  client_ = nullptr;
  state_ = outcome.state;
  error_ = std::move(outcome.error);
  statusCode_ = outcome.statusCode;
  statusMessage_ = std::move(outcome.statusMessage);
  responseHeaders_ = std::move(outcome.headers);
  body_ = std::move(outcome.body);
  byteCount_ = outcome.byteCount;
  resumedFrom_ = outcome.resumedFrom;
  md5_ = std::move(outcome.md5);
  sha256_ = std::move(outcome.sha256);
  completedAt_ = time;
  completedFrame_ = frame;
}

bool IsValidRequestHeader(std::string_view name, std::string_view value) {
  return IsHeaderName(name) && IsHeaderValue(value);
}

Until WaitFor(std::shared_ptr<WebRequest> request) {
  // The condition owns a reference, so the request outlives the wait even if the caller drops its
  // own. The pointer is dereferenced unchecked and must not be null.
  return Until([request = std::move(request)] { return request->isDone(); });
}

std::string EscapeQueryValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Unsigned, because a negative char would give a negative index into kHex. The byte 0xC3
    // splits into 12 and 3 and becomes %C3; a space becomes %20, not a plus sign.
    const auto byte = static_cast<unsigned char>(c);
    // Explicit ranges keep the result independent of the locale, unlike std::isalnum.
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '_' || c == '.' || c == '~') {
      escaped.push_back(c);
    } else {
      escaped.push_back('%');
      escaped.push_back(kHex[byte >> 4]);
      escaped.push_back(kHex[byte & 0xF]);
    }
  }
  return escaped;
}

}  // namespace qorvale::platform
