#include "net/Network.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "boot/LuaManager.h"
#include "core/LogGate.h"
#include "core/SharedValues.h"
#include "log/LogCenter.h"
#include "platform/net/TcpSocket.h"
#include "platform/runtime/Runtime.h"

namespace qorvale {

namespace {

using platform::TcpSocket;

constexpr std::size_t kHeaderLen = 9;
constexpr float kReconnectStepSeconds = 10.0f;
// A staged chunk holds the packets of one read: at most a read's bytes plus one packet
// assembled across reads.
constexpr std::size_t kChunkBytes = 2 * static_cast<std::size_t>(Network::MAX_RECV_LEN);
constexpr std::size_t kChunkPackets = 1024;
// Emptied chunks always kept for reuse. After a batch of more chunks the drain keeps that
// many, so a burst reuses its chunks instead of faulting in fresh memory for every read, and
// the first quiet batch after it lets them go.
constexpr std::size_t kSpareChunks = 64;
// Up to this size a chunk is copied into the newest queued one instead of queued itself.
constexpr std::size_t kMergeBytes = 2048;
constexpr const char* kMaskSetting = "[net] packet_mask";

void PutInt16(std::uint8_t* at, std::int32_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

// ---- PacketQueue ----

PacketQueue::PacketQueue() {
  spare_.reserve(kSpareChunks);
}

void PacketQueue::Chunk::Append(const std::uint8_t* data, std::size_t len) {
  bytes.insert(bytes.end(), data, data + len);
  ends.push_back(static_cast<std::uint32_t>(bytes.size()));
}

void PacketQueue::Stage(const std::uint8_t* bytes, std::size_t len) {
  // A chunk reused from a single push may be smaller than a read needs.
  if (staged_.bytes.capacity() < kChunkBytes) {
    staged_.bytes.reserve(kChunkBytes);
    staged_.ends.reserve(kChunkPackets);
  }
  staged_.Append(bytes, len);
}

void PacketQueue::Publish() {
  const std::size_t count = staged_.ends.size();
  if (count == 0) {
    return;
  }
  Chunk next;
  bool merged = false;
  {
    std::lock_guard lock(lock_);
    queued_.store(queued_.load(std::memory_order_relaxed) + count, std::memory_order_release);
    merged = MergeIntoNewest(staged_);
    if (!merged) {
      ready_.push_back(std::move(staged_));
      if (!spare_.empty()) {
        next = std::move(spare_.back());
        spare_.pop_back();
      }
    }
  }
  if (merged) {
    staged_.Reset();
  } else {
    staged_ = std::move(next);
  }
}

void PacketQueue::Push(std::span<const std::uint8_t> packet) {
  Chunk chunk;
  chunk.Append(packet.data(), packet.size());
  std::lock_guard lock(lock_);
  ready_.push_back(std::move(chunk));
  queued_.store(queued_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// A queue that is not drained would otherwise hold a whole staged chunk per read, however
// few bytes the read brought.
bool PacketQueue::MergeIntoNewest(const Chunk& chunk) {
  if (ready_.empty() || chunk.bytes.size() > kMergeBytes) {
    return false;
  }
  Chunk& newest = ready_.back();
  if (newest.bytes.capacity() - newest.bytes.size() < chunk.bytes.size() ||
      newest.ends.capacity() - newest.ends.size() < chunk.ends.size()) {
    return false;
  }
  const auto base = static_cast<std::uint32_t>(newest.bytes.size());
  newest.bytes.insert(newest.bytes.end(), chunk.bytes.begin(), chunk.bytes.end());
  for (const std::uint32_t end : chunk.ends) {
    newest.ends.push_back(base + end);
  }
  return true;
}

std::optional<std::span<const std::uint8_t>> PacketQueue::TakeBatch() {
  // An idle drain (every frame at an uncapped rate) must not contend with the receive
  // thread for the lock; a packet published meanwhile is taken at the next pop.
  if (taken_.empty() && queued_.load(std::memory_order_acquire) == 0) {
    return std::nullopt;
  }
  std::vector<Chunk> surplus;  // freed once the lock is released
  {
    std::lock_guard lock(lock_);
    // The receive thread will likely fill as many chunks again before the next batch.
    Recycle(taken_, surplus, std::max(kSpareChunks, taken_.size()));
    taken_.swap(ready_);
    remaining_ = queued_.load(std::memory_order_relaxed);
    taken_count_.store(remaining_, std::memory_order_relaxed);
    queued_.store(0, std::memory_order_relaxed);
  }
  chunk_ = 0;
  packet_ = 0;
  readAt_ = 0;
  return Pop();
}

void PacketQueue::Recycle(std::vector<Chunk>& chunks, std::vector<Chunk>& surplus,
                          std::size_t keep) {
  if (spare_.size() > keep) {
    std::move(spare_.begin() + static_cast<std::ptrdiff_t>(keep), spare_.end(),
              std::back_inserter(surplus));
    spare_.resize(keep);
  }
  for (Chunk& chunk : chunks) {
    if (spare_.size() < keep) {
      chunk.Reset();
      spare_.push_back(std::move(chunk));
    } else {
      surplus.push_back(std::move(chunk));
    }
  }
  chunks.clear();
}

void PacketQueue::Clear() {
  std::vector<Chunk> surplus;
  {
    std::lock_guard lock(lock_);
    Recycle(taken_, surplus, kSpareChunks);
    Recycle(ready_, surplus, kSpareChunks);
    queued_.store(0, std::memory_order_relaxed);
  }
  // The read position restarts when Pop next takes a batch.
  taken_count_.store(0, std::memory_order_relaxed);
}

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

ConnectResultEvent::Id ConnectResultEvent::Add(lua::FunctionRef function) {
  std::lock_guard lock(lock_);
  slots_.push_back({++lastId_, {}, std::move(function)});
  return lastId_;
}

void ConnectResultEvent::Remove(const lua::FunctionRef& function) {
  std::lock_guard lock(lock_);
  const auto latest = std::find_if(slots_.rbegin(), slots_.rend(), [&](const Slot& slot) {
    return slot.function && slot.function.SameFunction(function);
  });
  if (latest != slots_.rend()) {
    slots_.erase(std::next(latest).base());
  }
}

std::size_t ConnectResultEvent::size() const {
  std::lock_guard lock(lock_);
  return slots_.size();
}

void ConnectResultEvent::Queue(NetResult result) {
  std::lock_guard lock(lock_);
  pending_.push_back(result);
}

void ConnectResultEvent::RaisePending() {
  std::vector<NetResult> results;
  {
    std::lock_guard lock(lock_);
    results.swap(pending_);
  }
  for (const NetResult result : results) {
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
}

// ---- Network ----

Network::Network() : Network(Runtime::Current()) {}

Network::Network(Runtime& runtime)
    : runtime_(runtime), recv_buff_(MAX_RECV_LEN), packet_buff_(MAX_RECV_LEN) {}

Network::~Network() {
  bool open = client() != nullptr;
  {
    std::lock_guard lock(threadLock_);
    open = open || receive_thread_.joinable();
  }
  if (open) {
    Close();
  }
}

std::shared_ptr<TcpSocket> Network::client() const {
  std::lock_guard lock(clientLock_);
  return client_;
}

void Network::Connect() {
  if (IP.empty() || PORT == 0) {
    return;
  }
  Close();
  // Every literal that parses is IPv4 or IPv6; a name takes the family of its first address.
  const std::optional<platform::AddressFamily> literal = TcpSocket::ParseAddress(IP);
  const platform::AddressFamily family = literal ? *literal : TcpSocket::Resolve(IP).front().family;
  auto socket = std::make_shared<TcpSocket>(family);
  {
    std::lock_guard lock(clientLock_);
    client_ = socket;
  }
  const std::string args[] = {IP, std::to_string(PORT), std::to_string(core::Shared().tZoneID_)};
  LogFormat("开始服务器，IP[{0}] PORT[{1}] Zone[{2}]", args);
  try {
    socket->AsyncConnect(IP, PORT, [this](const std::error_code& ar) { ConnectCallback(ar); });
    Log("等待接受...");
  } catch (const std::system_error& error) {
    network_state_ = NetResult::error_connect;
    LogError("NetWork::Connect not connect msg=" + error.code().message());
  }
}

void Network::ConnectCallback(const std::error_code& ar) {
  if (ar) {
    network_state_ = NetResult::error_connect;
    LogError("NetWork::ConnectCallback not connect msg=" + ar.message());
    eConnectResult_.Queue(NetResult::Failed_ConnectServer);
    return;
  }
  network_state_ = NetResult::Success_ConnectedServer;
  Log("服务器已接受连接请求");
  Log("开启接收数据线程");
  std::thread stale;
  {
    std::lock_guard lock(threadLock_);
    stale = std::move(receive_thread_);
  }
  if (stale.joinable()) {
    LogError("ConnectCallback receive_thread_ != null");
    m_isClosing = true;
    stale.join();
    m_isClosing = false;
  }
  // The thread keeps its own reference, so the socket outlives every read on it.
  std::thread thread([this, socket = client()] {
    if (socket) {
      Receive(socket);
    }
  });
  {
    std::lock_guard lock(threadLock_);
    receive_thread_ = std::move(thread);
  }
  // Raised on success too, so that the reconnect checker's handler sees the reconnect.
  eConnectResult_.Queue(NetResult::Success_ConnectedServer);
}

bool Network::Send(std::int32_t src, std::int32_t dst, std::int32_t md, std::int32_t action,
                   std::span<const std::uint8_t> data) {
  if (!IsConnected()) {
    return false;
  }
  const std::optional<std::uint8_t>& mask = runtime_.config().packetMask;
  if (!mask) {
    LogError(std::string("failed to send socket data! reason:the setting ") + kMaskSetting +
             " is not configured");
    return false;
  }
  std::vector<std::uint8_t> packet(kHeaderLen + data.size());
  PutInt16(&packet[0], static_cast<std::int32_t>(kHeaderLen - PACKET_HEAD_LEN + data.size()));
  std::uint8_t& serial = core::Shared().tPackageSerialNumber;
  packet[2] = serial++;
  packet[3] = static_cast<std::uint8_t>(src & 0xFF);
  packet[4] = static_cast<std::uint8_t>(dst & 0xFF);
  PutInt16(&packet[5], md);
  PutInt16(&packet[7], action);
  std::copy(data.begin(), data.end(), packet.begin() + kHeaderLen);
  if (packet.size() > static_cast<std::size_t>(MAX_SEND_LEN)) {
    LogError("failed to send socket data! reason:net message is too long!!");
    return false;
  }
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
  const std::shared_ptr<TcpSocket> socket = client();
  if (!socket || !socket->Connected() ||
      network_state_.load() != NetResult::Success_ConnectedServer) {
    return false;
  }
  try {
    socket->Available();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Network::Receive(const std::shared_ptr<TcpSocket>& socket) {
  while (!m_isClosing && client()) {
    std::size_t read = 0;
    try {
      read = socket->Read(recv_buff_);
    } catch (const std::system_error& error) {
      // A read cut short by Close is the normal way out, not an error.
      if (!m_isClosing) {
        runtime_.engine().console().Log(error.what());
        network_state_ = NetResult::error_connect;
      }
      return;
    }
    // Nothing more will come on this socket: stop instead of spinning on it; IsConnected
    // now answers false and the reconnect checker takes over.
    if (read == 0) {
      if (!m_isClosing) {
        Log("Network::Receive the server closed the connection");
        network_state_ = NetResult::error_connect;
      }
      return;
    }
    if (!SplitPackage(recv_buff_.data(), read)) {
      return;
    }
  }
}

bool Network::SplitPackage(const std::uint8_t* recv_buff, std::size_t recv_len) {
  const bool framed = FramePackets(recv_buff, recv_len);
  // The packets of one read become visible together: one lock per read, not per packet.
  messages_.Publish();
  return framed;
}

bool Network::FramePackets(const std::uint8_t* recv_buff, std::size_t recv_len) {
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
      if (AnnouncesTooLong()) {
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
      if (AnnouncesTooLong()) {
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
      messages_.Stage(recv_buff + p, need);
    } else {
      const std::size_t take = std::min(r, need);
      std::memcpy(packet_buff_.data() + cur_recv_len_, recv_buff + p, take);
      cur_recv_len_ += static_cast<std::int32_t>(take);
      if (cur_recv_len_ < cur_packet_len_) {
        return true;
      }
      messages_.Stage(packet_buff_.data(), static_cast<std::size_t>(cur_packet_len_));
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
bool Network::AnnouncesTooLong() {
  if (cur_packet_len_ <= MAX_RECV_LEN) {
    return false;
  }
  LogError("Network::SplitPackage a packet announces " + std::to_string(cur_packet_len_) +
           " bytes, more than " + std::to_string(MAX_RECV_LEN) + "; closing the connection");
  cur_packet_len_ = 0;
  cur_recv_len_ = -2;
  if (const std::shared_ptr<TcpSocket> socket = client()) {
    try {
      socket->Close();
    } catch (const std::system_error& error) {
      LogError("Network::SplitPackage close msg=" + error.code().message());
    }
  }
  network_state_ = NetResult::error_connect;
  return true;
}

void Network::PushPacket(const std::uint8_t* buff, std::size_t len) {
  messages_.Push(std::span<const std::uint8_t>(buff, len));
}

std::optional<std::vector<std::uint8_t>> Network::PopPacket() {
  const std::optional<std::span<const std::uint8_t>> packet = messages_.Pop();
  if (!packet) {
    return std::nullopt;
  }
  return std::vector<std::uint8_t>(packet->begin(), packet->end());
}

void Network::Close() {
  m_isClosing = true;
  Log("开始关闭网络连接");
  std::shared_ptr<TcpSocket> socket;
  {
    std::lock_guard lock(clientLock_);
    socket = std::move(client_);
  }
  std::optional<std::string> closeError;
  if (socket) {
    try {
      socket->Close();
    } catch (const std::system_error& error) {
      closeError = error.code().message();
    }
  }
  std::thread thread;
  {
    std::lock_guard lock(threadLock_);
    thread = std::move(receive_thread_);
  }
  // The shutdown above has ended the blocked read, so this join cannot hang.
  if (thread.joinable()) {
    thread.join();
  }
  // Reset only now that the receive thread no longer touches the framing or the queue.
  if (socket) {
    cur_packet_len_ = 0;
    cur_recv_len_ = -2;
    messages_.Clear();
    network_state_ = closeError ? NetResult::error_connect : NetResult::idle_connect;
  }
  if (closeError) {
    const std::string args[] = {*closeError};
    LogError(FormatNumbered("Network::Close msg={0}", args));
  }
  m_isClosing = false;
}

void Network::OnConnectClose() {
  if (!client()) {
    return;
  }
  Close();
  LuaManager::Instance().RunLuaFunction("Main_OnConnectClose");
}

void Network::StartCheckReconnect() {
  m_nReconnectStatus = ReconnectStatus::Check;
  m_fReconnectTime = 0;
  eConnectResult_.Add([this](NetResult result) { OnConnectResult(result); });
  reconnectAttempts_ = 0;
}

void Network::OnConnectResult(NetResult result) {
  if (result == NetResult::Success_ConnectedServer) {
    m_nReconnectStatus = ReconnectStatus::SendReconnect;
  }
}

bool Network::AddReconnectTime() {
  m_fReconnectTime += static_cast<float>(runtime_.engine().time().deltaTime());
  return m_fReconnectTime > kReconnectStepSeconds;
}

void Network::ReconnectUpdate() {
  switch (m_nReconnectStatus) {
    case ReconnectStatus::None:
      break;
    case ReconnectStatus::Check: {
      const std::shared_ptr<TcpSocket> socket = client();
      if (!socket) {
        m_nReconnectStatus = ReconnectStatus::Reconnect;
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

std::vector<std::uint8_t>& Network::encodeWP_(std::vector<std::uint8_t>& buffer) {
  const std::optional<std::uint8_t>& mask = Runtime::Current().config().packetMask;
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
  for (std::size_t i = 2; i + 1 < length; ++i) {
    buffer[i] ^= buffer[i + 1];
  }
  buffer[length - 1] ^= mask;
}

std::vector<std::uint8_t> Network::compress(std::span<const std::uint8_t> buffer) {
  if (buffer.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("Network.compress: the input is longer than 2 GiB");
  }
  z_stream stream{};
  // 15 window bits plus 16: a gzip wrapper instead of zlib's own.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("Network.compress: cannot start the gzip encoder");
  }
  const uLong bound = deflateBound(&stream, static_cast<uLong>(buffer.size()));
  std::vector<std::uint8_t> out(4 + bound);
  const auto length = static_cast<std::uint32_t>(buffer.size());
  for (int i = 0; i < 4; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  stream.next_in = const_cast<Bytef*>(buffer.data());
  stream.avail_in = static_cast<uInt>(buffer.size());
  stream.next_out = out.data() + 4;
  stream.avail_out = static_cast<uInt>(bound);
  const int status = deflate(&stream, Z_FINISH);
  const uLong written = stream.total_out;
  deflateEnd(&stream);
  if (status != Z_STREAM_END) {
    throw std::runtime_error("Network.compress: the gzip encoder failed");
  }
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
