// Asio orders memory with std::atomic_thread_fence, which ThreadSanitizer does not model;
// g++ warns about every use under -fsanitize=thread. The warning is about the library, and
// must come before the first include to reach the standard headers.
#pragma GCC diagnostic ignored "-Wtsan"

#include "app/GameServer.h"

#define ASIO_STANDALONE
#include <array>
#include <asio.hpp>
#include <deque>
#include <future>
#include <stop_token>

namespace qorvale {

namespace {

using asio::ip::tcp;

// The prefix is a little-endian 16-bit count of the bytes after it; its own two bytes are not
// included.
constexpr std::size_t kPrefixLen = 2;
constexpr std::size_t kServerHeaderLen = 7;  // serial, src, dst, module, action
constexpr std::size_t kClientHeaderLen = 9;  // prefix + the same header

// Goes through an unsigned value before the signed cast, so the bytes FF FF read as -1.
std::int16_t ReadLe16(const std::uint8_t* at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
}

void AppendLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Writes seven bits per byte, lowest first, with the high bit set on each byte but the last. 300
// becomes AC 02: its low seven bits are 2C, plus 80, and 300 >> 7 is 2.
void AppendVarint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// The clock used when the options give none: seconds since the Unix epoch, cut to 32 bits.
std::uint32_t SystemSeconds() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

std::vector<std::uint8_t> Le32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

}  // namespace

// The io context is declared first so that it is destroyed last, after the acceptor and the
// sessions whose sockets depend on it. The acceptor listens on loopback, so other machines cannot
// connect.
struct GameServer::Impl {
  explicit Impl(std::uint16_t port)
      : acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), port)) {}

  asio::io_context io;
  tcp::acceptor acceptor;
  std::vector<std::shared_ptr<Session>> sessions;  // server thread only
  // Raised before use, so the first client is number 1. The number also serves as the user id in
  // login replies.
  std::uint64_t lastNumber = 0;
};

// One client connection; lives on the server thread.
class GameServer::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(GameServer& server, tcp::socket socket, std::uint64_t number)
      : server_(server), socket_(std::move(socket)), number_(number) {}

  std::uint64_t number() const { return number_; }

  void Start() { ReadMore(); }

  // One asynchronous write runs at a time, since overlapping ones could mix their bytes. An empty
  // outbox means none is running, so this call starts one; otherwise the running write picks the
  // new entry up when it finishes.
  void Write(std::vector<std::uint8_t> bytes) {
    const bool idle = outbox_.empty();
    outbox_.push_back(std::move(bytes));
    if (idle) {
      WriteNext();
    }
  }

  void Close() {
    // Errors are ignored because the other side may already be gone. A read still pending ends
    // with an error, and its OnRead then calls Leave.
    std::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  void ReadMore() {
    // The captured pointer keeps the session, and with it the chunk buffer, alive while the read
    // is pending, even after the session has left the server's list.
    socket_.async_read_some(
        asio::buffer(chunk_),
        [self = shared_from_this()](const std::error_code& error, std::size_t read) {
          self->OnRead(error, read);
        });
  }

  void OnRead(const std::error_code& error, std::size_t read) {
    if (error) {
      server_.Note("client " + std::to_string(number_) + " left: " + error.message());
      Leave();
      return;
    }
    inbox_.insert(inbox_.end(), chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(read));
    if (TakePackets()) {
      ReadMore();
    }
  }

  // Cuts every whole packet off the front of the inbox; false when the client broke the
  // format and was dropped.
  bool TakePackets() {
    // TCP may deliver part of a packet or several at once, so the offset steps over whole packets
    // and an incomplete tail waits for the next read. A prefix of 09 00 means a body of 9, so 11
    // bytes must be present: the prefix, a 7-byte header and 2 bytes of payload.
    std::size_t at = 0;
    while (inbox_.size() - at >= kPrefixLen) {
      const std::size_t body = static_cast<std::size_t>(inbox_[at] | (inbox_[at + 1] << 8));
      if (inbox_.size() - at < kPrefixLen + body) {
        break;
      }
      std::vector<std::uint8_t> packet(
          inbox_.begin() + static_cast<std::ptrdiff_t>(at),
          inbox_.begin() + static_cast<std::ptrdiff_t>(at + kPrefixLen + body));
      at += kPrefixLen + body;
      // A body of 7 is a bare header with an empty payload. Anything shorter would put the reads
      // at offsets 2 to 8 past the end of the packet.
      if (body < kServerHeaderLen) {
        server_.Note("client " + std::to_string(number_) + " sent a " + std::to_string(body) +
                     "-byte packet, shorter than its header; dropping it");
        Close();
        // Called directly because no read is pending at this point whose error would bring the
        // session here.
        Leave();
        return false;
      }
      // The header is masked along with the payload, so the packet has to be restored before its
      // fields are read.
      Restore(packet, server_.options_.mask);
      ClientPacket parsed;
      parsed.serial = packet[2];
      parsed.src = packet[3];
      parsed.dst = packet[4];
      parsed.module = ReadLe16(&packet[5]);
      parsed.action = ReadLe16(&packet[7]);
      parsed.payload.assign(packet.begin() + kClientHeaderLen, packet.end());
      server_.OnPacket(*this, parsed);
    }
    // Erased once after the loop, so a read holding many packets shifts the rest of the inbox a
    // single time.
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  }

  void WriteNext() {
    // The entry being sent stays at the front until the write ends, because asio reads straight
    // from its memory. Adding to the back of a deque does not move the existing entries.
    asio::async_write(socket_, asio::buffer(outbox_.front()),
                      [self = shared_from_this()](const std::error_code& error, std::size_t) {
                        self->outbox_.pop_front();
                        if (!error && !self->outbox_.empty()) {
                          self->WriteNext();
                        }
                      });
  }

  void Leave() {
    // Erasing does nothing when the session is already off the list, as after DropClients.
    std::erase(server_.impl_->sessions, shared_from_this());
    server_.CountClients();
  }

  GameServer& server_;
  tcp::socket socket_;
  std::uint64_t number_;
  std::array<std::uint8_t, 4096> chunk_{};
  std::vector<std::uint8_t> inbox_;
  std::deque<std::vector<std::uint8_t>> outbox_;
};

GameServer::GameServer(Options options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>(options_.port)) {
  // The clock is set before the thread starts, since connection handlers may call it at once.
  if (!options_.clock) {
    options_.clock = SystemSeconds;
  }
  // Read back from the socket because a requested port of 0 lets the system choose one.
  port_ = impl_->acceptor.local_endpoint().port();
  // An accept has to be pending before the thread calls run, which returns at once when there is
  // no work.
  Accept();
  thread_.Start([this](std::stop_token stop) {
    // Turns the stop request into io.stop(), which makes run return although an accept is still
    // pending.
    const std::stop_callback halt(stop, [this] { impl_->io.stop(); });
    impl_->io.run();
  });
}

GameServer::~GameServer() {
  // The server thread has to finish before the members its handlers use are destroyed.
  thread_.Stop();
}

void GameServer::Restore(std::span<std::uint8_t> packet, std::uint8_t mask) {
  const std::size_t length = packet.size();
  if (length <= kPrefixLen) {
    return;
  }
  // Undoes the mask from the back: the last byte with the mask itself, then each byte with its
  // restored neighbour. With mask 01, a body of 07 05 03 gives 03^01 = 02, 05^02 = 07 and 07^07 =
  // 00, so 00 07 02. The loop ends at index 2, leaving the length prefix as it was.
  packet[length - 1] ^= mask;
  for (std::size_t i = length - 1; i-- > kPrefixLen;) {
    packet[i] ^= packet[i + 1];
  }
}

std::vector<std::uint8_t> GameServer::Frame(std::int16_t module, std::int16_t action,
                                            std::span<const std::uint8_t> payload) {
  // Packets to the client go out unmasked, with serial, src and dst all zero. A 4-byte time has a
  // prefix of 0B 00, for 7 + 4 = 11, and takes 13 bytes in all. The payload may be at most 65528
  // bytes for the 16-bit prefix to hold the length.
  std::vector<std::uint8_t> out;
  out.reserve(kPrefixLen + kServerHeaderLen + payload.size());
  AppendLe16(out, static_cast<std::uint16_t>(kServerHeaderLen + payload.size()));
  out.insert(out.end(), {0, 0, 0});
  AppendLe16(out, static_cast<std::uint16_t>(module));
  AppendLe16(out, static_cast<std::uint16_t>(action));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<std::uint8_t> GameServer::EncodeLoginReply(std::uint64_t userId,
                                                       std::string_view name) {
  // Protocol Buffers wire format, where a key byte is the field number times 8 plus the wire type:
  // 1 * 8 + 0 = 08 and 2 * 8 + 2 = 12 in hexadecimal. User 1 named "ab" gives 08 01 12 02 61 62.
  std::vector<std::uint8_t> out;
  out.push_back(0x08);  // field 1, varint
  AppendVarint(out, userId);
  out.push_back(0x12);  // field 2, length-delimited
  AppendVarint(out, name.size());
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

void GameServer::Accept() {
  // async_accept takes a single connection, so the handler ends by calling Accept again for the
  // next one. After an error it does not.
  impl_->acceptor.async_accept([this](const std::error_code& error, tcp::socket socket) {
    if (error) {
      Note("accept failed: " + error.message());
      return;
    }
    auto session = std::make_shared<Session>(*this, std::move(socket), ++impl_->lastNumber);
    impl_->sessions.push_back(session);
    Note("client " + std::to_string(session->number()) + " connected");
    if (options_.pushTimeOnConnect) {
      // Queued in the same handler that adds the session to the list, so the time is the first
      // packet this client gets.
      session->Write(Frame(kTimeModule, kTimeAction, Le32(options_.clock())));
    }
    session->Start();
    CountClients();
    Accept();
  });
}

void GameServer::OnPacket(Session& session, const ClientPacket& packet) {
  Note("client " + std::to_string(session.number()) + " packet module " +
       std::to_string(packet.module) + " action " + std::to_string(packet.action) + ", " +
       std::to_string(packet.payload.size()) + " payload bytes");
  // Recorded before the answer is queued, so a caller whose client has the reply will find the
  // packet in Received().
  Record(packet);
  // Echo returns the module, action and payload unchanged. A packet that matches none of the
  // branches is recorded but gets no answer.
  if (packet.module == kEchoModule) {
    session.Write(Frame(packet.module, packet.action, packet.payload));
  } else if (packet.module == kLoginModule && packet.action == kLoginRequest) {
    const std::string name(packet.payload.begin(), packet.payload.end());
    session.Write(Frame(kLoginModule, kLoginReply, EncodeLoginReply(session.number(), name)));
  } else if (packet.module == kTimeModule) {
    session.Write(Frame(kTimeModule, kTimeAction, Le32(options_.clock())));
  }
}

void GameServer::PushBytes(std::vector<std::uint8_t> bytes) {
  // Capturing by reference is sound because the call blocks until the work is done. Each session
  // gets its own copy of the bytes, to keep until they are sent.
  RunOnServerThread([&] {
    for (const auto& session : impl_->sessions) {
      session->Write(bytes);
    }
  });
}

void GameServer::PushPacket(std::int16_t module, std::int16_t action,
                            std::span<const std::uint8_t> payload) {
  PushBytes(Frame(module, action, payload));
}

void GameServer::PushServerTime(std::uint32_t seconds) {
  PushPacket(kTimeModule, kTimeAction, Le32(seconds));
}

void GameServer::DropClients() {
  RunOnServerThread([&] {
    for (const auto& session : impl_->sessions) {
      session->Close();
    }
    // Cleared here instead of waiting for the sessions to leave one by one, so ClientCount() is
    // already 0 when DropClients returns. The closed sessions live on until their pending handlers
    // have run.
    impl_->sessions.clear();
    CountClients();
  });
}

// Must be called from another thread: on the server thread it would wait for work that cannot
// start until it returns. This holds for the log callback too, which runs there.
void GameServer::RunOnServerThread(std::function<void()> work) {
  std::promise<void> done;
  asio::post(impl_->io, [&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

void GameServer::Record(const ClientPacket& packet) {
  {
    // The lock is released before the notification, so a woken thread does not have to wait for it
    // again.
    std::lock_guard lock(lock_);
    received_.push_back(packet);
  }
  changed_.notify_all();
}

void GameServer::CountClients() {
  {
    std::lock_guard lock(lock_);
    // The session list belongs to the server thread, so its size is copied under the lock for
    // other threads to read.
    clients_ = impl_->sessions.size();
  }
  changed_.notify_all();
}

void GameServer::Note(const std::string& line) const {
  if (options_.log) {
    options_.log(line);
  }
}

std::size_t GameServer::ClientCount() const {
  std::lock_guard lock(lock_);
  return clients_;
}

std::vector<ClientPacket> GameServer::Received() const {
  std::lock_guard lock(lock_);
  // Returns a copy, so the caller can go through the packets while the server keeps adding more.
  return received_;
}

bool GameServer::WaitForClients(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(lock_);
  // The condition is tested before waiting, so enough clients already connected means an immediate
  // true. The result is false when the time runs out first.
  return changed_.wait_for(lock, timeout, [&] { return clients_ >= count; });
}

bool GameServer::WaitForPackets(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(lock_);
  // The count is compared with the whole recorded list, not with packets arriving after the call,
  // so a second wait needs a higher number.
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

}  // namespace qorvale
