#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/threads/WorkerThread.h"

namespace qorvale {

// One client packet as the server restored it.
struct ClientPacket {
  std::uint8_t serial = 0;
  std::uint8_t src = 0;
  std::uint8_t dst = 0;
  std::int16_t module = 0;
  std::int16_t action = 0;
  std::vector<std::uint8_t> payload;
  bool operator==(const ClientPacket&) const = default;
};

// A small game server on 127.0.0.1 for the demo and the tests. It frames and parses the wire
// format on its own (nothing shared with the client), restores the client's scrambling, and
// answers a few modules:
//   echo  - sends the payload back on the same module and action;
//   login - a request carrying the user name is answered with a protobuf message
//           {1: varint user id (the connection's number, from 1), 2: string name};
//   time  - the server time in seconds (uint32 little-endian), pushed to each client when
//           it connects (if enabled) and sent in answer to any packet on the time module.
// Packets on other modules are only recorded. Tests can push any bytes, cut every
// connection and read back what the server received.
class GameServer {
 public:
  static constexpr std::int16_t kEchoModule = 1;
  static constexpr std::int16_t kLoginModule = 2;
  static constexpr std::int16_t kLoginRequest = 1;
  static constexpr std::int16_t kLoginReply = 2;
  static constexpr std::int16_t kTimeModule = 3;
  static constexpr std::int16_t kTimeAction = 1;

  struct Options {
    std::uint8_t mask = 0;
    std::uint16_t port = 0;  // 0: any free port
    bool pushTimeOnConnect = true;
    std::function<std::uint32_t()> clock;         // seconds; the system clock when empty
    std::function<void(const std::string&)> log;  // one line per event; called on the server thread
  };

  // Listens at once; throws std::system_error when the port cannot be bound.
  explicit GameServer(Options options);
  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;
  ~GameServer();

  std::uint16_t port() const { return port_; }

  // Undoes the client's scrambling over a whole packet, length prefix included.
  static void Restore(std::span<std::uint8_t> packet, std::uint8_t mask);
  // A server packet: length prefix, three zero header bytes, module, action, payload.
  static std::vector<std::uint8_t> Frame(std::int16_t module, std::int16_t action,
                                         std::span<const std::uint8_t> payload);
  static std::vector<std::uint8_t> EncodeLoginReply(std::uint64_t userId, std::string_view name);

  // Sent to every connected client, in order; each returns once the bytes are queued.
  void PushBytes(std::vector<std::uint8_t> bytes);
  void PushPacket(std::int16_t module, std::int16_t action, std::span<const std::uint8_t> payload);
  void PushServerTime(std::uint32_t seconds);
  // Closes every client connection; returns once they are closed.
  void DropClients();

  std::size_t ClientCount() const;
  std::vector<ClientPacket> Received() const;
  bool WaitForClients(std::size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForPackets(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  class Session;

  void Accept();
  void OnPacket(Session& session, const ClientPacket& packet);
  void RunOnServerThread(std::function<void()> work);
  void Record(const ClientPacket& packet);
  void Note(const std::string& line) const;
  void CountClients();

  Options options_;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<ClientPacket> received_;
  std::size_t clients_ = 0;
  // Runs the server's I/O; last, so that it ends before what the I/O touches goes.
  platform::WorkerThread thread_;
};

}  // namespace qorvale
