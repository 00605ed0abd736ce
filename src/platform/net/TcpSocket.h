#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace qorvale::platform {

enum class AddressFamily { IPv4, IPv6 };

struct ResolvedAddress {
  std::string address;
  AddressFamily family;
  bool operator==(const ResolvedAddress&) const = default;
};

// A blocking name lookup: the host's addresses in the order they are to be tried; throws
// std::system_error when the name does not resolve.
using Resolver = std::function<std::vector<ResolvedAddress>(const std::string& host)>;

// A TCP client socket. The connect is asynchronous and completes on the socket's own worker
// thread; reads block (for a receive thread), writes are synchronous. Socket errors are
// thrown as std::system_error.
//
// Close may be called from any thread while another thread is blocked in Read: it shuts the
// connection down, which ends that read. InterruptRead ends a blocked read without touching
// the connection. The descriptor itself is released when the last owner lets go of the
// socket, so a reader never sees a reused descriptor.
class TcpSocket {
 public:
  using ConnectHandler = std::function<void(const std::error_code&)>;

  // Opens a socket of the family; throws std::system_error when that fails.
  explicit TcpSocket(AddressFamily family);
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;
  // Closes; must not run on the worker thread.
  ~TcpSocket();

  // The family of an IP literal; none when the text is not one.
  static std::optional<AddressFamily> ParseAddress(std::string_view text);
  // The system's name lookup; a Resolver.
  static std::vector<ResolvedAddress> Resolve(const std::string& host);

  // Connects to the first of `addresses` that accepts, trying them in order whatever their
  // family (the socket is reopened for each); `done` runs on the worker thread with the
  // outcome, the last attempt's error when none accepted. Throws std::system_error when an
  // address is not an IP literal. One connect per socket.
  void AsyncConnect(const std::vector<ResolvedAddress>& addresses, std::int32_t port,
                    ConnectHandler done);

  // Blocks until data arrives; 0 at the end of the stream. An interrupted read throws
  // std::system_error with std::errc::operation_canceled. The end of the stream and a failed
  // read leave Connected() to the reader (MarkDisconnected), which may first hand out what
  // it read before.
  std::size_t Read(std::span<std::uint8_t> buffer);
  // Ends the read blocked on another thread, or else the next read, with
  // std::errc::operation_canceled; any thread.
  void InterruptRead();
  // Writes every byte before returning.
  void Write(std::span<const std::uint8_t> data);
  // Bytes that a read would return without blocking.
  std::size_t Available() const;

  // Set when the connect completes; cleared by a failed write, Close and MarkDisconnected.
  bool Connected() const { return connected_.load(); }
  // The reader's word that the stream has ended or failed.
  void MarkDisconnected() { connected_ = false; }
  // False once the socket has been closed.
  bool CanWrite() const { return !closed_.load(); }

  // Shuts the connection down (ending a blocked read), abandons a pending connect and
  // waits for the worker thread unless called on it. A second call does nothing.
  void Close();

 private:
  struct Impl;

  std::unique_ptr<Impl> impl_;
  std::thread worker_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> closed_{false};
};

}  // namespace qorvale::platform
