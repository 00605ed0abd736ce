// `qorvale run` against a game server that sends a burst of packets and closes at once: the
// sample's module receives every packet before the scripts see the connection lost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/GameServer.h"
#include "e2e/E2eSupport.h"
#include "support/RawPeer.h"
#include "support/TempDir.h"

namespace qorvale::e2e {
namespace {

// Runs a scripted client against a server thread in the test process and judges the result by one
// log line. The script gathers packet actions and, once the network result is error_connect, logs
// them and quits. The test builds the same line from kPackets, so loss, reordering or a connection
// reported down too early all fail it.
constexpr int kPackets = 40;

constexpr const char* kMain = R"(
got, whileUp = {}, 0
Burst = {}
function Burst.On(action, payload)
  got[#got + 1] = action
  if net:IsConnected() then whileUp = whileUp + 1 end
end
function Main_OnGameStart()
  Premier.Instance:RegisterLuaModule(40, 'Burst.On')
  net = Premier.Instance:GetNetwork()
  net:SetIP('127.0.0.1')
  net:SetPort(PORT)
  net:Connect()
end
function Main_Update()
  if net ~= nil and net:GetNetWorkResult() == NetResult.error_connect then
    Helper.Log('received ' .. table.concat(got, ',') .. '; ' .. whileUp .. ' while connected')
    Application.Quit()
  end
end
)";

TEST(GameServerEndToEndTest, PacketsSentJustBeforeTheServerClosesAllReachTheScripts) {
  testing::TempDir dir;
  testing::RawPeer peer;
  WriteText(dir / "qorvale.toml",
            "[folders]\npersistent = \"data\"\n[engine]\nfade_logo = false\n[update]\n"
            "hot_update = false\n");
  std::string main = kMain;
  // find is case-sensitive, so it skips SetPort and hits the argument: SetPort(PORT) becomes, say,
  // SetPort(5000).
  main.replace(main.find("PORT"), 4, std::to_string(peer.port()));
  WriteText(dir / "Lua" / "Main.lua", main);

  std::thread server([&peer] {
    if (!peer.Accept(std::chrono::seconds(20))) {
      return;
    }
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < kPackets; ++i) {
      // This 40 is the module id the script registers, unrelated to kPackets; i is the action that
      // the script records.
      const auto packet = GameServer::Frame(40, static_cast<std::int16_t>(i), {});
      burst.insert(burst.end(), packet.begin(), packet.end());
    }
    peer.Send(burst);
    peer.Close();
  });
  const ToolRun run = RunTool(
      {QORVALE_BINARY, "run", "--config", (dir / "qorvale.toml").string(), "--seconds", "20"});
  // Join before peer goes out of scope, since the thread holds it by reference.
  server.join();

  // Action 0 is written here so that the loop can put a comma before each later one.
  std::string expected = "received 0";
  for (int i = 1; i < kPackets; ++i) {
    expected += "," + std::to_string(i);
  }
  expected += "; " + std::to_string(kPackets) + " while connected";
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, ::testing::HasSubstr(expected));
}

}  // namespace
}  // namespace qorvale::e2e
