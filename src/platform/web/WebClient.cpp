/*
 * Runs HTTP transfers and built-in file reads on one worker thread and reports their results on
 * the thread that polls. Send() copies a request into a command, the worker turns it into a
 * transfer on libcurl's multi handle, and the outcome travels back through the completion queue to
 * Poll(), which ends the request. The two sides share the locked command list and the completion
 * queue, and refer to a request by its id. A request leaves the in-flight map before it is ended,
 * so a completion that arrives after an abort finds no entry and is dropped.
 */
#include "platform/web/WebClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <variant>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/files/SafeName.h"
#include "platform/threads/MainThreadQueue.h"
#include "platform/threads/WorkerThread.h"
#include "platform/web/ResumeRecord.h"
#include "platform/web/StreamDigest.h"

namespace qorvale::platform {

namespace {

// How long the client thread sleeps when nothing happens; every new command wakes it.
constexpr int kIdlePollMs = 1000;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct StartTransfer {
  std::uint64_t id = 0;
  WebMethod method = WebMethod::Get;
  std::string url;
  std::vector<std::string> headerLines;
  std::string body;
  bool keepAlive = true;
  std::optional<std::filesystem::path> streamPath;
  bool takeSha256 = false;
  std::optional<std::string> resumeIdentity;
  // These are long because curl_easy_setopt is variadic: it reads numeric options as long, and an
  // argument of another width would be misread.
  long connectTimeoutMs = 0;
  long requestTimeoutMs = 0;
  long maxRedirects = 0;
};

struct ReadFile {
  std::uint64_t id = 0;
  std::filesystem::path path;
};

struct CancelTransfer {
  std::uint64_t id = 0;
};

using Command = std::variant<StartTransfer, ReadFile, CancelTransfer>;

struct Completion {
  std::uint64_t id = 0;
  detail::WebOutcome outcome;
};

detail::WebOutcome Failure(WebRequestState state, std::string error) {
  detail::WebOutcome outcome;
  outcome.state = state;
  outcome.error = std::move(error);
  return outcome;
}

bool IsSuccessStatus(long status) {
  // 304 counts as success because it answers a conditional request: there is no new body, but
  // nothing failed. Finish() therefore leaves its error text empty.
  return (status >= 200 && status <= 299) || status == 304;
}

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == text.npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// "HTTP/1.1 404 Not Found" → "Not Found"; HTTP/2 status lines have none.
std::string ReasonPhrase(std::string_view statusLine) {
  const auto codeStart = statusLine.find(' ');
  if (codeStart == statusLine.npos) {
    return {};
  }
  // In "HTTP/1.1 404 Not Found" the first space is at 8 and the second at 12, so the phrase starts
  // at 13. Header() trims the line first, so "HTTP/1.1 200 " has no second space left and gives an
  // empty phrase.
  const auto reasonStart = statusLine.find(' ', codeStart + 1);
  if (reasonStart == statusLine.npos) {
    return {};
  }
  return std::string(Trim(statusLine.substr(reasonStart + 1)));
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // std::tolower is undefined for negative values other than EOF, which a plain char can hold
    // for bytes above 127, hence the casts.
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<std::string> HeaderValue(const WebHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (EqualNoCase(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

// The first byte of a "Content-Range: bytes FIRST-LAST/SIZE"; none when it is not one.
std::optional<std::uint64_t> ContentRangeStart(const WebHeaders& headers) {
  const auto range = HeaderValue(headers, "Content-Range");
  constexpr std::string_view kUnit = "bytes ";
  if (!range || !range->starts_with(kUnit)) {
    return std::nullopt;
  }
  std::uint64_t first = 0;
  const char* begin = range->data() + kUnit.size();
  const char* end = range->data() + range->size();
  const auto [at, error] = std::from_chars(begin, end, first);
  if (error != std::errc() || at == begin || at == end || *at != '-') {
    return std::nullopt;
  }
  return first;
}

// Feeds the first `size` bytes of `file` to the digests; false when it holds fewer.
bool DigestPrefix(const std::filesystem::path& file, std::uint64_t size,
                  std::initializer_list<StreamDigest*> digests) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  // With 2.5 MiB to feed, the reads are 1, 1 and 0.5 MiB. A file that is too short fails the
  // stream on its last read, which ends the loop with `size` above zero. The digests have taken
  // the partial bytes by then, so after a false result they are of no further use.
  while (size > 0 && in) {
    in.read(buffer.data(),
            static_cast<std::streamsize>(std::min<std::uint64_t>(size, buffer.size())));
    const auto got = static_cast<std::size_t>(in.gcount());
    for (StreamDigest* digest : digests) {
      if (digest != nullptr) {
        digest->Update(std::string_view(buffer.data(), got));
      }
    }
    size -= got;
  }
  return size == 0;
}

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Letters, digits and these four marks stay as they are; other bytes become %XX one by one. A
    // space gives "%20", and a two-byte UTF-8 character such as C3 A9 gives "%C3%A9".
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string EncodeFields(const WebHeaders& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) {
      out += '&';
    }
    out += UrlEncode(name) + "=" + UrlEncode(value);
  }
  return out;
}

std::string WithQuery(const std::string& url, const std::string& query) {
  if (query.empty()) {
    return url;
  }
  CURLU* parsed = curl_url();
  std::string result = url;
  char* full = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_set(parsed, CURLUPART_QUERY, query.c_str(), CURLU_APPENDQUERY) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_URL, &full, 0) == CURLUE_OK) {
    result = full;
    // curl_url_get allocates the string it returns, so it has to go back through curl_free once
    // copied.
    curl_free(full);
  }
  curl_url_cleanup(parsed);
  return result;
}

std::vector<std::string> HeaderLines(const WebRequest& request) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : request.requestHeaders()) {
    // libcurl drops a header written "Name:"; "Name;" sends it with an empty value.
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  const bool hasBody = request.method() == WebMethod::Post || request.method() == WebMethod::Put;
  if (hasBody && !request.hasRequestHeader("Content-Type")) {
    // Form fields win over a raw body, and Send() picks the body by the same rule; the two must
    // agree, or the type sent would not describe the bytes.
    const bool raw = request.fields().empty() && !request.contentType().empty();
    lines.push_back("Content-Type: " +
                    (raw ? request.contentType() : "application/x-www-form-urlencoded"));
  }
  if (!request.keepAlive() && !request.hasRequestHeader("Connection")) {
    lines.push_back("Connection: close");
  }
  // A large body would otherwise wait for "100 Continue" first.
  if (hasBody && !request.hasRequestHeader("Expect")) {
    lines.push_back("Expect:");
  }
  return lines;
}

long Milliseconds(double seconds) {
  return std::lround(seconds * 1000.0);
}

// One transfer on the client thread: the easy handle with everything it points to, and
// the outcome collected while it runs.
class Transfer {
 public:
  // Configure() hands libcurl pointers into this object: the address, the body, the error buffer
  // and `this` itself. The object must therefore stay at one address while the handle lives, which
  // is why copying is deleted and the worker holds it by unique_ptr.
  explicit Transfer(StartTransfer start) : request_(std::move(start)), easy_(curl_easy_init()) {
    for (const auto& line : request_.headerLines) {
      headers_ = curl_slist_append(headers_, line.c_str());
    }
    Configure();
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    DiscardStream();
    // The handle still points at the header list, so it is cleaned up before the list is freed.
    curl_easy_cleanup(easy_);
    curl_slist_free_all(headers_);
  }

  std::uint64_t id() const { return request_.id; }
  CURL* easy() const { return easy_; }

  // Opens the stream file, if any, and starts the digests taken on arrival; on failure
  // returns the error text.
  std::optional<std::string> OpenStream() {
    // Started ahead of the resume branch, so that OpenResumable() can feed the kept bytes to it
    // before the new ones arrive.
    if (request_.takeSha256) {
      sha256_.emplace(StreamDigest::Kind::Sha256);
    }
    if (!request_.streamPath) {
      return std::nullopt;
    }
    if (request_.resumeIdentity) {
      OfferResume();
      return std::nullopt;  // the response decides how the file is opened
    }
    file_ = std::fopen(request_.streamPath->c_str(), "wb");
    if (file_ == nullptr) {
      return "cannot open " + request_.streamPath->string() + ": " + std::strerror(errno);
    }
    md5_.emplace(StreamDigest::Kind::Md5);
    return std::nullopt;
  }

  // Called once, when libcurl reports the transfer done and while the handle is still valid. It
  // ends the digests and moves the outcome out, so a second call would have nothing left to
  // report.
  detail::WebOutcome Finish(CURLcode code) {
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &outcome_.statusCode);
    if (code == CURLE_OK) {
      outcome_.state = WebRequestState::Finished;
    } else {
      outcome_.state = StateFor(code);
      // The most specific text wins. When a callback refuses data, libcurl knows just that writing
      // failed, while `writeError_` names the file and the cause.
      outcome_.error = !writeError_.empty()   ? writeError_
                       : errorBuffer_[0] != 0 ? std::string(errorBuffer_)
                                              : std::string(curl_easy_strerror(code));
    }
    // Write() normally opens a resumable file, but libcurl does not call it for a response without
    // body bytes.
    if (code == CURLE_OK && file_ == nullptr && request_.resumeIdentity) {
      OpenResumable();  // an empty body
    }
    // Closing comes before the status check because it can still turn the state into Error; the
    // status text is then skipped and the write error stays.
    if (file_ != nullptr) {
      CloseStream();
    }
    if (sha256_) {
      outcome_.sha256 = sha256_->Hex();
    }
    // The state stays Finished for a bad status; the failure shows in the error text, for example
    // "404 Not Found", or just "404" when the server sent no phrase.
    if (outcome_.state == WebRequestState::Finished && !IsSuccessStatus(outcome_.statusCode)) {
      outcome_.error = std::to_string(outcome_.statusCode);
      if (!outcome_.statusMessage.empty()) {
        outcome_.error += " " + outcome_.statusMessage;
      }
    }
    if (request_.streamPath && !outcome_.error.empty()) {
      RemoveResumable(*request_.streamPath);
    }
    return std::move(outcome_);
  }

 private:
  template <class T>
  void Set(CURLoption option, T value) {
    curl_easy_setopt(easy_, option, value);
  }

  void Configure() {
    Set(CURLOPT_URL, request_.url.c_str());
    Set(CURLOPT_PRIVATE, this);
    Set(CURLOPT_ERRORBUFFER, errorBuffer_);
    // Keeps libcurl from using signals for its time-outs, which is not workable in a program with
    // several threads.
    Set(CURLOPT_NOSIGNAL, 1L);
    Set(CURLOPT_PROXY, "");
    Set(CURLOPT_PROTOCOLS_STR, "http,https");
    Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    Set(CURLOPT_FOLLOWLOCATION, 1L);
    Set(CURLOPT_MAXREDIRS, request_.maxRedirects);
    Set(CURLOPT_CONNECTTIMEOUT_MS, request_.connectTimeoutMs);
    Set(CURLOPT_TIMEOUT_MS, request_.requestTimeoutMs);
    Set(CURLOPT_HTTPHEADER, headers_);
    Set(CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    Set(CURLOPT_WRITEDATA, this);
    Set(CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    Set(CURLOPT_HEADERDATA, this);
    if (!request_.keepAlive) {
      Set(CURLOPT_FORBID_REUSE, 1L);
    }
    switch (request_.method) {
      case WebMethod::Get:
        Set(CURLOPT_HTTPGET, 1L);
        break;
      case WebMethod::Head:
        Set(CURLOPT_NOBODY, 1L);
        break;
      case WebMethod::Put:
        // This changes the method name alone; the fall-through then sets up the body exactly as
        // for POST.
        Set(CURLOPT_CUSTOMREQUEST, "PUT");
        [[fallthrough]];
      case WebMethod::Post:
        Set(CURLOPT_POST, 1L);
        // The explicit size lets the body hold zero bytes, which would otherwise end it early.
        // libcurl does not copy CURLOPT_POSTFIELDS, so `request_.body` must stay unchanged until
        // the transfer ends.
        Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
        Set(CURLOPT_POSTFIELDS, request_.body.data());
        break;
    }
  }

  WebRequestState StateFor(CURLcode code) const {
    if (code != CURLE_OPERATION_TIMEDOUT) {
      return WebRequestState::Error;
    }
    // Nothing of the request went out: no connection was made in time.
    long requestBytes = 0;
    curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &requestBytes);
    return requestBytes > 0 ? WebRequestState::TimedOut : WebRequestState::ConnectionTimedOut;
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
    const std::size_t bytes = size * count;
    // Returning a count other than the one received tells libcurl to stop the transfer with a
    // write error, which Finish() then words from `writeError_`.
    return static_cast<Transfer*>(self)->Write(data, bytes) ? bytes : 0;
  }

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    static_cast<Transfer*>(self)->Header(std::string_view(data, size * count));
    return size * count;
  }

  bool Write(const char* data, std::size_t size) {
    if (request_.resumeIdentity && file_ == nullptr && !OpenResumable()) {
      return false;
    }
    // Counts what arrived in this transfer. Kept bytes from an earlier run are reported apart, in
    // `resumedFrom`.
    outcome_.byteCount += size;
    if (sha256_) {
      sha256_->Update(std::string_view(data, size));
    }
    // Without a stream path the body collects in memory. SHA-256 covers both cases when asked for,
    // whereas MD5 is taken for files alone.
    if (file_ == nullptr) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
      outcome_.body.insert(outcome_.body.end(), bytes, bytes + size);
      return true;
    }
    if (std::fwrite(data, 1, size, file_) != size) {
      writeError_ = "cannot write " + request_.streamPath->string() + ": " + std::strerror(errno);
      return false;
    }
    md5_->Update(std::string_view(data, size));
    return true;
  }

  // Each call is one header line; a status line starts the headers of a new response
  // (after a redirect), whose headers replace those collected so far.
  void Header(std::string_view line) {
    line = Trim(line);
    if (line.starts_with("HTTP/")) {
      outcome_.headers.clear();
      outcome_.statusMessage = ReasonPhrase(line);
      return;
    }
    // The first colon splits the line, so "Date: Tue, 10:20:30" keeps the later colons in its
    // value. The blank line that ends the headers is empty after trimming, has no colon and is
    // passed over.
    const auto colon = line.find(':');
    if (colon == line.npos) {
      return;
    }
    outcome_.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                  std::string(Trim(line.substr(colon + 1))));
  }

  // Asks for the rest of a kept copy that an earlier run of the same download left.
  void OfferResume() {
    const auto record = ReadResumeRecord(*request_.streamPath);
    std::error_code ec;
    const std::uintmax_t kept = std::filesystem::file_size(*request_.streamPath, ec);
    // A copy is offered when its record is whole, its identity matches this request and it has at
    // least one byte. Otherwise `keptBytes_` stays 0, no range is asked for and OpenResumable()
    // starts the file over.
    if (!record || record->identity != *request_.resumeIdentity || ec || kept == 0) {
      return;
    }
    keptBytes_ = kept;
    headers_ = curl_slist_append(headers_, ("Range: bytes=" + std::to_string(kept) + "-").c_str());
    // With 1000 bytes kept the range reads "bytes=1000-". If-Range makes it conditional: a server
    // whose content no longer matches the validator answers 200 with the whole body, so old and
    // new content are not joined.
    headers_ = curl_slist_append(headers_, ("If-Range: " + record->validator).c_str());
    // Set again because Configure() ran before these lines were added: if the list was empty then,
    // libcurl was given a null head.
    Set(CURLOPT_HTTPHEADER, headers_);
  }

  // At the first body byte: a 206 from the kept length continues the copy, after its bytes
  // went through the digests; anything else starts the file over.
  bool OpenResumable() {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    const std::filesystem::path& path = *request_.streamPath;
    const bool append = keptBytes_ > 0 && status == 206;
    // A missing or unreadable Content-Range compares unequal too, so it is refused. With 1000
    // bytes kept, "bytes 1000-4999/5000" passes, and a range starting at 0 fails, since appending
    // it would repeat bytes.
    if (append && ContentRangeStart(outcome_.headers) != keptBytes_) {
      writeError_ = "the server sent a range other than the rest of " + path.string();
      return false;
    }
    md5_.emplace(StreamDigest::Kind::Md5);
    // The digests must see the file in order, kept part first, so that their results cover the
    // whole file and not just the new bytes. This also proves that the kept part can still be read
    // to its full length.
    if (append && !DigestPrefix(path, keptBytes_, {&*md5_, sha256_ ? &*sha256_ : nullptr})) {
      writeError_ = "cannot read the kept part of " + path.string();
      return false;
    }
    // "ab" writes behind the kept bytes; "wb" empties the file first, so nothing of an older copy
    // remains under a fresh response.
    file_ = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (file_ == nullptr) {
      writeError_ = "cannot open " + path.string() + ": " + std::strerror(errno);
      return false;
    }
    outcome_.resumedFrom = append ? keptBytes_ : 0;
    KeepValidator();
    return true;
  }

  // Beside the bytes before any of them lands, so that every kept byte has its validator.
  void KeepValidator() {
    const std::filesystem::path& path = *request_.streamPath;
    std::string validator = HeaderValue(outcome_.headers, "ETag").value_or("");
    if (validator.empty()) {
      validator = HeaderValue(outcome_.headers, "Last-Modified").value_or("");
    }
    // When no new record can be kept, the old one has to go: it would pair the bytes of this
    // response with the validator of an earlier one, and a later run would continue from the wrong
    // content.
    if (validator.empty() || !WriteResumeRecord(path, {*request_.resumeIdentity, validator})) {
      std::error_code ignored;
      std::filesystem::remove(ResumeRecordPath(path), ignored);
    }
  }

  void CloseStream() {
    outcome_.md5 = md5_->Hex();
    // Buffered bytes may reach the disk only here, so a full disk can show up at closing although
    // every fwrite succeeded. An error already recorded is kept, being the earlier cause.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed && outcome_.error.empty()) {
      outcome_.state = WebRequestState::Error;
      outcome_.error =
          "cannot write " + request_.streamPath->string() + ": " + std::strerror(errno);
    }
  }

  // An unfinished stream file is never left behind, except a resumable one: its bytes and
  // record are what a later run continues from.
  void DiscardStream() {
    // Finish() has closed the file by the time it returns, so this acts on transfers dropped
    // midway, by a cancel or when the worker stops.
    if (file_ == nullptr) {
      return;
    }
    std::fclose(file_);
    file_ = nullptr;
    if (!request_.resumeIdentity) {
      std::error_code ignored;
      std::filesystem::remove(*request_.streamPath, ignored);
    }
  }

  StartTransfer request_;
  CURL* easy_;
  curl_slist* headers_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  std::FILE* file_ = nullptr;
  std::optional<StreamDigest> md5_;
  std::optional<StreamDigest> sha256_;
  std::string writeError_;
  std::uint64_t keptBytes_ = 0;  // offered to the server as the start of the rest
  detail::WebOutcome outcome_;
};

Completion ReadBuiltin(const ReadFile& read) {
  std::error_code ec;
  // A directory or other special file is reported as not found as well, as is a path whose status
  // cannot be read.
  if (!std::filesystem::is_regular_file(read.path, ec)) {
    return {read.id, Failure(WebRequestState::Error, "file not found: " + read.path.string())};
  }
  detail::WebOutcome outcome;
  std::ifstream in(read.path, std::ios::binary);
  const auto size = std::filesystem::file_size(read.path, ec);
  // On failure file_size returns the largest possible value, so the buffer is left empty and `ec`
  // reports the error below.
  outcome.body.resize(ec ? 0 : size);
  in.read(reinterpret_cast<char*>(outcome.body.data()),
          static_cast<std::streamsize>(outcome.body.size()));
  // Reading exactly the file's size does not set an end-of-file flag. A file that shrank in
  // between gives a short read and fails, while an empty file reads zero bytes and succeeds.
  if (ec || !in) {
    return {read.id, Failure(WebRequestState::Error, "cannot read " + read.path.string())};
  }
  outcome.state = WebRequestState::Finished;
  outcome.byteCount = outcome.body.size();
  return {read.id, std::move(outcome)};
}

}  // namespace

class WebClient::CompletionQueue : public MainThreadQueue<Completion> {};

// The client thread: takes commands, drives the multi handle and hands finished requests
// to the completion queue.
class WebClient::Worker {
 public:
  explicit Worker(CompletionQueue& completions)
      : completions_(completions), multi_(curl_multi_init()) {
    // Started in the constructor body, once all members exist, because Run() uses the command list
    // and the multi handle at once.
    thread_.Start([this](std::stop_token stop) { Run(stop); });
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    // The thread must be gone before the multi handle is cleaned up, since Run() still detaches
    // its transfers from it on the way out.
    thread_.Stop();
    curl_multi_cleanup(multi_);
  }

  void Post(Command command) {
    {
      std::lock_guard lock(commandsLock_);
      commands_.push_back(std::move(command));
    }
    // curl_multi_wakeup may be called from another thread while the client thread polls. If it
    // comes just before the poll starts, that poll returns at once, so a command does not wait out
    // the idle time.
    curl_multi_wakeup(multi_);
  }

 private:
  std::vector<Command> TakeCommands() {
    std::lock_guard lock(commandsLock_);
    // The list is taken whole, so the lock is not held while commands run. Their order is kept, so
    // a cancel finds the transfer that was started before it.
    return std::exchange(commands_, {});
  }

  void Run(const std::stop_token& stop) {
    // Without this a stop request could go unnoticed until the poll times out, up to 1000 ms
    // later.
    const std::stop_callback wake(stop, [this] { curl_multi_wakeup(multi_); });
    while (!stop.stop_requested()) {
      for (Command& command : TakeCommands()) {
        std::visit([this](auto& c) { Handle(c); }, command);
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      CollectFinished();
      curl_multi_poll(multi_, nullptr, 0, kIdlePollMs, nullptr);
    }
    // These transfers post no completion; WebClient ends their requests itself with AbortAll()
    // after the worker is gone. Handles are detached first because clearing the map destroys them.
    for (auto& [id, transfer] : transfers_) {
      curl_multi_remove_handle(multi_, transfer->easy());
    }
    transfers_.clear();
  }

  void Handle(StartTransfer& start) {
    auto transfer = std::make_unique<Transfer>(std::move(start));
    // Runs before the handle joins the multi handle, since it may still add the range headers. On
    // failure the transfer was never added, so there is nothing to detach.
    if (auto error = transfer->OpenStream()) {
      completions_.Post({transfer->id(), Failure(WebRequestState::Error, std::move(*error))});
      return;
    }
    curl_multi_add_handle(multi_, transfer->easy());
    transfers_.emplace(transfer->id(), std::move(transfer));
  }

  void Handle(const ReadFile& read) { completions_.Post(ReadBuiltin(read)); }

  void Handle(const CancelTransfer& cancel) {
    // No entry means the transfer has already finished, failed to open its file, or was a built-in
    // file read; there is nothing left to cancel.
    const auto it = transfers_.find(cancel.id);
    if (it != transfers_.end()) {
      curl_multi_remove_handle(multi_, it->second->easy());
      transfers_.erase(it);
    }
  }

  void CollectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) {
        continue;
      }
      Transfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      // Copied now because the message is no longer valid once its handle is removed. Finish()
      // also has to run before the removal and the erase, as it still queries the handle and the
      // erase destroys the transfer.
      const CURLcode code = message->data.result;
      completions_.Post({transfer->id(), transfer->Finish(code)});
      curl_multi_remove_handle(multi_, transfer->easy());
      transfers_.erase(transfer->id());
    }
  }

  CompletionQueue& completions_;
  CURLM* multi_;
  std::mutex commandsLock_;
  std::vector<Command> commands_;
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers_;  // client thread
  WorkerThread thread_;
};

WebClient::WebClient(Engine& engine, std::filesystem::path builtinPath)
    : engine_(engine),
      builtinPath_(std::move(builtinPath)),
      completions_(std::make_unique<CompletionQueue>()) {
  InitCurlOnce();
  worker_ = std::make_unique<Worker>(*completions_);
  pollerId_ = engine_.frame().Add(FramePhase::Poll, [this] { Poll(); });
}

WebClient::~WebClient() {
  // The poller goes first, so no frame calls into a client being torn down. Results the worker has
  // posted but nobody drained are not delivered; their requests are still in flight and end as
  // Aborted below.
  engine_.frame().Remove(pollerId_);
  worker_.reset();
  AbortAll("web client shut down");
}

void WebClient::set_connectTimeout(double seconds) {
  // Written as a negation so that NaN, which compares false with everything, is refused along with
  // zero and negatives.
  if (!(seconds > 0)) {
    throw std::invalid_argument("connect time-out must be positive");
  }
  connectTimeout_ = seconds;
}

void WebClient::set_requestTimeout(double seconds) {
  if (!(seconds > 0)) {
    throw std::invalid_argument("request time-out must be positive");
  }
  requestTimeout_ = seconds;
}

void WebClient::set_maxRedirects(int count) {
  if (count < 0) {
    throw std::invalid_argument("redirect limit must not be negative");
  }
  maxRedirects_ = count;
}

std::uint64_t WebClient::Track(const std::shared_ptr<WebRequest>& request) {
  // Ids start at 1 and are not reused within a client, so a late completion or cancel cannot hit a
  // newer request.
  const std::uint64_t id = ++lastId_;
  request->sent_ = true;
  request->client_ = this;
  request->id_ = id;
  inFlight_.emplace(id, request);
  return id;
}

void WebClient::Send(const std::shared_ptr<WebRequest>& request) {
  if (!request) {
    throw std::invalid_argument("no web request to send");
  }
  request->RequireUnsent();
  if (request->url().empty()) {
    throw std::logic_error("web request has no address");
  }
  // The command holds its own copies of what the transfer needs, so the worker thread does not
  // touch the request, and later changes to the client's settings do not affect it.
  StartTransfer start;
  start.method = request->method();
  const bool fieldsInBody = start.method == WebMethod::Post || start.method == WebMethod::Put;
  const std::string fields = EncodeFields(request->fields());
  start.url = fieldsInBody ? request->url() : WithQuery(request->url(), fields);
  // Fields go into the body for POST and PUT and into the query otherwise. A raw body is sent when
  // a POST or PUT has no fields; for GET and HEAD it is copied here but Configure() does not use
  // it.
  start.body = fieldsInBody && !request->fields().empty()
                   ? fields
                   : std::string(request->rawBody().begin(), request->rawBody().end());
  start.headerLines = HeaderLines(*request);
  start.keepAlive = request->keepAlive();
  start.streamPath = request->streamPath();
  start.takeSha256 = request->takesSha256();
  start.resumeIdentity = request->resumeIdentity();
  start.connectTimeoutMs = Milliseconds(connectTimeout_);
  start.requestTimeoutMs = Milliseconds(requestTimeout_);
  start.maxRedirects = maxRedirects_;
  // Tracked last, so an exception from the checks or copies above leaves the request unsent and
  // out of the in-flight map.
  start.id = Track(request);
  if (!worker_) {
    FailLater(start.id, "web client is shut down");
    return;
  }
  worker_->Post(std::move(start));
}

std::shared_ptr<WebRequest> WebClient::RequestBuiltinFile(const std::string& relativeName) {
  auto request = std::make_shared<WebRequest>();
  // Names under the built-in folder may not leave it.
  const auto fault = CheckRelativeName(relativeName);
  const std::filesystem::path path = builtinPath_ / relativeName;
  request->url_ = fault ? relativeName : path.string();
  const std::uint64_t id = Track(request);
  // Failures go through the queue as well, so the caller gets back a request that is still pending
  // and learns of the error from a later Poll().
  if (fault) {
    FailLater(id, std::string("refused built-in file name (") + NameFaultText(*fault) +
                      "): " + relativeName);
  } else if (!worker_) {
    FailLater(id, "web client is shut down");
  } else {
    worker_->Post(ReadFile{id, path});
  }
  return request;
}

bool WebClient::Shutdown() {
  if (beforeQuit_ && !beforeQuit_()) {
    return false;
  }
  // With the worker stopped first, no new completions arrive while requests are aborted. The
  // poller stays registered, so a request sent afterwards still gets its failure delivered.
  worker_.reset();
  AbortAll("web client shut down");
  return true;
}

void WebClient::Poll() {
  completions_->Drain([this](Completion completion) {
    const auto it = inFlight_.find(completion.id);
    if (it == inFlight_.end()) {
      return;  // aborted meanwhile
    }
    // Taken out of the map before it is ended, so that whatever Complete() sets off already sees
    // it as no longer in flight. The local reference keeps it alive until then.
    const std::shared_ptr<WebRequest> request = std::move(it->second);
    inFlight_.erase(it);
    EndAt(*request, std::move(completion.outcome));
  });
}

void WebClient::Abort(WebRequest& request) {
  const std::uint64_t id = request.id_;
  // The map may hold the last reference; without `keep`, erasing the entry could destroy `request`
  // before EndAt() uses it.
  std::shared_ptr<WebRequest> keep;
  if (const auto it = inFlight_.find(id); it != inFlight_.end()) {
    keep = std::move(it->second);
    inFlight_.erase(it);
  }
  if (worker_) {
    // The worker acts on this later, and a result may already be queued; Poll() drops that one
    // because the id is gone from the map.
    worker_->Post(CancelTransfer{id});
  }
  EndAt(request, Failure(WebRequestState::Aborted, "request aborted"));
}

void WebClient::EndAt(WebRequest& request, detail::WebOutcome outcome) {
  request.Complete(std::move(outcome), engine_.time().time(), engine_.time().frameCount());
}

void WebClient::AbortAll(const std::string& reason) {
  // The map is emptied before the loop, so requests added or aborted while these are ended cannot
  // disturb the iteration.
  auto requests = std::exchange(inFlight_, {});
  for (auto& [id, request] : requests) {
    EndAt(*request, Failure(WebRequestState::Aborted, reason));
  }
}

void WebClient::FailLater(std::uint64_t id, std::string error) {
  completions_->Post({id, Failure(WebRequestState::Error, std::move(error))});
}

}  // namespace qorvale::platform
