// Messages per second from the game server on loopback through framing, the packet queue and
// the per-frame drain into a Lua module function, against a minimal client that reads the same
// stream from a socket, frames it and calls the same Lua function through the raw C API; and
// the round trip script -> server -> script at an uncapped frame rate.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/GameServer.h"
#include "boot/LuaManager.h"
#include "core/ShellSettings.h"
#include "net/Network.h"
#include "net/Premier.h"
#include "platform/runtime/Runtime.h"

namespace qorvale {
namespace {

using Clock = std::chrono::steady_clock;
// Given to both the server options and the shell settings, so the two ends agree; the reference
// reader never applies it to what it receives.
constexpr std::uint8_t kMask = 0x3C;
// n is local to the chunk, so running the chunk again starts a new count at zero; ShellRate relies
// on that when it compares Received() with the message total.
constexpr const char* kModule =
    "local n = 0 function Count(action, payload) n = n + 1 end "
    "function Received() return n end";

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// Repeats one framed packet. As the reference reader parses it, a 16-byte payload makes 2 length
// bytes + 7 header bytes + 16 = 25 bytes, so 300,000 messages are 7.5 MB.
std::vector<std::uint8_t> Stream(std::size_t messages, std::size_t payloadSize) {
  const std::vector<std::uint8_t> payload(payloadSize, 0xAB);
  const std::vector<std::uint8_t> packet = GameServer::Frame(1, 0, payload);
  std::vector<std::uint8_t> stream;
  stream.reserve(packet.size() * messages);
  for (std::size_t i = 0; i < messages; ++i) {
    stream.insert(stream.end(), packet.begin(), packet.end());
  }
  return stream;
}

GameServer::Options ServerOptions() {
  GameServer::Options options;
  options.mask = kMask;
  // The reference counts every packet it frames, whatever its ids, so an extra one on connect
  // would end its loop a message early.
  options.pushTimeOnConnect = false;
  return options;
}

// The order matters: settings go in before the Lua state is created, and the script that defines
// Count runs before that name is registered. Callers hold the returned runtime until their run
// ends.
std::unique_ptr<Runtime> ShellRuntime() {
  platform::Config config;
  config.persistentDataPath = std::filesystem::temp_directory_path() / "qorvale-bench-net";
  auto runtime = std::make_unique<Runtime>(config, std::make_unique<platform::ManualClock>());
  core::ShellSettings settings;
  settings.hotUpdate = false;
  settings.packetMask = kMask;
  core::InstallSettings(*runtime, std::move(settings));
  LuaManager::Instance().Create();
  LuaManager::Instance().LuaState_()->DoString(kModule, "=bench");
  Premier::Instance().RegisterLuaModule(1, "Count");
  return runtime;
}

int Received() {
  return LuaManager::Instance().InvokeLuaFunction<int>("Received");
}

void ConnectShell(GameServer& server) {
  Network& network = Premier::Instance().GetNetwork();
  network.SetIP("127.0.0.1");
  network.SetPort(server.port());
  network.Connect();
  const auto start = Clock::now();
  // Both ends must see the connection before anything is pushed. While the shell is not connected,
  // the || skips the server's wait and the loop spins on ProcessNetMessage; after that each pass
  // waits up to 1 ms for the server.
  while (!network.IsConnected() || !server.WaitForClients(1, std::chrono::milliseconds(1))) {
    Premier::Instance().ProcessNetMessage();
    if (Seconds(start) > 5) throw std::runtime_error("the shell did not connect");
  }
}

double ShellRate(std::size_t messages, std::size_t payloadSize) {
  // Declared before the runtime and so destroyed after it: the shell is torn down while the server
  // still exists.
  GameServer server(ServerOptions());
  auto runtime = ShellRuntime();
  ConnectShell(server);
  const auto stream = Stream(messages, payloadSize);
  const auto start = Clock::now();
  server.PushBytes(stream);
  // Each pass drains and then asks Lua for the count, so this polling call is part of the shell's
  // measured time.
  while (static_cast<std::size_t>(Received()) < messages) {
    Premier::Instance().ProcessNetMessage();
    if (Seconds(start) > 60) throw std::runtime_error("the shell did not receive everything");
  }
  return static_cast<double>(messages) / Seconds(start);
}

// The reference: a blocking socket, a minimal framing loop, a raw pcall per message.
double ReferenceRate(std::size_t messages, std::size_t payloadSize) {
  GameServer server(ServerOptions());
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, kModule) != 0) throw std::runtime_error("reference script failed");
  lua_getglobal(L, "Count");
  // luaL_ref pops the function and keeps it in the registry, so each message fetches it by integer
  // instead of looking up a global name.
  const int count = luaL_ref(L, LUA_REGISTRYINDEX);

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !server.WaitForClients(1, std::chrono::seconds(5))) {
    throw std::runtime_error("the reference did not connect");
  }
  const auto stream = Stream(messages, payloadSize);
  const auto start = Clock::now();
  server.PushBytes(stream);
  // body must hold the longest packet: 7 + 1024 = 1031 bytes for the larger payload.
  std::vector<std::uint8_t> read(8192), body(8192);
  // This state outlives a single recv, because TCP may split a packet anywhere, even between the
  // two length bytes.
  std::size_t got = 0, have = 0, need = 0;
  int header = 0;  // bytes of the length prefix seen
  std::uint8_t low = 0;
  while (got < messages) {
    const ssize_t n = ::recv(fd, read.data(), read.size(), 0);
    if (n <= 0) throw std::runtime_error("the reference lost the stream");
    for (ssize_t i = 0; i < n;) {
      if (header == 0) {
        low = read[static_cast<std::size_t>(i++)];
        header = 1;
      } else if (header == 1) {
        // The length is little-endian and excludes its own two bytes: 0x07 then 0x04 gives 7 +
        // 1024 = 1031.
        need = low | (static_cast<std::size_t>(read[static_cast<std::size_t>(i++)]) << 8);
        header = 2;
        have = 0;
      } else {
        // Takes what the packet still needs or what the read still holds, whichever is less. If a
        // full 8192-byte read starts on a packet boundary, seven 1033-byte packets use 7231 bytes;
        // the eighth gets its prefix and 959 body bytes, and the last 72 come from the next read.
        const std::size_t take = std::min(need - have, static_cast<std::size_t>(n - i));
        std::copy_n(read.begin() + i, take, body.begin() + static_cast<std::ptrdiff_t>(have));
        have += take;
        i += static_cast<ssize_t>(take);
      }
      if (header == 2 && have == need) {
        const std::vector<std::uint8_t> packet(body.begin(),
                                               body.begin() + static_cast<std::ptrdiff_t>(need));
        const auto action = static_cast<std::int16_t>(packet[5] | (packet[6] << 8));
        lua_rawgeti(L, LUA_REGISTRYINDEX, count);
        lua_pushinteger(L, action);
        lua_pushlstring(L, reinterpret_cast<const char*>(packet.data() + 7), packet.size() - 7);
        // Two arguments in and no results out, so the Lua stack is back at its starting height
        // after every message.
        if (lua_pcall(L, 2, 0, 0) != 0) throw std::runtime_error(lua_tostring(L, -1));
        ++got;
        header = 0;
      }
    }
  }
  const double rate = static_cast<double>(messages) / Seconds(start);
  ::close(fd);
  lua_close(L);
  return rate;
}

void RoundTrips(std::size_t rounds) {
  GameServer server(ServerOptions());
  auto runtime = ShellRuntime();
  ConnectShell(server);
  Network& network = Premier::Instance().GetNetwork();
  const std::vector<std::uint8_t> payload(16, 0x11);
  std::vector<double> micros;
  for (std::size_t i = 0; i < rounds; ++i) {
    const int before = Received();
    const auto start = Clock::now();
    network.SendFromLua(0, 0, 1, 0, payload);
    // One request is in flight at a time: the next is sent only once the count has moved. The loop
    // never sleeps, so no frame interval is added to the time.
    while (Received() == before) {
      Premier::Instance().ProcessNetMessage();
    }
    micros.push_back(Seconds(start) * 1e6);
  }
  std::sort(micros.begin(), micros.end());
  // Indexes into the sorted times: 2000 rounds give elements 1000 and 1980. At least one round is
  // needed.
  std::printf("round trip script -> server -> script: median %.1f us, p99 %.1f us (%zu rounds)\n",
              micros[micros.size() / 2], micros[micros.size() * 99 / 100], rounds);
}

}  // namespace
}  // namespace qorvale

int main() {
  bool ok = true;
  for (const auto& [payload, messages] : {std::pair<std::size_t, std::size_t>{16, 300'000},
                                          std::pair<std::size_t, std::size_t>{1024, 60'000}}) {
    // Best of five for each side: thread placement on a shared machine swings single runs.
    double shell = 0;
    double reference = 0;
    // The sides alternate within each round, so a slow spell on the machine is less likely to hit
    // just one of them.
    for (int round = 0; round < 5; ++round) {
      shell = std::max(shell, qorvale::ShellRate(messages, payload));
      reference = std::max(reference, qorvale::ReferenceRate(messages, payload));
    }
    const double ratio = shell / reference;
    // A miss at one size is remembered, but the other size and the round trips still run before
    // the exit code reports it.
    ok = ok && ratio >= 0.7;
    std::printf("messages/s with %zu-byte payloads: shell %.0f, reference %.0f\n", payload, shell,
                reference);
    std::printf("RATIO shell/reference at %zu bytes: %.3f (target >= 0.70) %s\n", payload, ratio,
                ratio >= 0.7 ? "ok" : "MISSED");
  }
  qorvale::RoundTrips(2000);
  return ok ? 0 : 1;
}
