#include "app/GameServerCommand.h"

#include <pthread.h>

#include <csignal>
#include <iostream>
#include <mutex>
#include <system_error>

#include "net/GameServer.h"

namespace qorvale::app {

int RunGameServer(const GameServerOptions& options) {
  // Blocked before the server's thread starts, so that only sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);

  std::mutex printLock;
  GameServer::Options serverOptions;
  serverOptions.port = options.port;
  serverOptions.mask = options.mask;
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
    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::lock_guard lock(printLock);
    std::cout << "game server stopping" << std::endl;
  } catch (const std::system_error& error) {
    std::cerr << "qorvale gameserver: cannot listen on 127.0.0.1:" << options.port << ": "
              << error.code().message() << std::endl;
    status = 1;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return status;
}

}  // namespace qorvale::app
