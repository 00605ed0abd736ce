#pragma once

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace qorvale::testing {

// A server for one connection on the loopback address of a family, written on plain
// sockets: it sends what the test gives it and ends the connection cleanly or with a reset,
// which the game server never does. Every call blocks at most a few seconds.
class RawPeer {
 public:
  // Listens on an unused port, or on `port` when it is not 0.
  explicit RawPeer(int family = AF_INET, std::uint16_t port = 0) : family_(family) {
    listener_ = ::socket(family, SOCK_STREAM, 0);
    if (listener_ < 0) {
      Fail("socket");
    }
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address = Loopback(port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), Length()) != 0 ||
        ::listen(listener_, 4) != 0) {
      Fail("bind");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                     : reinterpret_cast<sockaddr_in&>(address).sin_port);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  ~RawPeer() {
    CloseClient();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }

  // Waits for a client; false when none came.
  bool Accept(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) {
      return false;
    }
    client_ = ::accept(listener_, nullptr, nullptr);
    return client_ >= 0;
  }

  void Send(std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        Fail("send");
      }
      sent += static_cast<std::size_t>(n);
    }
  }

  // Returns once the client's side has acknowledged every byte sent, so that a reset that
  // follows cannot throw them away; false after a few seconds.
  bool WaitUntilDelivered() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      int unacknowledged = 0;
      if (::ioctl(client_, SIOCOUTQ, &unacknowledged) != 0) {
        Fail("ioctl");
      }
      if (unacknowledged == 0) {
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // An orderly end of the stream.
  void Close() { CloseClient(); }

  // Closing with a zero linger time sends a reset instead of the end of the stream.
  void Reset() {
    const linger abort{1, 0};
    ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    CloseClient();
  }

 private:
  sockaddr_storage Loopback(std::uint16_t port) const {
    sockaddr_storage address{};
    if (family_ == AF_INET6) {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      v6.sin6_port = htons(port);
    } else {
      auto& v4 = reinterpret_cast<sockaddr_in&>(address);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      v4.sin_port = htons(port);
    }
    return address;
  }
  socklen_t Length() const {
    return family_ == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  }
  void CloseClient() {
    if (client_ >= 0) {
      ::close(client_);
      client_ = -1;
    }
  }
  [[noreturn]] static void Fail(const char* what) {
    throw std::system_error(errno, std::system_category(), std::string("RawPeer ") + what);
  }

  int family_;
  int listener_ = -1;
  int client_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace qorvale::testing
