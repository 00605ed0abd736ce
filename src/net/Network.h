#pragma once

#include <atomic>
#include <chrono>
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
#include <vector>

#include "net/PacketQueue.h"
#include "platform/engine/Object.h"
#include "platform/lua/FunctionRef.h"
#include "platform/net/TcpSocket.h"
#include "platform/threads/MainThreadQueue.h"
#include "platform/threads/WorkerThread.h"

namespace qorvale {

class NetworkReceiver;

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

  // Any thread.
  void Queue(NetResult result) { pending_.Post(result); }
  // Main thread: raises every queued result, oldest first, to the handlers present then.
  void RaisePending();

 private:
  struct Slot {
    Id id;
    Handler handler;
    lua::FunctionRef function;
  };

  void Raise(NetResult result);

  mutable std::mutex lock_;
  std::vector<Slot> slots_;
  Id lastId_ = 0;
  platform::MainThreadQueue<NetResult> pending_;
};

// The game server client: one TCP connection, a receive thread that frames the incoming
// bytes into packets, synchronous sends of scrambled packets and a reconnect checker that
// the per-frame dispatch advances.
//
// Threads: scripts call everything on the main thread, which also starts the receive thread
// (in Connect) and joins it (in Close), so no thread outlives its connection. The thread
// waits until the connect completes on the socket's worker thread (ConnectCallback), then
// reads and frames into the packet queue; a stop request ends its read or wait at once.
//
// When the server ends the connection (end of stream, a reset, an unframeable prefix), the
// packets that arrived before the end are handed out first: until the last of them has been
// taken and the next pop found the queue empty, the connection still reads as connected and
// LossPending is true; then the state becomes error_connect.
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
  // How host names are looked up; the system's lookup unless replaced.
  void SetResolver(platform::Resolver resolver) { resolver_ = std::move(resolver); }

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

  // The receive thread's loop, run on the calling thread over the current connection until
  // it ends or is closed. Returns at once without a connected socket; throws
  // std::logic_error while the receive thread reads the connection.
  void Receive();
  // Advances the framing over bytes just read. False when a prefix announced a body longer
  // than the assembly buffer: the connection is then closed as broken. Throws
  // std::logic_error while the receive thread frames the connection.
  bool SplitPackage(const std::uint8_t* recv_buff, std::size_t recv_len);
  // Visible to PopPacket at once; the framing instead publishes the packets of a read together.
  void PushPacket(const std::uint8_t* buff, std::size_t len);
  // The oldest packet, as an array of its own.
  std::optional<std::vector<std::uint8_t>> PopPacket();
  // The oldest packet in place, valid until the next pop; for the per-frame drain.
  std::optional<std::span<const std::uint8_t>> NextPacket();
  std::int32_t GetRecvMsgLength() const { return static_cast<std::int32_t>(messages_.Count()); }

  void Close();
  NetResult GetNetWorkResult();
  // True while the server has ended the connection but packets that arrived before the end
  // are still being handed out.
  bool LossPending();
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

  // Framing state of the current connection, for inspection.
  std::int32_t cur_packet_len() const;
  std::int32_t cur_recv_len() const;

  std::string IP;
  std::int32_t PORT = 0;
  PacketQueue messages_;
  std::atomic<NetResult> network_state_{NetResult::Unknown};
  ConnectResultEvent eConnectResult_;
  ReconnectStatus m_nReconnectStatus = ReconnectStatus::None;
  float m_fReconnectTime = 0;

 private:
  // Where the receive thread of the current attempt stands.
  enum class ConnectGate {
    None,     // no thread waits
    Waiting,  // for the connect to complete
    Reading,
    Failed,  // the connect failed; the thread ends
  };

  std::vector<platform::ResolvedAddress> ServerAddresses() const;
  void StartReceiveThread(std::shared_ptr<platform::TcpSocket> socket);
  void ReceiveOnThread(const std::stop_token& stop, NetworkReceiver& receiver,
                       platform::TcpSocket& socket);
  // Completion side: lets a waiting thread go on; false when a thread already reads.
  bool OpenGate(ConnectGate outcome);
  void SetGate(ConnectGate gate);
  std::shared_ptr<platform::TcpSocket> client() const;
  std::shared_ptr<NetworkReceiver> receiver() const;
  std::shared_ptr<NetworkReceiver> ReplaceReceiver();
  // A script's or a test's framing found an unframeable prefix.
  void BreakConnection(const std::string& error);
  void CloseBrokenSocket();
  void ReportLossOnceDelivered();
  void OnConnectResult(NetResult result);
  bool AddReconnectTime();

  Runtime& runtime_;
  platform::Resolver resolver_;
  // Guards client_ and receiver_.
  mutable std::mutex clientLock_;
  std::shared_ptr<platform::TcpSocket> client_;
  std::shared_ptr<NetworkReceiver> receiver_;
  std::mutex gateLock_;
  ConnectGate gate_ = ConnectGate::None;
  // Main thread: a pop has handed out a packet, and no later pop has found the queue empty.
  std::atomic<bool> packetOut_{false};
  std::int32_t reconnectAttempts_ = 0;
  // Started and joined on the main thread; last, so it ends before what it reads goes.
  platform::WorkerThread receive_thread_;
};

}  // namespace qorvale
