#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/engine/FramePhase.h"
#include "platform/web/WebRequest.h"

namespace qorvale::platform {

class Engine;

// The HTTP client of one runtime. Transfers run on the client's own thread (libcurl multi
// interface) and built-in files are read there too; finished requests wait in a completion
// queue that the engine's frame poller drains, so requests are marked done on the main
// thread, first thing in a frame, and tasks waiting on them resume in that frame.
//
// The client keeps every request it was handed until it ends, so a caller may drop its
// reference and still have the request sent (step reports are fire and forget); Abort() is
// the way to cancel one.
//
// Final states from libcurl's results: success → Finished (whatever the status code); a
// time-out before a connection was made → ConnectionTimedOut, after it → TimedOut; Abort()
// → Aborted; everything else (refused, unresolved host, protocol errors, too many redirects,
// a stream file that cannot be written) → Error.
//
// Responses are never cached: libcurl keeps no response cache and neither does the client.
// Proxies from the environment are ignored; only http and https are spoken, redirects
// included.
class WebClient {
 public:
  // Built-in files are read from `builtinPath`.
  WebClient(Engine& engine, std::filesystem::path builtinPath);
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;
  // Stops and joins the client thread; requests still in flight end as Aborted.
  ~WebClient();

  // Client-wide settings in seconds, read when a request is sent; must be positive.
  double connectTimeout() const { return connectTimeout_; }
  void set_connectTimeout(double seconds);
  double requestTimeout() const { return requestTimeout_; }
  void set_requestTimeout(double seconds);
  int maxRedirects() const { return maxRedirects_; }
  void set_maxRedirects(int count);

  // Consulted by Shutdown(): false keeps the client running.
  void set_beforeQuit(std::function<bool()> hook) { beforeQuit_ = std::move(hook); }

  // Starts a request. Throws std::logic_error for a request that was sent before. After
  // Shutdown() the request ends as Error on the next frame.
  void Send(const std::shared_ptr<WebRequest>& request);

  // Reads a file of the built-in folder on the client thread; it completes like a web
  // request (on a later frame): Finished with the file's bytes, or Error with
  // "file not found: <path>". `relativeName` is a path relative to the built-in folder,
  // '/'-separated; a name that CheckRelativeName refuses (empty, absolute, a backslash, an
  // empty, "." or ".." part) ends as Error.
  // url() of the request is the file's full path.
  std::shared_ptr<WebRequest> RequestBuiltinFile(const std::string& relativeName);

  // Application quit: unless the before-quit hook says no, aborts every request in flight
  // and stops the client thread. Returns whether the client stopped.
  bool Shutdown();
  bool running() const { return worker_ != nullptr; }
  std::size_t inFlightCount() const { return inFlight_.size(); }

 private:
  friend class WebRequest;
  class CompletionQueue;
  class Worker;

  std::uint64_t Track(const std::shared_ptr<WebRequest>& request);
  void Poll();
  void Abort(WebRequest& request);
  void EndAt(WebRequest& request, detail::WebOutcome outcome);
  void AbortAll(const std::string& reason);
  void FailLater(std::uint64_t id, std::string error);

  Engine& engine_;
  std::filesystem::path builtinPath_;
  double connectTimeout_ = 20;
  double requestTimeout_ = 60;
  int maxRedirects_ = 10;
  std::function<bool()> beforeQuit_;

  std::unordered_map<std::uint64_t, std::shared_ptr<WebRequest>> inFlight_;
  std::uint64_t lastId_ = 0;
  FrameSystems::Id pollerId_ = 0;
  std::unique_ptr<CompletionQueue> completions_;  // outlives the worker that fills it
  std::unique_ptr<Worker> worker_;
};

}  // namespace qorvale::platform
