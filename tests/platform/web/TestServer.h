#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qorvale::testing {

// What the server saw of one request.
struct SeenRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // httplib compares names case-blind
  std::multimap<std::string, std::string> params;   // query and form fields, decoded
  std::string body;
  std::multimap<std::string, httplib::MultipartFormData> parts;  // of a multipart body

  std::string Header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// An HTTP server on 127.0.0.1 at an ephemeral port, run on its own thread, recording every
// request. "/hold" answers only once Release() is called (or after two seconds), so tests
// can keep a request in flight without sleeping.
class TestServer {
 public:
  TestServer() {
    Get("/hold", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(holdLock_);
      holdReleased_.wait_for(lock, std::chrono::seconds(2), [this] { return released_; });
      response.set_content("held", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      throw std::runtime_error("test server cannot bind 127.0.0.1");
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer() {
    Release();
    server_.stop();
    thread_.join();
  }

  // Routes whose requests are recorded before the handler answers (HEAD goes to Get).
  void Get(const std::string& path, httplib::Server::Handler handler) {
    server_.Get(path, Recorded(std::move(handler)));
  }
  void Post(const std::string& path, httplib::Server::Handler handler) {
    server_.Post(path, Recorded(std::move(handler)));
  }
  void Put(const std::string& path, httplib::Server::Handler handler) {
    server_.Put(path, Recorded(std::move(handler)));
  }
  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  void Release() {
    {
      std::lock_guard lock(holdLock_);
      released_ = true;
    }
    holdReleased_.notify_all();
  }

  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(seenLock_);
    return seen_;
  }
  // The last request the server finished for `path`; throws when there was none.
  SeenRequest Last(const std::string& path) const {
    std::lock_guard lock(seenLock_);
    for (auto it = seen_.rbegin(); it != seen_.rend(); ++it) {
      if (it->path == path) {
        return *it;
      }
    }
    throw std::runtime_error("server saw no request for " + path);
  }

 private:
  httplib::Server::Handler Recorded(httplib::Server::Handler handler) {
    return [this, handler = std::move(handler)](const httplib::Request& request,
                                                httplib::Response& response) {
      Record(request);
      handler(request, response);
    };
  }

  void Record(const httplib::Request& request) {
    SeenRequest seen{request.method, request.path, {}, {}, request.body, {}};
    seen.headers.insert(request.headers.begin(), request.headers.end());
    seen.params.insert(request.params.begin(), request.params.end());
    seen.parts.insert(request.files.begin(), request.files.end());
    std::lock_guard lock(seenLock_);
    seen_.push_back(std::move(seen));
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex seenLock_;
  std::vector<SeenRequest> seen_;
  std::mutex holdLock_;
  std::condition_variable holdReleased_;
  bool released_ = false;
};

}  // namespace qorvale::testing
