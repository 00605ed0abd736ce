#pragma once

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/GameServer.h"

namespace qorvale::app::demo {

// A static web server on 127.0.0.1 serving a folder, on a thread of its own. Requests for the
// paths in `refused` are answered 503, as a mirror that lost some files would.
class StaticServer {
 public:
  explicit StaticServer(const std::filesystem::path& root, std::set<std::string> refused = {});
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;
  ~StaticServer();

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Where the shell reports its start-up steps: remembers each step number it receives.
class StepCollector {
 public:
  StepCollector();
  StepCollector(const StepCollector&) = delete;
  StepCollector& operator=(const StepCollector&) = delete;
  ~StepCollector();

  int port() const { return port_; }
  std::set<int> Steps() const;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::set<int> steps_;
};

// A port of 127.0.0.1 on which nothing listens, so connections to it are refused.
std::uint16_t RefusingPort();

// Everything the shell talks to in a demo run: a first update host that refuses connections,
// the update host serving `root`, a second file mirror that has lost `lostOnMirror`, the
// step-report collector and the game server.
struct DemoServers {
  DemoServers(const std::filesystem::path& root, std::set<std::string> lostOnMirror,
              std::uint8_t packetMask);

  std::string deadHost;
  StaticServer update;
  StaticServer mirror;
  StepCollector steps;
  GameServer game;
};

}  // namespace qorvale::app::demo
