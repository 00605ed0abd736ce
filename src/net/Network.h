#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/engine/Object.h"
#include "platform/lua/FunctionRef.h"

namespace qorvale {

namespace platform {
class TcpSocket;
}

class Runtime;

enum class NetResult : std::int32_t {
  Unknown = 0,
  Failed_CreateSocket = 1,
  Success_CreateSocket = 2,
  Failed_ConnectServer = 3,
  Success_ConnectedServer = 4,
  error_connect = 5,
  idle_connect = 6,
};

// Whole incoming packets, oldest first, between the receive thread and the main thread.
// Packets are stored back to back in chunks, so a steady stream costs no allocation and no
// cross-thread free per packet: the receive thread stages the packets of one read into its
// own chunk and publishes the chunk under the lock once per read; the drain takes every
// published chunk under the lock once per batch, and in the same step hands the chunks it
// has read back to the receive thread for reuse.
class PacketQueue {
 public:
  PacketQueue();

  // Receive thread: Stage copies a packet into the chunk not yet visible; Publish makes every
  // staged packet visible.
  void Stage(const std::uint8_t* bytes, std::size_t len);
  void Publish();
  // Any thread: one packet, visible at once. The copy is made before taking the lock.
  void Push(std::span<const std::uint8_t> packet);
  // Main thread. The bytes stay valid until the next Pop or Clear.
  std::optional<std::span<const std::uint8_t>> Pop();
  // Main thread: drops every published packet.
  void Clear();
  // A snapshot, read without the lock.
  std::size_t Count() const {
    return queued_.load(std::memory_order_relaxed) + taken_count_.load(std::memory_order_relaxed);
  }

 private:
  // Packets back to back; packet i ends at ends[i].
  struct Chunk {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> ends;
    void Append(const std::uint8_t* data, std::size_t len);
    void Reset() {
      bytes.clear();
      ends.clear();
    }
  };

  std::optional<std::span<const std::uint8_t>> TakeBatch();
  // Under the lock: copies a small chunk into the newest queued one if it has room.
  bool MergeIntoNewest(const Chunk& chunk);
  // Under the lock: empties `chunks` into the spares, keeping at most `keep` spares and
  // handing the rest to `surplus`.
  void Recycle(std::vector<Chunk>& chunks, std::vector<Chunk>& surplus, std::size_t keep);

  std::mutex lock_;
  std::vector<Chunk> ready_;  // published, oldest first
  std::vector<Chunk> spare_;  // emptied, capacity kept
  // Published packets (written under the lock) and packets taken but not yet popped
  // (written by the consumer alone), so the threads do not share a counter per packet.
  std::atomic<std::size_t> queued_{0};
  alignas(64) std::atomic<std::size_t> taken_count_{0};
  // Consumer only.
  std::vector<Chunk> taken_;
  std::size_t chunk_ = 0;   // chunk of taken_ being read
  std::size_t packet_ = 0;  // next packet in it
  std::uint32_t readAt_ = 0;
  std::size_t remaining_ = 0;
  // Producer only.
  alignas(64) Chunk staged_;
};

inline std::optional<std::span<const std::uint8_t>> PacketQueue::Pop() {
  while (chunk_ < taken_.size()) {
    const Chunk& chunk = taken_[chunk_];
    if (packet_ < chunk.ends.size()) {
      const std::uint32_t end = chunk.ends[packet_++];
      const std::span<const std::uint8_t> packet(chunk.bytes.data() + readAt_, end - readAt_);
      readAt_ = end;
      taken_count_.store(--remaining_, std::memory_order_relaxed);
      return packet;
    }
    ++chunk_;
    packet_ = 0;
    readAt_ = 0;
  }
  return TakeBatch();
}

// The connect-result event. Handlers may be added and removed from any thread; a result is
// queued by whichever thread produced it and handed to the handlers on the main thread by
// RaisePending, so script handlers only ever run there. Script functions are added and
// removed on the main thread (they belong to the script state).
class ConnectResultEvent {
 public:
  using Handler = std::function<void(NetResult)>;
  using Id = std::uint64_t;

  Id Add(Handler handler);
  void Remove(Id id);
  // `event + fn` and `event - fn` of the scripts; removing takes the latest equal function.
  Id Add(lua::FunctionRef function);
  void Remove(const lua::FunctionRef& function);
  std::size_t size() const;

  void Queue(NetResult result);
  // Main thread: raises every queued result, oldest first, to the handlers present then.
  void RaisePending();

 private:
  struct Slot {
    Id id;
    Handler handler;
    lua::FunctionRef function;
  };

  mutable std::mutex lock_;
  std::vector<Slot> slots_;
  std::vector<NetResult> pending_;
  Id lastId_ = 0;
};

// The game server client: one TCP connection, a receive thread that frames the incoming
// bytes into packets, synchronous sends of scrambled packets and a reconnect checker that
// the per-frame dispatch advances.
class Network : public platform::Object {
 public:
  enum class ReconnectStatus : std::int32_t {
    None = 0,
    Check = 1,
    StartConnect = 2,
    Reconnect = 3,
    WaitConnect = 4,
    SendReconnect = 5,
  };
  using DConnectResult = ConnectResultEvent::Handler;

  static constexpr std::int32_t PACKET_HEAD_LEN = 2;
  static constexpr std::int32_t MAX_RECV_LEN = 8192;
  static constexpr std::int32_t MAX_SEND_LEN = 4000;

  // A client of the current runtime.
  Network();
  explicit Network(Runtime& runtime);
  ~Network() override;

  const char* TypeName() const override { return "Network"; }

  void SetIP(const std::string& ip) { IP = ip; }
  void SetPort(std::int32_t port) { PORT = port; }

  void Connect();
  // Completion of the connect, on the socket's worker thread.
  void ConnectCallback(const std::error_code& ar);

  bool Send(std::int32_t src, std::int32_t dst, std::int32_t md, std::int32_t action,
            std::span<const std::uint8_t> data);
  bool Send(std::int32_t src, std::int32_t dst, std::int32_t md, std::int32_t action);
  bool SendFromLua(std::int32_t src, std::int32_t dst, std::int32_t md, std::int32_t action);
  bool SendFromLua(std::int32_t src, std::int32_t dst, std::int32_t md, std::int32_t action,
                   const std::vector<std::uint8_t>& data);
  // Writes bytes already built.
  bool Send(std::span<const std::uint8_t> data);

  bool IsConnected();

  // Advances the framing over bytes just read. False when a prefix announced a body longer
  // than the assembly buffer: the connection is then closed as broken.
  bool SplitPackage(const std::uint8_t* recv_buff, std::size_t recv_len);
  // Visible to PopPacket at once; the framing instead publishes the packets of a read together.
  void PushPacket(const std::uint8_t* buff, std::size_t len);
  // The oldest packet, as an array of its own.
  std::optional<std::vector<std::uint8_t>> PopPacket();
  std::int32_t GetRecvMsgLength() const { return static_cast<std::int32_t>(messages_.Count()); }

  void Close();
  NetResult GetNetWorkResult() const { return network_state_.load(); }
  void OnConnectClose();

  void StartCheckReconnect();
  void ReconnectUpdate();
  std::int32_t ReconnectAttempts() const { return reconnectAttempts_; }

  // Main thread, once a frame before the packets are drained.
  void RaisePendingEvents() { eConnectResult_.RaisePending(); }

  // Scrambles in place with the configured packet mask; throws std::runtime_error when the
  // setting is missing.
  static std::vector<std::uint8_t>& encodeWP_(std::vector<std::uint8_t>& buffer);
  static void encodeWP_(std::span<std::uint8_t> buffer, std::uint8_t mask);
  // The input's length (int32 little-endian) followed by its gzip stream.
  static std::vector<std::uint8_t> compress(std::span<const std::uint8_t> buffer);

  static void Log(const std::string& message);
  static void LogFormat(std::string_view format, std::span<const std::string> args);
  static void LogWarning(const std::string& message);
  static void LogError(const std::string& message);

  // Framing state, for inspection.
  std::int32_t cur_packet_len() const { return cur_packet_len_; }
  std::int32_t cur_recv_len() const { return cur_recv_len_; }

  std::string IP;
  std::int32_t PORT = 0;
  PacketQueue messages_;
  std::atomic<NetResult> network_state_{NetResult::Unknown};
  ConnectResultEvent eConnectResult_;
  ReconnectStatus m_nReconnectStatus = ReconnectStatus::None;
  float m_fReconnectTime = 0;

 private:
  void Receive(const std::shared_ptr<platform::TcpSocket>& socket);
  void OnConnectResult(NetResult result);
  std::shared_ptr<platform::TcpSocket> client() const;
  // Sets error_connect unless the connection has meanwhile been closed or replaced.
  void MarkBroken();
  bool FramePackets(const std::uint8_t* recv_buff, std::size_t recv_len);
  bool AnnouncesTooLong();
  bool AddReconnectTime();

  Runtime& runtime_;
  mutable std::mutex clientLock_;
  std::shared_ptr<platform::TcpSocket> client_;
  std::mutex threadLock_;
  std::thread receive_thread_;
  std::atomic<bool> m_isClosing{false};
  std::int32_t reconnectAttempts_ = 0;

  std::vector<std::uint8_t> recv_buff_;
  std::vector<std::uint8_t> packet_buff_;
  std::int32_t cur_packet_len_ = 0;
  std::int32_t cur_recv_len_ = -2;
};

}  // namespace qorvale
