#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/tasks/Task.h"

namespace qorvale::platform {

class WebClient;
class WebForm;

enum class WebMethod { Get, Head, Post, Put };

// Pending until the request has ended; the other five are its final states.
enum class WebRequestState { Pending, Finished, Error, Aborted, ConnectionTimedOut, TimedOut };

const char* WebMethodName(WebMethod method);
const char* WebRequestStateName(WebRequestState state);

using WebHeaders = std::vector<std::pair<std::string, std::string>>;

namespace detail {
// What the client thread hands back for one request.
struct WebOutcome {
  WebRequestState state = WebRequestState::Pending;
  std::string error;
  long statusCode = 0;
  std::string statusMessage;
  WebHeaders headers;
  std::vector<std::uint8_t> body;
  std::uint64_t byteCount = 0;
  std::uint64_t resumedFrom = 0;
  std::string md5;
  std::string sha256;
};
}  // namespace detail

// An HTTP request or a request for a built-in file. The caller fills in the request, hands
// it to WebClient::Send and reads the outcome once isDone(). Everything here is touched on
// the main thread only: the client thread works on its own copy and hands the outcome back
// through the client's completion queue.
//
// error() is empty on success. A request succeeds when a response arrived with a status
// from 200 to 299 or 304; otherwise error() holds the transport failure, or the status code
// and reason phrase ("404 Not Found") of a response that arrived.
class WebRequest {
 public:
  WebRequest() = default;
  // A request that has already completed with this body and error text.
  WebRequest(std::vector<std::uint8_t> body, std::string error);
  // An HTTP request; throws std::invalid_argument unless `url` is an absolute http or https
  // address.
  WebRequest(WebMethod method, std::string url);
  WebRequest(const WebRequest&) = delete;
  WebRequest& operator=(const WebRequest&) = delete;
  ~WebRequest();

  // Setup, before sending; each throws std::logic_error once the request was sent.
  // Form fields go into an application/x-www-form-urlencoded body for POST and PUT and into
  // the query string for GET and HEAD. A request carries either form fields or a raw body.
  void AddField(std::string name, std::string value);
  void SetRawBody(std::vector<std::uint8_t> body,
                  std::string contentType = "application/octet-stream");
  // A form of text fields goes in as fields; a form with binary data as a multipart raw
  // body, which GET and HEAD cannot carry (std::invalid_argument).
  void SetForm(const WebForm& form);
  // Throws std::invalid_argument for a header name this request already has (names compare
  // without regard to case) and for names or values that would break the header block.
  void SetRequestHeader(std::string name, std::string value);
  // Off: the request asks the server to close the connection and the connection is not
  // reused afterwards.
  void set_keepAlive(bool keepAlive);
  // Writes the response body to `path` (created or truncated) instead of keeping it, and
  // computes its MD5 on the way. The file is kept only when the request succeeds.
  void StreamToFile(std::filesystem::path path);
  // Also takes the SHA-256 of the body as it arrives, streamed or kept.
  void TakeSha256();
  // Makes the streamed body resumable. `identity` (one line) names what the body is meant to
  // be. When the stream file holds bytes and its resume record (ResumeRecord.h) has the same
  // identity, the request asks only for the rest, with Range and If-Range carrying the
  // record's validator: a 206 from that offset appends, any other success replaces the file.
  // The digests then cover the whole file, the kept bytes first. As soon as a response
  // arrives the record is rewritten with its validator (ETag, else Last-Modified), or removed
  // when it has none, so that a run cut short can be resumed. On success the file and its
  // record stay for the caller (RemoveResumable); on failure both are removed.
  void ResumeStream(std::string identity);

  WebMethod method() const { return method_; }
  const std::string& url() const { return url_; }
  const WebHeaders& fields() const { return fields_; }
  const WebHeaders& requestHeaders() const { return requestHeaders_; }
  bool hasRequestHeader(std::string_view name) const;
  const std::vector<std::uint8_t>& rawBody() const { return rawBody_; }
  const std::string& contentType() const { return contentType_; }
  bool keepAlive() const { return keepAlive_; }
  const std::optional<std::filesystem::path>& streamPath() const { return streamPath_; }
  bool takesSha256() const { return takeSha256_; }
  const std::optional<std::string>& resumeIdentity() const { return resumeIdentity_; }
  bool sent() const { return sent_; }

  // Ends the request at once as Aborted (main thread). Nothing happens once it is done.
  void Abort();

  WebRequestState state() const { return state_; }
  bool isDone() const { return state_ != WebRequestState::Pending; }
  bool isSuccess() const { return isDone() && error_.empty(); }
  const std::string& error() const { return error_; }
  void set_error(std::string error) { error_ = std::move(error); }

  // Response; status code 0 and an empty message when no HTTP response arrived (built-in
  // files, failures).
  long statusCode() const { return statusCode_; }
  const std::string& statusMessage() const { return statusMessage_; }
  const WebHeaders& responseHeaders() const { return responseHeaders_; }
  std::optional<std::string> responseHeader(std::string_view name) const;
  std::vector<std::uint8_t>& bytes() { return body_; }
  const std::vector<std::uint8_t>& bytes() const { return body_; }
  std::string text() const { return {body_.begin(), body_.end()}; }
  // Body bytes received (also when streamed to a file) and, for a streamed body, their MD5
  // as 32 lower-case hex digits.
  std::uint64_t byteCount() const { return byteCount_; }
  const std::string& md5() const { return md5_; }
  // The bytes a resumable stream kept from before; 0 when the body started over.
  std::uint64_t resumedFrom() const { return resumedFrom_; }
  // The body's SHA-256 as 64 lower-case hex digits, when TakeSha256() asked for it.
  const std::string& sha256() const { return sha256_; }

  // Engine time and frame in which the request was marked done; -1 before, and for a
  // request aborted before it was sent.
  double completedAt() const { return completedAt_; }
  std::int64_t completedFrame() const { return completedFrame_; }

 private:
  friend class WebClient;

  void RequireUnsent() const;
  void Complete(detail::WebOutcome outcome, double time, std::int64_t frame);

  WebMethod method_ = WebMethod::Get;
  std::string url_;
  WebHeaders fields_;
  WebHeaders requestHeaders_;
  std::vector<std::uint8_t> rawBody_;
  bool hasRawBody_ = false;
  std::string contentType_;
  bool keepAlive_ = true;
  std::optional<std::filesystem::path> streamPath_;
  bool takeSha256_ = false;
  std::optional<std::string> resumeIdentity_;

  bool sent_ = false;
  WebClient* client_ = nullptr;  // while the client is working on it
  std::uint64_t id_ = 0;

  WebRequestState state_ = WebRequestState::Pending;
  std::vector<std::uint8_t> body_;
  std::string error_;
  long statusCode_ = 0;
  std::string statusMessage_;
  WebHeaders responseHeaders_;
  std::uint64_t byteCount_ = 0;
  std::uint64_t resumedFrom_ = 0;
  std::string md5_;
  std::string sha256_;
  double completedAt_ = -1;
  std::int64_t completedFrame_ = -1;
};

// Whether SetRequestHeader would take this name and value (leaving duplicates aside).
bool IsValidRequestHeader(std::string_view name, std::string_view value);

// Percent-encodes every byte of `text` except the unreserved characters A-Z a-z 0-9 - _ . ~,
// so that the result is one query value whatever it holds (UTF-8 is encoded byte by byte).
std::string EscapeQueryValue(std::string_view text);

// `co_await WaitFor(request)` resumes the task in the frame the request was marked done.
Until WaitFor(std::shared_ptr<WebRequest> request);

}  // namespace qorvale::platform
