/*
 * Runs the network client against a local test server or a raw peer, driven mostly by Lua chunks
 * and partly by direct C++ calls. A receive thread works in real time, while connect results and
 * packets reach the scripts through ProcessNetMessage, so the tests poll with one of two helpers:
 * FramesUntil drains messages between checks, WaitUntil does not. The fixture replaces the runtime
 * and installs its settings before a test body starts, and a test has to create the script state
 * before it runs Lua. Chunks leave their findings in Lua globals, which later Eval calls read
 * back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "app/GameServer.h"
#include "boot/LuaManager.h"
#include "core/ShellSettings.h"
#include "net/Network.h"
#include "net/Premier.h"
#include "support/RawPeer.h"
#include "support/ScriptFixture.h"

namespace qorvale {
namespace {

// Goes into the client's settings and into the GameServer options, so that both ends use the same
// packet mask.
constexpr std::uint8_t kMask = 0x5A;

// Scripts drive the client through Premier: connect, hear the connect result, send, and
// receive in a registered module, with the real frame order (events, drain, checker).
class ScriptNetTest : public testing::ScriptFixture {
 protected:
  ScriptNetTest() {
    // Frees the old runtime first. Assigning the new one directly would construct it while the old
    // one was still alive.
    runtime.reset();
    platform::Config config;
    config.persistentDataPath = dir.path() / "p";
    runtime = std::make_unique<Runtime>(config, std::make_unique<platform::ManualClock>());
    core::ShellSettings settings;
    settings.hotUpdate = false;
    settings.packetMask = kMask;
    core::InstallSettings(*runtime, std::move(settings));
    // Connected to the new runtime's engine. A line is stored as type name, colon and text, such
    // as "log: x-7 true"; the second argument is dropped.
    runtime->engine().console().logMessageReceived().Connect(
        [this](const std::string& message, const std::string&, platform::LogType type) {
          console.push_back(std::string(platform::LogTypeName(type)) + ": " + message);
        });
  }
  // Polls without running a frame, so it suits conditions that another thread makes true. The
  // condition is tested before the deadline, so one that comes true during the last sleep still
  // counts.
  template <class Condition>
  static bool WaitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Frames (each runs the drain) until the condition holds or real time runs out.
  bool FramesUntil(const std::string& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      // Drained before the condition is tested, so the Lua expression sees what this frame
      // delivered. A condition that already holds still costs one frame.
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
  // The names are globals on purpose: net, results and echoed must outlive this chunk for the
  // later Run and Eval calls. The result handler is added before Connect, so no result can be
  // missed.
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
  // The doubled backslash leaves \0 for Lua to turn into a NUL byte, which makes a payload of 11
  // bytes. The 1 is the module Echo.On is registered under, and the 7 comes back as its action.
  EXPECT_TRUE(Eval<bool>("net:SendFromLua(0, 0, 1, 7, 'hello\\0world')"));
  ASSERT_TRUE(FramesUntil("#echoed > 0"));
  // The length is spelled out, 2 for "7=" plus 11, because a string built from the bare literal
  // would end at the NUL.
  EXPECT_EQ(Eval<std::string>("echoed[1]"), std::string("7=hello\0world", 13));
  Run("net:Close()");
  EXPECT_TRUE(Eval<bool>("net:GetNetWorkResult() == NetResult.idle_connect"));
}

// The client reaches the script host only while the script state lives.
TEST_F(ScriptNetTest, OnConnectCloseAndModulesReachTheScriptsOnlyWhileTheirStateLives) {
  GameServer::Options options;
  options.mask = kMask;
  GameServer server(options);
  Network& net = Premier::Instance().GetNetwork();
  net.SetIP("127.0.0.1");
  net.SetPort(server.port());
  LuaManager::Instance().Create();
  Run("closes = 0 function Main_OnConnectClose() closes = closes + 1 end");
  net.Connect();
  // No frame runs here: IsConnected turns true without ProcessNetMessage.
  ASSERT_TRUE(WaitUntil([&] { return net.IsConnected(); }));
  net.OnConnectClose();
  EXPECT_EQ(Eval<int>("closes"), 1);

  // The same close is repeated on a new connection with the script state destroyed. The client
  // must still end at idle_connect, and the call that could not be made becomes a warning instead
  // of an exception.
  net.Connect();
  ASSERT_TRUE(WaitUntil([&] { return net.IsConnected(); }));
  LuaManager::Instance().Destroy();
  net.OnConnectClose();
  EXPECT_EQ(net.GetNetWorkResult(), NetResult::idle_connect);
  // Passes pending messages on to the fixture's handler, which fills console for the check below.
  runtime->engine().console().DeliverPending();
  EXPECT_THAT(console, ::testing::Contains("warning: lua function Main_OnConnectClose not called: "
                                           "the script state does not exist"));
  // Registering a name works without a script state; it is the dispatch that throws.
  Premier::Instance().RegisterLuaModule(1, "Main_OnConnectClose");
  EXPECT_THROW(Premier::Instance().DispatchNetMessage(1, 0, {}), std::runtime_error);
}

// How the server ends the connection right after its last packet, and whether the reconnect
// checker is watching meanwhile.
struct ServerEnd {
  // Also becomes the suffix of the test's name, so it must be unique and keep to characters
  // GoogleTest accepts there.
  const char* name;
  friend void PrintTo(const ServerEnd& c, std::ostream* os) { *os << c.name; }
  // True for a connection reset, false for an ordinary close.
  bool reset;
  // True to start the reconnect checker once the loss is pending.
  bool checker;
};

// Uses WithParamInterface because the fixture already derives from the GoogleTest base class,
// which TestWithParam would bring in a second time.
class ServerEndTest : public ScriptNetTest, public ::testing::WithParamInterface<ServerEnd> {};

// Sends five packets and ends the connection before the client dispatches the first. The handler
// notes the client's state during each packet, which proves that the loss stays hidden until the
// last one has been handled.
TEST_P(ServerEndTest, EveryPacketSentBeforeTheEndReachesTheModuleFirst) {
  const ServerEnd& c = GetParam();
  testing::RawPeer peer;
  LuaManager::Instance().Create();
  // Burst.On reads the global net, which is assigned further down. That works because Lua looks a
  // global up when the function runs, not when it is defined.
  Run(R"(
    got, seen = {}, {}
    Burst = {}
    function Burst.On(action, payload)
      got[#got + 1] = action .. '=' .. payload
      seen[#seen + 1] = tostring(net:IsConnected()) .. ' ' .. tostring(net:GetNetWorkResult())
      -- A slow module spreads the packets over several frames.
      local t = os.clock() while os.clock() - t < 0.012 do end
    end
    Premier.Instance:RegisterLuaModule(40, 'Burst.On')
    net = Premier.Instance:GetNetwork()
    net:SetIP('127.0.0.1')
  )");
  Run("net:SetPort(" + std::to_string(peer.port()) + ") net:Connect()");
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(FramesUntil("net:IsConnected()"));
  constexpr int kPackets = 5;
  for (int i = 1; i <= kPackets; ++i) {
    const std::string payload = "p" + std::to_string(i);
    // Module 40 matches the registration above and the loop index serves as the action, so packet
    // 3 is recorded as "3=p3".
    peer.Send(GameServer::Frame(40, static_cast<std::int16_t>(i),
                                std::vector<std::uint8_t>(payload.begin(), payload.end())));
  }
  if (c.reset) {
    // A reset throws away bytes that are still waiting to be sent, so the packets must have
    // arrived first. An ordinary close sends them before it ends the stream.
    ASSERT_TRUE(peer.WaitUntilDelivered());
    peer.Reset();
  } else {
    peer.Close();
  }
  Network& network = Premier::Instance().GetNetwork();
  // The receive thread has seen the end before the first packet is dispatched.
  ASSERT_TRUE(WaitUntil([&] { return network.LossPending(); }));
  if (c.checker) {
    // Started while the packets are still undispatched, so the checker has a pending loss in front
    // of it that it must not act on yet.
    network.StartCheckReconnect();
  }
  // The second half of the condition ends the wait as soon as the loss shows too early, instead of
  // after five seconds. The count check below then tells the two outcomes apart.
  ASSERT_TRUE(FramesUntil("#got == " + std::to_string(kPackets) +
                          " or net:GetNetWorkResult() ~= NetResult.Success_ConnectedServer"));
  ASSERT_EQ(Eval<int>("#got"), kPackets);
  for (int i = 1; i <= kPackets; ++i) {
    EXPECT_EQ(Eval<std::string>("got[" + std::to_string(i) + "]"),
              std::to_string(i) + "=p" + std::to_string(i));
    EXPECT_EQ(Eval<std::string>("seen[" + std::to_string(i) + "]"), "true Success_ConnectedServer")
        << "the loss showed before packet " << i;
  }
  // FramesUntil returns right after the frame that dispatched packet 5. One further frame is all
  // the client gets to show the loss.
  Premier::Instance().ProcessNetMessage();
  EXPECT_FALSE(Eval<bool>("net:IsConnected()"));
  if (c.checker) {
    // By now a watching checker has moved on to StartConnect and the result is back at
    // idle_connect. Without a checker the result stays at error_connect.
    EXPECT_EQ(network.m_nReconnectStatus, Network::ReconnectStatus::StartConnect);
    EXPECT_EQ(network.GetNetWorkResult(), NetResult::idle_connect);
  } else {
    EXPECT_EQ(network.GetNetWorkResult(), NetResult::error_connect);
  }
}

// Covers the four combinations of close or reset, with and without the checker.
INSTANTIATE_TEST_SUITE_P(Ends, ServerEndTest,
                         ::testing::Values(ServerEnd{"Close", false, false},
                                           ServerEnd{"Reset", true, false},
                                           ServerEnd{"CloseWhileTheCheckerWatches", false, true},
                                           ServerEnd{"ResetWhileTheCheckerWatches", true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ScriptNetTest, TheQueueIsReadableWithoutTakingPackets) {
  LuaManager::Instance().Create();
  Run(R"(
    net = Premier.Instance:GetNetwork()
    net:PushPacket('abc', 3)
    net:PushPacket('', 0)
    net:PushPacket('x\0y', 3)
    q = net.messages_
  )");
  EXPECT_EQ(Eval<int>("q.Count"), 3);
  EXPECT_EQ(Eval<int>("#q"), 3);
  EXPECT_EQ(Eval<std::string>("q[1]"), "abc");
  EXPECT_EQ(Eval<std::string>("q[2]"), "");
  EXPECT_EQ(Eval<std::string>("q[3]"), std::string("x\0y", 3));
  // Indexes run from 1 to the count. Those outside the range or not whole give nil instead of an
  // error.
  EXPECT_TRUE(Eval<bool>("q[0] == nil and q[4] == nil and q[1.5] == nil"));
  // The 8 bytes are 3 for the first packet, 3 for the last and the 2 commas around the empty one.
  EXPECT_EQ(Eval<std::string>("table.concat(q:ToArray(), ',')"), std::string("abc,,x\0y", 8));
  EXPECT_EQ(Eval<int>("net:GetRecvMsgLength()"), 3) << "reading took nothing out";
  EXPECT_EQ(Eval<std::string>("net:PopPacket()"), "abc");
  EXPECT_EQ(Eval<int>("#net.messages_"), 2);
  // q was fetched while three packets were queued. Two remain after the assignment, so it does not
  // bring the popped one back.
  Run("net.messages_ = q");
  EXPECT_EQ(Eval<int>("#net.messages_"), 2) << "its own queue assigned back changes nothing";
  // The errors are compared as substrings, since Lua may put a position in front. In the last case
  // v outlives its client: n held the only reference, and two collections are run because an
  // object with a finalizer is freed in the cycle after the one that finalizes it.
  const struct {
    const char* code;
    const char* error;
  } misuses[] = {
      {"net.messages_ = Network().messages_", "a client keeps its own packet queue"},
      {"net.messages_ = {}", "packet queue expected"},
      {"local _ = q.Peek", "Network.messages_: no member Peek"},
      {"local n = Network() local v = n.messages_ n = nil collectgarbage() collectgarbage() "
       "local _ = v.Count",
       "Network.messages_: the client no longer exists"},
  };
  for (const auto& misuse : misuses) {
    // ok and err are globals so that the Eval calls below can read them. The function around the
    // code lets pcall take statements such as assignments.
    Run(std::string("ok, err = pcall(function() ") + misuse.code + " end)");
    EXPECT_FALSE(Eval<bool>("ok")) << misuse.code;
    EXPECT_THAT(Eval<std::string>("tostring(err)"), ::testing::HasSubstr(misuse.error));
  }
}

TEST_F(ScriptNetTest, MembersForTheClientsOwnUseAreReachable) {
  GameServer::Options options;
  options.mask = kMask;
  options.pushTimeOnConnect = false;
  GameServer server(options);
  LuaManager::Instance().Create();
  Run(R"(
    results = {}
    net = Premier.Instance:GetNetwork()
    net.eConnectResult_ = net.eConnectResult_ + function(r) results[#results + 1] = tostring(r) end
    Network.LogFormat('{1}-{0} {2}', 7, 'x', true)
    net:SetIP('127.0.0.1')
  )");
  // Placeholders count from zero and may come in any order: {1} is 'x', {0} is 7 and {2} is true.
  EXPECT_TRUE(Logged("log: x-7 true"));
  Run("net:SetPort(" + std::to_string(server.port()) + ") net:Connect()");
  ASSERT_TRUE(FramesUntil("#results > 0"));
  // A packet built and scrambled by the script, written as it is.
  Run(R"(
    local packet = string.char(7 + 2, 0, 0, 0, 0, 99, 0, 5, 0) .. 'hi'
    sent = net:Send(Network.encodeWP_(packet))
  )");
  EXPECT_TRUE(Eval<bool>("sent"));
  ASSERT_TRUE(server.WaitForPackets(1, std::chrono::seconds(5)));
  // The packet opens with 9, 0, a two-byte length with the low byte first: 7 header bytes plus 2
  // for "hi". The header is three single zero bytes, then 99 and 5 in two bytes each, in the order
  // ClientPacket lists them.
  EXPECT_EQ(server.Received().front(), (ClientPacket{0, 0, 0, 99, 5, {'h', 'i'}}));

  Run("ok, err = pcall(function() net:Receive() end)");
  EXPECT_FALSE(Eval<bool>("ok"));
  EXPECT_THAT(Eval<std::string>("err"),
              ::testing::HasSubstr("the receive thread reads this connection"));
  Run("Network():Receive()");  // no connection: returns at once

  // The argument is a Linux error number, 111 for a refused connection, whose text ends up in the
  // log. The client's result changes at once, but the script handler hears of it through a frame.
  // The successful connect filled results[1], so this one is results[2].
  Run("net:ConnectCallback(111)");
  EXPECT_TRUE(Eval<bool>("net:GetNetWorkResult() == NetResult.error_connect"));
  EXPECT_TRUE(Logged("error: NetWork::ConnectCallback not connect msg=Connection refused"));
  ASSERT_TRUE(FramesUntil("#results > 1"));
  EXPECT_EQ(Eval<std::string>("results[2]"), "Failed_ConnectServer");

  // Counts matching lines, because the first use has to show that none was logged.
  const auto sendErrors = [&] {
    return std::count_if(console.begin(), console.end(), [](const std::string& line) {
      return line.starts_with("error: NetWork::Send");
    });
  };
  Run("net:SendCallback() net:SendCallback(0)");
  EXPECT_EQ(sendErrors(), 0) << "a completion without an error logs nothing";
  Run("net:SendCallback(104)");
  EXPECT_TRUE(Logged("error: NetWork::Send not connect msg=Connection reset by peer"));
}

TEST_F(ScriptNetTest, TypedConnectResultCallbacksAreAddedAndRemovedLikeFunctions) {
  LuaManager::Instance().Create();
  // Invoke puts "Unknown" into results without any network event. The result of ConnectCallback
  // follows as the second entry, through the event the callback was added to.
  Run(R"(
    results = {}
    net = Premier.Instance:GetNetwork()
    callback = Network.DConnectResult(function(r) results[#results + 1] = tostring(r) end)
    callback:Invoke(NetResult.Unknown)
    net.eConnectResult_ = net.eConnectResult_ + callback
    net:ConnectCallback(111)
  )");
  ASSERT_TRUE(FramesUntil("#results > 1"));
  EXPECT_EQ(Eval<std::string>("table.concat(results, ' ')"), "Unknown Failed_ConnectServer");
  Run("net.eConnectResult_ = net.eConnectResult_ - callback net:ConnectCallback(111)");
  // A call that should not come cannot be waited for, so a few frames give a leftover callback the
  // chance to fire.
  for (int frame = 0; frame < 3; ++frame) {
    Premier::Instance().ProcessNetMessage();
  }
  EXPECT_EQ(Eval<int>("#results"), 2) << "removed";
  // On failure pcall returns false and the error; select(2, ...) keeps just the error.
  EXPECT_THAT(Eval<std::string>("select(2, pcall(Network.DConnectResult, nil))"),
              ::testing::HasSubstr("a function is expected"));
  EXPECT_THAT(Eval<std::string>("select(2, pcall(function() return net.eConnectResult_ + 1 end))"),
              ::testing::HasSubstr("a function or DConnectResult is expected"));
}

TEST_F(ScriptNetTest, CalendarAndCodecHelpersAreVisible) {
  LuaManager::Instance().Create();
  // Second 0 is midnight UTC, so hour 8 shows that the calendar runs at UTC+8.
  EXPECT_EQ(Eval<int>("Premier.Instance:GetDateTime(0).Hour"), 8);
  // 1700000000 is 2023-11-14 22:13:20 UTC, which is 6:13:20 on the 15th at UTC+8; AddDays(1) makes
  // it the 16th.
  EXPECT_EQ(Eval<std::string>("Premier.Instance:GetDateTime(1700000000):AddDays(1):ToString()"),
            "2023/11/16 6:13:20")
      << "a DateTime with its methods";
  // 57600 seconds are 16 hours, which is midnight at UTC+8. The two times are one second apart but
  // fall on different days.
  EXPECT_EQ(Eval<int>("Premier.Instance:CalcApartDay(57599, 57600)"), 1);
  EXPECT_EQ(Eval<int>("#Network.compress('')"), 24) << "4-byte length and an empty gzip stream";
  EXPECT_TRUE(Eval<bool>("NetResult.IntToEnum(5) == NetResult.error_connect"));
  EXPECT_TRUE(Eval<bool>("Network.ReconnectStatus.Check:ToInt() == 1"));
  Run("local n = Network() n:SetIP('') n:Connect() other = n");
  EXPECT_TRUE(Eval<bool>("other:GetNetWorkResult() == NetResult.Unknown"));
}

}  // namespace
}  // namespace qorvale
