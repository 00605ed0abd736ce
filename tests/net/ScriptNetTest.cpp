#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "boot/LuaManager.h"
#include "net/GameServer.h"
#include "net/Network.h"
#include "net/Premier.h"
#include "support/ScriptFixture.h"

namespace qorvale {
namespace {

constexpr std::uint8_t kMask = 0x5A;

// Scripts drive the client through Premier: connect, hear the connect result, send, and
// receive in a registered module, with the real frame order (events, drain, checker).
class ScriptNetTest : public testing::ScriptFixture {
 protected:
  ScriptNetTest() {
    runtime.reset();
    platform::Config config;
    config.persistentDataPath = dir.path() / "p";
    config.hotUpdate = false;
    config.packetMask = kMask;
    runtime = std::make_unique<Runtime>(config, std::make_unique<platform::ManualClock>());
  }
  // Frames (each runs the drain) until the condition holds or real time runs out.
  bool FramesUntil(const std::string& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      Premier::Instance().ProcessNetMessage();
      if (Eval<bool>(condition)) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
};

TEST_F(ScriptNetTest, ConnectSendAndReceiveThroughAModule) {
  GameServer::Options options;
  options.mask = kMask;
  options.pushTimeOnConnect = false;
  GameServer server(options);
  LuaManager::Instance().Create();
  Run(R"(
    results, echoed = {}, {}
    Echo = {}
    function Echo.On(action, payload) echoed[#echoed + 1] = action .. '=' .. payload end
    local premier = Premier.Instance
    premier:RegisterLuaModule(1, 'Echo.On')
    net = premier:GetNetwork()
    net.eConnectResult_ = net.eConnectResult_ + function(r) results[#results + 1] = tostring(r) end
    net:SetIP('127.0.0.1')
  )");
  Run("net:SetPort(" + std::to_string(server.port()) + ") net:Connect()");
  ASSERT_TRUE(FramesUntil("#results > 0"));
  EXPECT_EQ(Eval<std::string>("results[1]"), "Success_ConnectedServer");
  EXPECT_TRUE(Eval<bool>("net:IsConnected()"));
  EXPECT_TRUE(Eval<bool>("net:GetNetWorkResult() == NetResult.Success_ConnectedServer"));
  EXPECT_TRUE(Eval<bool>("net:SendFromLua(0, 0, 1, 7, 'hello\\0world')"));
  ASSERT_TRUE(FramesUntil("#echoed > 0"));
  EXPECT_EQ(Eval<std::string>("echoed[1]"), std::string("7=hello\0world", 13));
  Run("net:Close()");
  EXPECT_TRUE(Eval<bool>("net:GetNetWorkResult() == NetResult.idle_connect"));
}

TEST_F(ScriptNetTest, CalendarAndCodecHelpersAreVisible) {
  LuaManager::Instance().Create();
  EXPECT_EQ(Eval<int>("Premier.Instance:GetDateTime(0).Hour"), 8);
  EXPECT_EQ(Eval<int>("Premier.Instance:CalcApartDay(57599, 57600)"), 1);
  EXPECT_EQ(Eval<int>("#Network.compress('')"), 24) << "4-byte length and an empty gzip stream";
  EXPECT_TRUE(Eval<bool>("NetResult.IntToEnum(5) == NetResult.error_connect"));
  EXPECT_TRUE(Eval<bool>("Network.ReconnectStatus.Check:ToInt() == 1"));
  Run("local n = Network() n:SetIP('') n:Connect() other = n");
  EXPECT_TRUE(Eval<bool>("other:GetNetWorkResult() == NetResult.Unknown"));
}

}  // namespace
}  // namespace qorvale
