/*
 * Runs the game server in the foreground: signals are blocked first, then the server starts with a
 * logger that writes to stdout, and the calling thread sleeps until SIGINT or SIGTERM.
 */
#include "app/GameServerCommand.h"

#include <iostream>
#include <mutex>
#include <system_error>

#include "app/GameServer.h"
#include "app/InterruptSignals.h"

namespace qorvale::app {

int RunGameServer(const GameServerOptions& options) {
  // Before the server's thread starts, so that only the wait below receives them.
  InterruptSignals interrupts;

  std::mutex printLock;
  GameServer::Options serverOptions;
  serverOptions.port = options.port;
  serverOptions.mask = options.mask;
  // Called on the server thread, hence the lock shared with the prints below.
  serverOptions.log = [&printLock](const std::string& line) {
    std::lock_guard lock(printLock);
    std::cout << line << std::endl;
  };
  int status = 0;
  try {
    GameServer server(serverOptions);
    {
      std::lock_guard lock(printLock);
      std::cout << "game server listening on 127.0.0.1:" << server.port() << std::endl;
    }
    interrupts.Wait();
    // Declared after `server`, so it is released before the server's destructor runs and a late
    // log line can still take it.
    std::lock_guard lock(printLock);
    std::cout << "game server stopping" << std::endl;
  } catch (const std::system_error& error) {
    std::cerr << "qorvale gameserver: cannot listen on 127.0.0.1:" << options.port << ": "
              << error.code().message() << std::endl;
    status = 1;
  }
  return status;
}

}  // namespace qorvale::app
