// Asio orders memory with std::atomic_thread_fence, which ThreadSanitizer does not model;
// g++ warns about every use under -fsanitize=thread. The warning is about the library, and
// must come before the first include to reach the standard headers.
#pragma GCC diagnostic ignored "-Wtsan"

#include "platform/net/TcpSocket.h"

#define ASIO_STANDALONE
#include <asio.hpp>
#include <stdexcept>

namespace qorvale::platform {

namespace {

using asio::ip::tcp;

tcp Protocol(AddressFamily family) {
  return family == AddressFamily::IPv6 ? tcp::v6() : tcp::v4();
}

}  // namespace

struct TcpSocket::Impl {
  explicit Impl(AddressFamily addressFamily)
      : family(addressFamily), socket(io, Protocol(addressFamily)), resolver(io) {}

  AddressFamily family;
  asio::io_context io;
  tcp::socket socket;
  tcp::resolver resolver;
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

void TcpSocket::AsyncConnect(const std::string& host, std::int32_t port, ConnectHandler done) {
  if (worker_.joinable() || closed_) {
    throw std::logic_error("TcpSocket::AsyncConnect: the socket has already been used");
  }
  const tcp protocol = Protocol(impl_->family);
  auto connected = [this, done](const std::error_code& error, const tcp::endpoint&) {
    connected_ = !error;
    done(error);
  };
  impl_->resolver.async_resolve(
      host, std::to_string(port), tcp::resolver::numeric_service,
      [this, protocol, done, connected](const std::error_code& error,
                                        const tcp::resolver::results_type& results) {
        if (error) {
          done(error);
          return;
        }
        asio::async_connect(
            impl_->socket, results,
            [protocol](const std::error_code&, const tcp::endpoint& next) {
              return next.protocol() == protocol;
            },
            connected);
      });
  worker_ = std::thread([this] { impl_->io.run(); });
}

std::size_t TcpSocket::Read(std::span<std::uint8_t> buffer) {
  std::error_code error;
  const std::size_t read =
      impl_->socket.read_some(asio::buffer(buffer.data(), buffer.size()), error);
  if (error == asio::error::eof) {
    connected_ = false;
    return 0;
  }
  if (error) {
    connected_ = false;
    throw std::system_error(error, "read");
  }
  return read;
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
