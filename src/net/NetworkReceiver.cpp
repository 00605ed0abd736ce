#include "net/NetworkReceiver.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "net/Network.h"
#include "platform/net/TcpSocket.h"

namespace qorvale {

NetworkReceiver::NetworkReceiver(PacketQueue& queue)
    : producer_(queue.NewProducer()),
      recv_buff_(Network::MAX_RECV_LEN),
      packet_buff_(Network::MAX_RECV_LEN) {}

void NetworkReceiver::Receive(platform::TcpSocket& socket) {
  while (!m_isClosing) {
    if (!producer_->WaitForRoom(m_isClosing)) {
      return;
    }
    std::size_t read = 0;
    try {
      read = socket.Read(recv_buff_);
    } catch (const std::system_error& error) {
      // A read cut short by Close is the normal way out, not an error.
      if (m_isClosing) {
        return;
      }
      // An interrupt meant for a reader before this one.
      if (error.code() == std::errc::operation_canceled) {
        continue;
      }
      Finish(End::ReadError, error.what());
      return;
    }
    // Nothing more will come on this socket: stop instead of spinning on it.
    if (read == 0) {
      if (!m_isClosing) {
        Finish(End::EndOfStream, {});
      }
      return;
    }
    // The client closes the connection once the packets before the bad prefix are out.
    std::string error;
    if (!SplitPackage(recv_buff_.data(), read, error)) {
      Finish(End::Oversize, error);
      return;
    }
  }
}

void NetworkReceiver::Finish(End end, std::string text) {
  end_ = end;
  endText_ = std::move(text);
  ended_.store(true, std::memory_order_release);
}

bool NetworkReceiver::SplitPackage(const std::uint8_t* recv_buff, std::size_t recv_len,
                                   std::string& error) {
  const bool framed = FramePackets(recv_buff, recv_len, error);
  // The packets of one read become visible together: one lock per read, not per packet.
  producer_->Publish();
  return framed;
}

bool NetworkReceiver::FramePackets(const std::uint8_t* recv_buff, std::size_t recv_len,
                                   std::string& error) {
  std::size_t p = 0;
  std::size_t r = recv_len;
  for (;;) {
    if (cur_recv_len_ == -2) {
      if (r == 0) {
        return true;
      }
      if (r == 1) {
        cur_packet_len_ = recv_buff[p];
        cur_recv_len_ = -1;
        return true;
      }
      cur_packet_len_ = recv_buff[p] + 256 * recv_buff[p + 1];
      cur_recv_len_ = 0;
      if (AnnouncesTooLong(error)) {
        return false;
      }
      if (r == 2) {
        return true;
      }
      p += 2;
      r -= 2;
    } else if (cur_recv_len_ == -1) {
      if (r == 0) {
        return true;
      }
      cur_packet_len_ += 256 * recv_buff[p];
      cur_recv_len_ = 0;
      if (AnnouncesTooLong(error)) {
        return false;
      }
      if (r == 1) {
        return true;
      }
      p += 1;
      r -= 1;
    }
    if (r == 0) {
      return true;
    }
    const auto need = static_cast<std::size_t>(cur_packet_len_ - cur_recv_len_);
    if (cur_recv_len_ == 0 && r >= need) {
      // The whole body is in this read: one copy, straight into the queue's chunk.
      producer_->Stage(recv_buff + p, need);
    } else {
      const std::size_t take = std::min(r, need);
      std::memcpy(packet_buff_.data() + cur_recv_len_, recv_buff + p, take);
      cur_recv_len_ += static_cast<std::int32_t>(take);
      if (cur_recv_len_ < cur_packet_len_) {
        return true;
      }
      producer_->Stage(packet_buff_.data(), static_cast<std::size_t>(cur_packet_len_));
    }
    cur_packet_len_ = 0;
    cur_recv_len_ = -2;
    p += need;
    r -= need;
    if (r == 0) {
      return true;
    }
  }
}

// The assembly buffer holds MAX_RECV_LEN bytes; a longer body cannot be framed, so the
// stream is treated as broken rather than letting the copy run past the buffer.
bool NetworkReceiver::AnnouncesTooLong(std::string& error) {
  if (cur_packet_len_ <= Network::MAX_RECV_LEN) {
    return false;
  }
  error = "Network::SplitPackage a packet announces " + std::to_string(cur_packet_len_) +
          " bytes, more than " + std::to_string(Network::MAX_RECV_LEN) + "; closing the connection";
  cur_packet_len_ = 0;
  cur_recv_len_ = -2;
  return true;
}

}  // namespace qorvale
