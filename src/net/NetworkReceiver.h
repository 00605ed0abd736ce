#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/PacketQueue.h"

namespace qorvale {

namespace platform {
class TcpSocket;
}

// The receive side of one connection: the framing state machine with its buffers, the
// connection's producer for the packet queue, and the receive loop. Close joins the receive
// thread, then gives the next connection a fresh receiver, which also puts the framing back
// at a packet boundary.
class NetworkReceiver {
 public:
  // Why the loop ended when nobody stopped it.
  enum class End { None, EndOfStream, ReadError, Oversize };

  explicit NetworkReceiver(PacketQueue& queue);

  // Advances the framing over bytes just read and publishes the packets they completed.
  // False when a prefix announced a body longer than the assembly buffer; the framing is
  // then back at a packet boundary and `error` says what was announced.
  bool SplitPackage(const std::uint8_t* recv_buff, std::size_t recv_len, std::string& error);
  // Reads and frames until m_isClosing is set or the stream ends (see end()). Waits before
  // a read while the queue is at its bound.
  void Receive(platform::TcpSocket& socket);

  // One reader at a time: the receive thread, or a caller of the client's framing.
  bool TryClaim() { return !reading_.exchange(true, std::memory_order_acquire); }
  void Release() { reading_.store(false, std::memory_order_release); }

  // Set by the reader once the stream has ended without a stop; end() and endText() are
  // fixed from then on.
  bool Ended() const { return ended_.load(std::memory_order_acquire); }
  End end() const { return end_; }
  const std::string& endText() const { return endText_; }

  std::int32_t cur_packet_len() const { return cur_packet_len_; }
  std::int32_t cur_recv_len() const { return cur_recv_len_; }

  // Tells the loop to stop; set by whoever stops the thread.
  std::atomic<bool> m_isClosing{false};
  // Main thread: the end has been reported to the client's users.
  std::atomic<bool> reported{false};

 private:
  bool FramePackets(const std::uint8_t* recv_buff, std::size_t recv_len, std::string& error);
  bool AnnouncesTooLong(std::string& error);
  void Finish(End end, std::string text);

  std::unique_ptr<PacketQueue::Producer> producer_;
  std::vector<std::uint8_t> recv_buff_;
  std::vector<std::uint8_t> packet_buff_;
  std::int32_t cur_packet_len_ = 0;
  std::int32_t cur_recv_len_ = -2;
  std::atomic<bool> reading_{false};
  std::atomic<bool> ended_{false};
  End end_ = End::None;
  std::string endText_;
};

}  // namespace qorvale
