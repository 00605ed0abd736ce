/*
 * Runs one client TCP connection: it connects asynchronously, receives packets into a queue on a
 * thread of its own, writes outgoing packets on the caller's thread and reconnects by polling.
 * Connect first closes what was open, then starts the receive thread, which waits at a gate until
 * ConnectCallback reports the outcome. client_ and receiver_ are swapped under clientLock_, and
 * users work on shared_ptr copies, so a swap cannot free an object in use. Connect results are
 * queued until RaisePending delivers them, and a lost connection shows only after the packets
 * before it were consumed.
 */
#include "net/Network.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <stop_token>

#include "core/LogGate.h"
#include "core/SharedValues.h"
#include "core/ShellSettings.h"
#include "log/LogCenter.h"
#include "net/NetHost.h"
#include "net/NetworkReceiver.h"
#include "platform/net/TcpSocket.h"
#include "platform/runtime/Runtime.h"

namespace qorvale {

namespace {

using platform::TcpSocket;

// The layout that Send builds: length at 0, serial at 2, src at 3, dst at 4, md at 5, action at 7,
// and data from 9 on.
constexpr std::size_t kHeaderLen = 9;
constexpr float kReconnectStepSeconds = 10.0f;
constexpr const char* kMaskSetting = "[net] packet_mask";

// Ends a read blocked on `socket` in another thread; called where nothing may throw.
void InterruptReader(TcpSocket& socket) noexcept {
  try {
    socket.InterruptRead();
  } catch (const std::system_error&) {
    // The wake-up could not be signalled: a shutdown ends the read as well.
    try {
      socket.Close();
    } catch (const std::system_error&) {
      // Shut down or not, the descriptor goes with the socket.
    }
  }
}

// Stores the low 16 bits with the low byte first: 300, which is 0x012C, becomes 2C 01. Higher bits
// are dropped.
void PutInt16(std::uint8_t* at, std::int32_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

// ---- ConnectResultEvent ----

ConnectResultEvent::Id ConnectResultEvent::Add(Handler handler) {
  std::lock_guard lock(lock_);
  slots_.push_back({++lastId_, std::move(handler), {}});
  return lastId_;
}

void ConnectResultEvent::Remove(Id id) {
  std::lock_guard lock(lock_);
  std::erase_if(slots_, [id](const Slot& slot) { return slot.id == id; });
}

// A slot holds either a C++ handler or a script function; the empty handler left here is what
// makes Raise call the function.
ConnectResultEvent::Id ConnectResultEvent::Add(lua::FunctionRef function) {
  std::lock_guard lock(lock_);
  slots_.push_back({++lastId_, {}, std::move(function)});
  return lastId_;
}

// Takes out only the latest match: with f, g, f registered, the second f goes and the first stays.
// An unknown function changes nothing.
void ConnectResultEvent::Remove(const lua::FunctionRef& function) {
  std::lock_guard lock(lock_);
  const auto latest = std::find_if(slots_.rbegin(), slots_.rend(), [&](const Slot& slot) {
    return slot.function && slot.function.SameFunction(function);
  });
  if (latest != slots_.rend()) {
    // A reverse iterator's base lies one element further on, so stepping once before taking it
    // yields the matched element itself.
    slots_.erase(std::next(latest).base());
  }
}

std::size_t ConnectResultEvent::size() const {
  std::lock_guard lock(lock_);
  return slots_.size();
}

// Runs the handlers on the calling thread. ConnectCallback only queues its result, which keeps
// handlers and script functions off the thread that completes the connect.
void ConnectResultEvent::RaisePending() {
  pending_.Drain([this](NetResult result) { Raise(result); });
}

// Iterates over a copy and calls without the lock, so a handler may add or remove handlers without
// deadlock or a broken iteration. One added during the round is first called for the next result.
void ConnectResultEvent::Raise(NetResult result) {
  std::vector<Slot> slots;
  {
    std::lock_guard lock(lock_);
    slots = slots_;
  }
  for (const Slot& slot : slots) {
    {
      // A handler removed by an earlier one in this round is not called any more.
      std::lock_guard lock(lock_);
      if (std::none_of(slots_.begin(), slots_.end(),
                       [&](const Slot& live) { return live.id == slot.id; })) {
        continue;
      }
    }
    if (slot.handler) {
      slot.handler(result);
    } else {
      slot.function.Call(result);
    }
  }
}

// ---- Network ----

Network::Network() : Network(Runtime::Current()) {}

Network::Network(Runtime& runtime)
    : messages_(static_cast<std::size_t>(core::Settings(runtime).maxQueuedBytes)),
      runtime_(runtime),
      resolver_(TcpSocket::Resolve),
      receiver_(std::make_shared<NetworkReceiver>(messages_)) {}

Network::~Network() {
  // A client that was never connected skips Close. A running receive thread has to be joined here,
  // since it uses this object.
  if (client() || receive_thread_.running()) {
    Close();
  }
}

std::shared_ptr<TcpSocket> Network::client() const {
  std::lock_guard lock(clientLock_);
  return client_;
}

std::shared_ptr<NetworkReceiver> Network::receiver() const {
  std::lock_guard lock(clientLock_);
  return receiver_;
}

// Each receiver is built on the same messages_, so the swap leaves queued packets in place.
// Whoever still holds the old receiver keeps it alive until done.
std::shared_ptr<NetworkReceiver> Network::ReplaceReceiver() {
  auto fresh = std::make_shared<NetworkReceiver>(messages_);
  std::lock_guard lock(clientLock_);
  receiver_ = fresh;
  return fresh;
}

std::int32_t Network::cur_packet_len() const {
  return receiver()->cur_packet_len();
}

std::int32_t Network::cur_recv_len() const {
  return receiver()->cur_recv_len();
}

// Without an address or a port nothing happens, and an existing connection stays open because the
// test comes before Close. A name that does not resolve throws, by which time the old connection
// is already closed.
void Network::Connect() {
  if (IP.empty() || PORT == 0) {
    return;
  }
  Close();
  const std::vector<platform::ResolvedAddress> addresses = ServerAddresses();
  auto socket = std::make_shared<TcpSocket>(addresses.front().family);
  {
    std::lock_guard lock(clientLock_);
    client_ = socket;
  }
  const std::string args[] = {IP, std::to_string(PORT), std::to_string(core::Shared().tZoneID_)};
  LogFormat("开始服务器，IP[{0}] PORT[{1}] Zone[{2}]", args);
  // Must come before AsyncConnect, whose callback may run on another thread at once. OpenGate
  // ignores an outcome unless the gate is waiting, so setting it later would leave the receive
  // thread waiting for a report already given.
  SetGate(ConnectGate::Waiting);
  try {
    socket->AsyncConnect(addresses, PORT,
                         [this](const std::error_code& ar) { ConnectCallback(ar); });
    Log("等待接受...");
  } catch (const std::system_error& error) {
    // The attempt did not start, so the gate is taken back and no receive thread is created for
    // it.
    SetGate(ConnectGate::None);
    network_state_ = NetResult::error_connect;
    LogError("NetWork::Connect not connect msg=" + error.code().message());
    return;
  }
  // The callback may already have run by now; the thread then finds the gate decided and does not
  // wait.
  StartReceiveThread(socket);
}

// A name is tried at each of its addresses in turn, whatever their family: a name with an
// IPv6 address first still reaches a server that listens on IPv4 only.
std::vector<platform::ResolvedAddress> Network::ServerAddresses() const {
  // Every literal that parses is IPv4 or IPv6.
  if (const std::optional<platform::AddressFamily> family = TcpSocket::ParseAddress(IP)) {
    return {{IP, *family}};
  }
  std::vector<platform::ResolvedAddress> addresses = resolver_(IP);
  // Connect takes the first element for the socket's family, so the list must not be empty.
  if (addresses.empty()) {
    throw std::runtime_error("Network.Connect: " + IP + " has no address");
  }
  return addresses;
}

// Serves both the asynchronous connect and direct calls. The state is stored before the gate
// opens, so the receive thread does not start reading under the old state.
void Network::ConnectCallback(const std::error_code& ar) {
  if (ar) {
    network_state_ = NetResult::error_connect;
    LogError("NetWork::ConnectCallback not connect msg=" + ar.message());
    OpenGate(ConnectGate::Failed);
    eConnectResult_.Queue(NetResult::Failed_ConnectServer);
    return;
  }
  network_state_ = NetResult::Success_ConnectedServer;
  Log("服务器已接受连接请求");
  Log("开启接收数据线程");
  // The thread that already reads goes on with the same framing, so nothing of the stream
  // is lost; only its owner may stop it.
  if (!OpenGate(ConnectGate::Reading)) {
    LogError("ConnectCallback receive_thread_ != null");
  }
  // Raised on success too, so that the reconnect checker's handler sees the reconnect.
  eConnectResult_.Queue(NetResult::Success_ConnectedServer);
}

// Only a waiting gate takes the outcome. False means that a reader is already past it; a gate at
// None or Failed stays as it is and gives true, so a report arriving after Close cannot start a
// reader.
bool Network::OpenGate(ConnectGate outcome) {
  {
    std::lock_guard lock(gateLock_);
    if (gate_ == ConnectGate::Reading) {
      return false;
    }
    if (gate_ != ConnectGate::Waiting) {
      return true;
    }
    gate_ = outcome;
  }
  // Called after the lock is released, so the woken thread can take gateLock_ to test its
  // condition.
  receive_thread_.Wake();
  return true;
}

void Network::SetGate(ConnectGate gate) {
  std::lock_guard lock(gateLock_);
  gate_ = gate;
}

// Main thread. The thread holds the receiver's reader place from here on, so that no caller
// of Receive or SplitPackage frames the connection beside it.
void Network::StartReceiveThread(std::shared_ptr<TcpSocket> socket) {
  std::shared_ptr<NetworkReceiver> current = receiver();
  // A receiver whose stream has ended, or whose place someone else holds, is replaced rather than
  // waited for.
  if (current->Ended() || !current->TryClaim()) {
    current = ReplaceReceiver();
    current->TryClaim();
  }
  // The thread shares ownership of the receiver and the socket, so both outlive a swap of the
  // members. It only borrows this object, which is why the destructor has to join it.
  receive_thread_.Start([this, current, socket = std::move(socket)](std::stop_token stop) {
    ReceiveOnThread(stop, *current, *socket);
    current->Release();
  });
}

void Network::ReceiveOnThread(const std::stop_token& stop, NetworkReceiver& receiver,
                              TcpSocket& socket) {
  // A stop ends a blocked read and a wait for room in the queue.
  const std::stop_callback interrupt(stop, [&] {
    // Set before the wake-ups, so that a reader they release already finds the closing flag.
    receiver.m_isClosing = true;
    messages_.WakeProducers();
    InterruptReader(socket);
  });
  bool reading = false;
  {
    std::unique_lock lock(gateLock_);
    receive_thread_.Wait(lock, stop, [&] { return gate_ != ConnectGate::Waiting; });
    // Both tests are needed: a stop can end the wait with the gate undecided, or arrive just after
    // it opened. After a failed connect the thread ends here without reading.
    reading = gate_ == ConnectGate::Reading && !stop.stop_requested();
  }
  if (reading) {
    receiver.Receive(socket);
  }
}

// Builds one packet, scrambles it and writes it. With 5 data bytes the packet has 14 bytes, and
// its length field holds 14 minus PACKET_HEAD_LEN.
bool Network::Send(std::int32_t src, std::int32_t dst, std::int32_t md, std::int32_t action,
                   std::span<const std::uint8_t> data) {
  if (!IsConnected()) {
    return false;
  }
  const std::optional<std::uint8_t>& mask = core::Settings(runtime_).packetMask;
  // Tested before the serial number is taken, so a send refused for this reason does not use one
  // up.
  if (!mask) {
    LogError(std::string("failed to send socket data! reason:the setting ") + kMaskSetting +
             " is not configured");
    return false;
  }
  std::vector<std::uint8_t> packet(kHeaderLen + data.size());
  PutInt16(&packet[0], static_cast<std::int32_t>(kHeaderLen - PACKET_HEAD_LEN + data.size()));
  std::uint8_t& serial = core::Shared().tPackageSerialNumber;
  // An 8-bit counter held in the shared values, so 255 is followed by 0.
  packet[2] = serial++;
  packet[3] = static_cast<std::uint8_t>(src & 0xFF);
  packet[4] = static_cast<std::uint8_t>(dst & 0xFF);
  PutInt16(&packet[5], md);
  PutInt16(&packet[7], action);
  std::copy(data.begin(), data.end(), packet.begin() + kHeaderLen);
  // The limit applies to the whole packet, header included.
  if (packet.size() > static_cast<std::size_t>(MAX_SEND_LEN)) {
    LogError("failed to send socket data! reason:net message is too long!!");
    return false;
  }
  // Comes after all fields are filled, because each scrambled byte depends on the one after it.
  encodeWP_(packet, *mask);
  return Send(std::span<const std::uint8_t>(packet));
}

bool Network::Send(std::int32_t src, std::int32_t dst, std::int32_t md, std::int32_t action) {
  return Send(src, dst, md, action, std::span<const std::uint8_t>());
}

bool Network::SendFromLua(std::int32_t src, std::int32_t dst, std::int32_t md,
                          std::int32_t action) {
  return Send(src, dst, md, action);
}

bool Network::SendFromLua(std::int32_t src, std::int32_t dst, std::int32_t md, std::int32_t action,
                          const std::vector<std::uint8_t>& data) {
  return Send(src, dst, md, action, std::span<const std::uint8_t>(data));
}

// Writes the bytes as given, with no header and no scrambling, so the caller supplies a complete
// packet. A missing or unwritable socket just gives false; only a failed write moves the state to
// error_connect.
bool Network::Send(std::span<const std::uint8_t> data) {
  const std::shared_ptr<TcpSocket> socket = client();
  if (!socket) {
    return false;
  }
  if (!socket->CanWrite()) {
    LogCenter::Log("Network::Send CanWrite return false");
    return false;
  }
  try {
    socket->Write(data);
    return true;
  } catch (const std::system_error& error) {
    network_state_ = NetResult::error_connect;
    LogError("NetWork::Send not connect msg=" + error.code().message());
  } catch (const std::exception& error) {
    network_state_ = NetResult::error_connect;
    LogError(std::string("NetWork::Send other exception msg=") + error.what());
  }
  return false;
}

bool Network::IsConnected() {
  // Asked first because it may report a finished loss, which changes the socket and the state
  // tested below.
  const bool lossPending = LossPending();
  const std::shared_ptr<TcpSocket> socket = client();
  if (!socket || network_state_.load() != NetResult::Success_ConnectedServer) {
    return false;
  }
  // The packets that came before a loss are handed out before the loss shows.
  if (!socket->Connected() && !lossPending) {
    return false;
  }
  try {
    // Called for its exception alone: a socket that cannot answer counts as not connected.
    socket->Available();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

namespace {

// Holds a receiver's one reader place for a scope.
class ReadingClaim {
 public:
  explicit ReadingClaim(NetworkReceiver& receiver, const char* who) : receiver_(receiver) {
    // Throwing from the constructor means the destructor does not run, so a place held by someone
    // else is not released by mistake.
    if (!receiver_.TryClaim()) {
      throw std::logic_error(std::string(who) + ": the receive thread reads this connection");
    }
  }
  ReadingClaim(const ReadingClaim&) = delete;
  ReadingClaim& operator=(const ReadingClaim&) = delete;
  ~ReadingClaim() { receiver_.Release(); }

 private:
  NetworkReceiver& receiver_;
};

}  // namespace

// Reads on the caller's thread, and throws while the receive thread holds the reader place.
// Without a connected socket it returns before trying to claim anything.
void Network::Receive() {
  const std::shared_ptr<TcpSocket> socket = client();
  if (!socket || !socket->Connected()) {
    return;
  }
  const std::shared_ptr<NetworkReceiver> current = receiver();
  const ReadingClaim claim(*current, "Network.Receive");
  current->Receive(*socket);
}

bool Network::SplitPackage(const std::uint8_t* recv_buff, std::size_t recv_len) {
  const std::shared_ptr<NetworkReceiver> current = receiver();
  std::string error;
  bool framed = false;
  {
    // The claim ends with this block, so the reader place is free again before the connection is
    // broken.
    const ReadingClaim claim(*current, "Network.SplitPackage");
    framed = current->SplitPackage(recv_buff, recv_len, error);
  }
  if (!framed) {
    BreakConnection(error);
  }
  return framed;
}

void Network::BreakConnection(const std::string& error) {
  LogError(error);
  CloseBrokenSocket();
  network_state_ = NetResult::error_connect;
}

// Leaves client_ set, so a later Close still finds a socket and resets the receiver and the queue.
void Network::CloseBrokenSocket() {
  if (const std::shared_ptr<TcpSocket> socket = client()) {
    try {
      socket->Close();
    } catch (const std::system_error& closing) {
      LogError("Network::SplitPackage close msg=" + closing.code().message());
    }
  }
}

// Bypasses the receiver: the bytes enter the queue as one packet, without framing.
void Network::PushPacket(const std::uint8_t* buff, std::size_t len) {
  messages_.Push(std::span<const std::uint8_t>(buff, len));
}

std::optional<std::span<const std::uint8_t>> Network::NextPacket() {
  const std::optional<std::span<const std::uint8_t>> packet = messages_.Pop();
  // Stays true after the last packet was popped and turns false only when a pop finds nothing.
  // That holds a loss back while the last packet is still being handled.
  packetOut_ = packet.has_value();
  return packet;
}

std::optional<std::vector<std::uint8_t>> Network::PopPacket() {
  const std::optional<std::span<const std::uint8_t>> packet = NextPacket();
  if (!packet) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(packet->begin(), packet->end());
}

// More than a getter: it may first report a loss, which logs and changes the state it returns.
NetResult Network::GetNetWorkResult() {
  ReportLossOnceDelivered();
  return network_state_.load();
}

// True while the stream has ended but its report is still held back, for example with packets
// waiting.
bool Network::LossPending() {
  ReportLossOnceDelivered();
  const std::shared_ptr<NetworkReceiver> current = receiver();
  return current->Ended() && !current->reported;
}

// The end of the stream shows (in the log and the state) only once every packet before it
// has been handed out and the next pop came back empty.
void Network::ReportLossOnceDelivered() {
  const std::shared_ptr<NetworkReceiver> current = receiver();
  // With two packets queued at the end of the stream, the second pop empties the queue but leaves
  // packetOut_ set; the third finds nothing, and the next check reports. The exchange stands last
  // so that the flag is set only when the other conditions allow a report, and so that one caller
  // makes it.
  if (!current->Ended() || packetOut_ || messages_.Count() != 0 ||
      current->reported.exchange(true)) {
    return;
  }
  if (const std::shared_ptr<TcpSocket> socket = client()) {
    socket->MarkDisconnected();
  }
  switch (current->end()) {
    case NetworkReceiver::End::EndOfStream:
      Log("Network::Receive the server closed the connection");
      break;
    case NetworkReceiver::End::ReadError:
      // The read's full error text, straight to the engine log.
      runtime_.engine().console().Log(current->endText());
      break;
    case NetworkReceiver::End::Oversize:
      LogError(current->endText());
      CloseBrokenSocket();
      break;
    case NetworkReceiver::End::None:
      break;
  }
  network_state_ = NetResult::error_connect;
}

// The order matters: first the reader is joined, then the socket is closed, and only then are the
// gate, receiver and queue reset, so no late packet or callback can undo the reset. Because it
// joins the receive thread, it must not be called from there.
void Network::Close() {
  Log("开始关闭网络连接");
  // Nobody reads the socket once the thread has been joined.
  receive_thread_.Stop();
  std::shared_ptr<TcpSocket> socket;
  {
    std::lock_guard lock(clientLock_);
    // The move leaves client_ null, so other calls see no connection and a second Close finds no
    // socket to close.
    socket = std::move(client_);
  }
  std::optional<std::string> closeError;
  if (socket) {
    // Also waits for a connect completing on the worker, so none completes after this.
    try {
      socket->Close();
    } catch (const std::system_error& error) {
      closeError = error.code().message();
    }
  }
  SetGate(ConnectGate::None);
  // Without a socket the receiver, the queue and the last state stay as they were.
  if (socket) {
    // A fresh receiver starts the next connection on a packet boundary; the old one can no
    // longer publish into the queue.
    ReplaceReceiver();
    messages_.Clear();
    packetOut_ = false;
    network_state_ = closeError ? NetResult::error_connect : NetResult::idle_connect;
  }
  if (closeError) {
    const std::string args[] = {*closeError};
    LogError(FormatNumbered("Network::Close msg={0}", args));
  }
}

void Network::OnConnectClose() {
  // Close clears the client, so calling this again for the same connection does not notify the
  // script twice.
  if (!client()) {
    return;
  }
  Close();
  const NetHost& host = NetHost::Current();
  if (!host.runScriptFunction) {
    LogWarning("lua function Main_OnConnectClose not called: the script state does not exist");
    return;
  }
  host.runScriptFunction("Main_OnConnectClose");
}

// Only arms the check; ReconnectUpdate has to be called repeatedly to move it on. The handler
// captures this object, which also owns the event.
void Network::StartCheckReconnect() {
  m_nReconnectStatus = ReconnectStatus::Check;
  m_fReconnectTime = 0;
  eConnectResult_.Add([this](NetResult result) { OnConnectResult(result); });
  reconnectAttempts_ = 0;
}

// A failure needs no case here: the wait in WaitConnect runs out and leads back to Check.
void Network::OnConnectResult(NetResult result) {
  if (result == NetResult::Success_ConnectedServer) {
    m_nReconnectStatus = ReconnectStatus::SendReconnect;
  }
}

// Adds up frame time and must pass the limit, not just reach it: at 0.5 seconds a call, the 21st
// call is the first to give true. The callers reset the sum.
bool Network::AddReconnectTime() {
  m_fReconnectTime += static_cast<float>(runtime_.engine().time().deltaTime());
  return m_fReconnectTime > kReconnectStepSeconds;
}

// Makes at most one step per call. After a loss, Check closes the socket, StartConnect waits just
// over 10 seconds, Reconnect connects, and WaitConnect lasts until success or another 10 seconds.
// Both lead back to Check, which settles at None once the socket is connected.
void Network::ReconnectUpdate() {
  switch (m_nReconnectStatus) {
    case ReconnectStatus::None:
      break;
    case ReconnectStatus::Check: {
      const std::shared_ptr<TcpSocket> socket = client();
      if (!socket) {
        // There is no socket to close, so the delay of StartConnect is skipped.
        m_nReconnectStatus = ReconnectStatus::Reconnect;
      } else if (LossPending()) {
        // Closing now would drop the packets that came before the loss; check again later.
      } else if (socket->Connected()) {
        m_nReconnectStatus = ReconnectStatus::None;
      } else {
        Close();
        m_nReconnectStatus = ReconnectStatus::StartConnect;
      }
      break;
    }
    case ReconnectStatus::StartConnect:
      if (AddReconnectTime()) {
        m_nReconnectStatus = ReconnectStatus::Reconnect;
        m_fReconnectTime = 0;
      }
      break;
    case ReconnectStatus::Reconnect:
      LogCenter::LogWarning("重新连接服务器");
      // If the name does not resolve, this throws before the status changes, so the next call
      // tries again.
      Connect();
      m_nReconnectStatus = ReconnectStatus::WaitConnect;
      m_fReconnectTime = 0;
      ++reconnectAttempts_;
      break;
    case ReconnectStatus::WaitConnect:
      if (AddReconnectTime()) {
        m_nReconnectStatus = ReconnectStatus::Check;
        m_fReconnectTime = 0;
      }
      break;
    case ReconnectStatus::SendReconnect:
      m_nReconnectStatus = ReconnectStatus::Check;
      m_fReconnectTime = 0;
      LogCenter::Log("连接成功，发送重连数据完成，进入CKECK状态");
      break;
  }
}

// Changes the caller's buffer and returns a reference to it. A missing mask throws here, whereas
// Send logs it and returns false.
std::vector<std::uint8_t>& Network::encodeWP_(std::vector<std::uint8_t>& buffer) {
  const std::optional<std::uint8_t>& mask = core::Settings().packetMask;
  if (!mask) {
    throw std::runtime_error(std::string("Network.encodeWP_: the setting ") + kMaskSetting +
                             " is not configured");
  }
  encodeWP_(std::span<std::uint8_t>(buffer), *mask);
  return buffer;
}

void Network::encodeWP_(std::span<std::uint8_t> buffer, std::uint8_t mask) {
  const std::size_t length = buffer.size();
  // The length prefix is never scrambled, so there is nothing to do without a body.
  if (length <= static_cast<std::size_t>(PACKET_HEAD_LEN)) {
    return;
  }
  // Each byte is combined with its still unscrambled successor, and the last one with the mask.
  // With mask 10 (hex), 05 00 01 02 04 becomes 05 00 03 06 14. Undoing it has to start at the last
  // byte and work backwards.
  for (std::size_t i = 2; i + 1 < length; ++i) {
    buffer[i] ^= buffer[i + 1];
  }
  buffer[length - 1] ^= mask;
}

std::vector<std::uint8_t> Network::compress(std::span<const std::uint8_t> buffer) {
  // Keeps the casts to 32-bit sizes below lossless.
  if (buffer.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("Network.compress: the input is longer than 2 GiB");
  }
  z_stream stream{};
  // 15 window bits plus 16: a gzip wrapper instead of zlib's own.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("Network.compress: cannot start the gzip encoder");
  }
  // Large enough for the whole result in one deflate call, so there is no output loop and any
  // status but Z_STREAM_END is a failure.
  const uLong bound = deflateBound(&stream, static_cast<uLong>(buffer.size()));
  std::vector<std::uint8_t> out(4 + bound);
  const auto length = static_cast<std::uint32_t>(buffer.size());
  // The uncompressed length goes in front of the gzip data, low byte first: 1000 is stored as E8
  // 03 00 00.
  for (int i = 0; i < 4; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  stream.next_in = const_cast<Bytef*>(buffer.data());
  stream.avail_in = static_cast<uInt>(buffer.size());
  stream.next_out = out.data() + 4;
  stream.avail_out = static_cast<uInt>(bound);
  const int status = deflate(&stream, Z_FINISH);
  const uLong written = stream.total_out;
  // Freed before the status is tested, so the throw below does not leak the encoder.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) {
    throw std::runtime_error("Network.compress: the gzip encoder failed");
  }
  // The bound is an upper limit, so the unused tail is cut off.
  out.resize(4 + written);
  return out;
}

void Network::Log(const std::string& message) {
  core::Log(message);
}

void Network::LogFormat(std::string_view format, std::span<const std::string> args) {
  core::LogFormat(format, args);
}

void Network::LogWarning(const std::string& message) {
  core::LogWarning(message);
}

void Network::LogError(const std::string& message) {
  core::LogError(message);
}

}  // namespace qorvale
