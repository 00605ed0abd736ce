#pragma once

#include <cstdint>

namespace qorvale::app {

struct GameServerOptions {
  std::uint16_t port = 0;  // 0: any free port (printed at start)
  std::uint8_t mask = 0;   // the packet mask shared with the clients
};

// `qorvale gameserver --port N --mask M`: serves the test game server on 127.0.0.1 until
// SIGINT or SIGTERM, printing one line per connection and packet. Returns 0 after a signal,
// 1 when the port cannot be bound.
int RunGameServer(const GameServerOptions& options);

}  // namespace qorvale::app
