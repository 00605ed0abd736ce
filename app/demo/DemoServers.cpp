#include "app/demo/DemoServers.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <utility>

namespace qorvale::app::demo {

namespace {

// Binds on any free port of 127.0.0.1 and serves on `thread`; returns the port.
int Listen(httplib::Server& server, std::thread& thread, const char* what) {
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    throw std::runtime_error(std::string("cannot bind the ") + what + " on 127.0.0.1");
  }
  // The lambda holds a reference, so the server must stay alive and in place until Stop has joined
  // this thread.
  thread = std::thread([&server] { server.listen_after_bind(); });
  // A stop before the listening loop has started would not end it.
  while (!server.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port;
}

GameServer::Options GameOptions(std::uint8_t mask) {
  GameServer::Options options;
  options.mask = mask;
  return options;
}

// The order matters: stop makes listen_after_bind return, and without it join would wait for a
// loop that does not end.
void Stop(httplib::Server& server, std::thread& thread) {
  server.stop();
  thread.join();
}

}  // namespace

StaticServer::StaticServer(const std::filesystem::path& root, std::set<std::string> refused) {
  if (!server_.set_mount_point("/", root.string())) {
    throw std::runtime_error("cannot serve " + root.string());
  }
  server_.set_pre_routing_handler(
      [refused = std::move(refused)](const httplib::Request& request, httplib::Response& response) {
        // The whole path is compared, so "/a.txt" is refused by the entry "/a.txt" but not by
        // "a.txt". Unhandled passes the request on to the mounted folder.
        if (!refused.contains(request.path)) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        response.status = 503;
        return httplib::Server::HandlerResponse::Handled;
      });
  port_ = Listen(server_, thread_, "update server");
}

StaticServer::~StaticServer() {
  Stop(server_, thread_);
}

StepCollector::StepCollector() {
  server_.Get("/collector/StepRecord",
              [this](const httplib::Request& request, httplib::Response& response) {
                const std::string step = request.get_param_value("step");
                try {
                  const std::lock_guard lock(mutex_);
                  // A missing parameter arrives as an empty string, on which stoi throws, so it is
                  // answered 400. A repeated step leaves the set unchanged.
                  steps_.insert(std::stoi(step));
                } catch (const std::exception&) {
                  response.status = 400;
                  return;
                }
                response.set_content("ok", "text/plain");
              });
  port_ = Listen(server_, thread_, "step-report collector");
}

StepCollector::~StepCollector() {
  Stop(server_, thread_);
}

std::set<int> StepCollector::Steps() const {
  // The copy is made under the lock, so a caller can walk it while reports still come in.
  const std::lock_guard lock(mutex_);
  return steps_;
}

std::uint16_t RefusingPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    throw std::runtime_error("cannot open a socket");
  }
  // The zeroed address has port 0, which asks bind for any free port; getsockname then reads back
  // the one given.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  ::close(fd);  // never listened on: connections to the port are refused
  if (!bound) {
    throw std::runtime_error("cannot find a free port on 127.0.0.1");
  }
  return ntohs(address.sin_port);
}

DemoServers::DemoServers(const std::filesystem::path& root, std::set<std::string> lostOnMirror,
                         std::uint8_t packetMask)
    : deadHost("127.0.0.1:" + std::to_string(RefusingPort())),
      update(root),
      mirror(root, std::move(lostOnMirror)),
      game(GameOptions(packetMask)) {}

}  // namespace qorvale::app::demo
