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
// Every push and clear takes the queue's own lock for that one operation. A pop that finds
// the consumer's batch empty takes, under the lock, every packet queued so far into it, so
// a busy stream costs the drain one lock per batch instead of one per packet. Pop and Clear
// run on the consumer (main) thread only.
class PacketQueue {
 public:
  void Push(std::vector<std::uint8_t> packet);
  std::optional<std::vector<std::uint8_t>> Pop();
  void Clear();
  // A snapshot, read without the lock.
  std::size_t Count() const {
    return queued_.load(std::memory_order_relaxed) + taken_count_.load(std::memory_order_relaxed);
  }

 private:
  void Grow();

  std::mutex lock_;
  // A ring, so that a steady stream of packets costs no allocation beyond the packets.
  std::vector<std::vector<std::uint8_t>> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  // Each count has one writer (the producer under the lock, the consumer alone), so the
  // two threads do not contend for one counter on every packet.
  std::atomic<std::size_t> queued_{0};
  alignas(64) std::atomic<std::size_t> taken_count_{0};
  std::vector<std::vector<std::uint8_t>> taken_;  // consumer only
  std::size_t takenHead_ = 0;
};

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
  void PushPacket(const std::uint8_t* buff, std::size_t len);
  std::optional<std::vector<std::uint8_t>> PopPacket() { return messages_.Pop(); }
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
