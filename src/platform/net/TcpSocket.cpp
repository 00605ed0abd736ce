// Asio orders memory with std::atomic_thread_fence, which ThreadSanitizer does not model;
// g++ warns about every use under -fsanitize=thread. The warning is about the library, and
// must come before the first include to reach the standard headers.
#pragma GCC diagnostic ignored "-Wtsan"

#include "platform/net/TcpSocket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#define ASIO_STANDALONE
#include <asio.hpp>
#include <cerrno>
#include <stdexcept>

namespace qorvale::platform {

namespace {

using asio::ip::tcp;

tcp Protocol(AddressFamily family) {
  return family == AddressFamily::IPv6 ? tcp::v6() : tcp::v4();
}

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::system_category(), what);
}

}  // namespace

struct TcpSocket::Impl {
  explicit Impl(AddressFamily family) : socket(io, Protocol(family)) {
    wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
      ThrowErrno("eventfd");
    }
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() { ::close(wake); }

  // Waits until the socket is readable; false when an interrupt came first (and is used up).
  bool WaitReadable(int fd) const {
    for (;;) {
      pollfd ready[] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        ThrowErrno("poll");
      }
      if ((ready[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t taken = ::read(wake, &count, sizeof count);
        return false;
      }
      if (ready[0].revents != 0) {
        return true;
      }
    }
  }

  asio::io_context io;
  tcp::socket socket;
  int wake = -1;  // an eventfd: readable while an interrupt is pending
};

TcpSocket::TcpSocket(AddressFamily family) : impl_(std::make_unique<Impl>(family)) {}

TcpSocket::~TcpSocket() {
  try {
    Close();
  } catch (const std::system_error&) {
    // The descriptor is released below whatever the shutdown said.
  }
}

std::optional<AddressFamily> TcpSocket::ParseAddress(std::string_view text) {
  std::error_code error;
  const asio::ip::address address = asio::ip::make_address(std::string(text), error);
  if (error) {
    return std::nullopt;
  }
  return address.is_v6() ? AddressFamily::IPv6 : AddressFamily::IPv4;
}

std::vector<ResolvedAddress> TcpSocket::Resolve(const std::string& host) {
  asio::io_context io;
  tcp::resolver resolver(io);
  std::error_code error;
  const auto results = resolver.resolve(host, "", error);
  if (!error && results.empty()) {
    error = asio::error::host_not_found;
  }
  if (error) {
    throw std::system_error(error, "cannot resolve " + host);
  }
  std::vector<ResolvedAddress> addresses;
  for (const auto& entry : results) {
    const asio::ip::address address = entry.endpoint().address();
    addresses.push_back(
        {address.to_string(), address.is_v6() ? AddressFamily::IPv6 : AddressFamily::IPv4});
  }
  return addresses;
}

void TcpSocket::AsyncConnect(const std::vector<ResolvedAddress>& addresses, std::int32_t port,
                             ConnectHandler done) {
  if (worker_.joinable() || closed_) {
    throw std::logic_error("TcpSocket::AsyncConnect: the socket has already been used");
  }
  if (addresses.empty()) {
    throw std::system_error(std::make_error_code(std::errc::destination_address_required),
                            "connect");
  }
  std::vector<tcp::endpoint> endpoints;
  for (const ResolvedAddress& address : addresses) {
    std::error_code error;
    const asio::ip::address ip = asio::ip::make_address(address.address, error);
    if (error) {
      throw std::system_error(error, "connect to " + address.address);
    }
    endpoints.emplace_back(ip, static_cast<unsigned short>(port));
  }
  // The range connect closes the socket before each attempt and opens it again with the
  // family of the address it tries next.
  asio::async_connect(impl_->socket, endpoints,
                      [this, done](const std::error_code& error, const tcp::endpoint&) {
                        connected_ = !error;
                        done(error);
                      });
  worker_ = std::thread([this] { impl_->io.run(); });
}

std::size_t TcpSocket::Read(std::span<std::uint8_t> buffer) {
  const int fd = impl_->socket.native_handle();
  if (fd < 0) {
    throw std::system_error(std::make_error_code(std::errc::not_connected), "read");
  }
  for (;;) {
    if (!impl_->WaitReadable(fd)) {
      throw std::system_error(std::make_error_code(std::errc::operation_canceled), "read");
    }
    const ssize_t read = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (read > 0) {
      return static_cast<std::size_t>(read);
    }
    if (read == 0) {
      return 0;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      ThrowErrno("read");
    }
  }
}

void TcpSocket::InterruptRead() {
  const std::uint64_t one = 1;
  if (::write(impl_->wake, &one, sizeof one) < 0 && errno != EAGAIN) {
    ThrowErrno("interrupt");
  }
}

void TcpSocket::Write(std::span<const std::uint8_t> data) {
  std::error_code error;
  asio::write(impl_->socket, asio::buffer(data.data(), data.size()), error);
  if (error) {
    connected_ = false;
    throw std::system_error(error, "write");
  }
}

std::size_t TcpSocket::Available() const {
  std::error_code error;
  const std::size_t available = impl_->socket.available(error);
  if (error) {
    throw std::system_error(error, "available");
  }
  return available;
}

void TcpSocket::Close() {
  if (closed_.exchange(true)) {
    return;
  }
  // Stopping the context drops a connect still under way without calling its handler.
  impl_->io.stop();
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) {
    worker_.join();
  }
  connected_ = false;
  // Shutting down, unlike closing the descriptor, wakes a read blocked on another thread.
  std::error_code error;
  impl_->socket.shutdown(tcp::socket::shutdown_both, error);
  if (error && error != asio::error::not_connected) {
    throw std::system_error(error, "shutdown");
  }
}

}  // namespace qorvale::platform
