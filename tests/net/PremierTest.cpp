/*
 * Tests how queued network packets reach Lua functions, and checks the server clock and calendar
 * helpers. In the packet tests a module number is bound to a Lua function name, byte bodies are
 * put in the network queue, and a call to ProcessNetMessage stands for one frame. The Lua handlers
 * append to the global table got, which Count and Got read back, while GetRecvMsgLength shows what
 * stayed queued. Connected() has to run before a drain, because packets stay queued without it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "boot/LuaManager.h"
#include "net/Network.h"
#include "net/Premier.h"
#include "support/ScriptFixture.h"

namespace qorvale {
namespace {

using ::testing::Contains;

// A packet body as the server frames it: serial, src, dst, module, action, payload.
std::vector<std::uint8_t> Body(std::uint16_t module, std::uint16_t action,
                               const std::string& payload = {}) {
  // Module and action are stored low byte first, so 0xFFFE becomes FE FF and reads back as -2 in a
  // signed 16-bit field. The header alone takes 7 bytes, the shortest body these tests see
  // dispatched.
  std::vector<std::uint8_t> body = {0,
                                    0,
                                    0,
                                    static_cast<std::uint8_t>(module & 0xFF),
                                    static_cast<std::uint8_t>(module >> 8),
                                    static_cast<std::uint8_t>(action & 0xFF),
                                    static_cast<std::uint8_t>(action >> 8)};
  for (char c : payload) {
    body.push_back(static_cast<std::uint8_t>(c));
  }
  return body;
}

class PremierTest : public testing::ScriptFixture {
 protected:
  // Each test starts with an empty got. Slow spins on os.clock for 15 ms to use up a frame's drain
  // time, and it records its entry before spinning, so a slow call still counts. Fails records
  // nothing, so Count leaves it out.
  void SetUp() override {
    LuaManager::Instance().Create();
    Run(R"(
      got = {}
      Login = {}
      function Login.OnMessage(action, payload) got[#got + 1] = action .. ':' .. payload end
      function Slow(action, payload)
        got[#got + 1] = 'slow'
        local t = os.clock() while os.clock() - t < 0.015 do end
      end
      function Fails(action, payload) error('module failed') end
      function Count() return #got end
      function Got(i) return got[i] end
    )");
  }
  int Count() { return LuaManager::Instance().InvokeLuaFunction<int>("Count"); }
  // The index goes straight to a Lua table, so the first record is 1, not 0.
  std::string Got(int i) { return LuaManager::Instance().InvokeLuaFunction<std::string>("Got", i); }
  Premier& premier() { return Premier::Instance(); }
  Network& network() { return premier().GetNetwork(); }
  void Queue(const std::vector<std::uint8_t>& body) {
    network().PushPacket(body.data(), body.size());
  }
  // Sets the state field directly, so the drain runs without a real server connection.
  void Connected() { network().network_state_ = NetResult::Success_ConnectedServer; }
};

TEST_F(PremierTest, DrainsPacketsToTheirModules) {
  premier().RegisterLuaModule(12, "Login.OnMessage");
  premier().RegisterLuaModule(-2, "Login.OnMessage");
  Connected();
  Queue(Body(12, 7, "abc"));
  Queue(Body(12, 8));
  // The module bytes match the registration under -2, and 0x8001 reads as 32769 - 65536 = -32767.
  Queue(Body(0xFFFE, 0x8001, "neg"));
  Queue(Body(99, 1));
  premier().ProcessNetMessage();
  ASSERT_EQ(Count(), 3);
  EXPECT_EQ(Got(1), "7:abc");
  EXPECT_EQ(Got(2), "8:") << "a 7-byte packet has an empty payload";
  EXPECT_EQ(Got(3), "-32767:neg") << "module and action read as signed 16-bit numbers";
  EXPECT_THAT(console, Contains("warning: DispatchNetMessage unknown module 99 1"));
  // The packet for unknown module 99 is consumed with a warning and does not stay queued.
  EXPECT_EQ(network().GetRecvMsgLength(), 0);
}

TEST_F(PremierTest, ShortPacketIsDroppedAndTheRestWaitsForTheNextFrame) {
  premier().RegisterLuaModule(1, "Login.OnMessage");
  Connected();
  // Six bytes are one short of the header. Dropping this packet also ends the frame's drain, so
  // the valid one behind it is still queued after the first call.
  Queue({1, 2, 3, 4, 5, 6});
  Queue(Body(1, 1));
  premier().ProcessNetMessage();
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(network().GetRecvMsgLength(), 1);
  premier().ProcessNetMessage();
  EXPECT_EQ(Count(), 1);
}

TEST_F(PremierTest, NothingIsDrainedWhileNotConnected) {
  premier().RegisterLuaModule(1, "Login.OnMessage");
  Queue(Body(1, 1));
  premier().ProcessNetMessage();
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(network().GetRecvMsgLength(), 1);
}

// Packets pushed one by one and packets framed from one read are stored differently by the
// queue; the drain must treat them alike.
enum class Queued { OneByOne, InOneRead };

class PremierQueuedTest : public PremierTest, public ::testing::WithParamInterface<Queued> {
 protected:
  void QueueAll(const std::vector<std::vector<std::uint8_t>>& bodies) {
    if (GetParam() == Queued::OneByOne) {
      for (const auto& body : bodies) {
        Queue(body);
      }
      return;
    }
    // Builds one buffer in which each body follows its two-byte length, low byte first. The length
    // leaves itself out, so a bare 7-byte body is preceded by 07 00.
    std::vector<std::uint8_t> read;
    for (const auto& body : bodies) {
      read.push_back(static_cast<std::uint8_t>(body.size() & 0xFF));
      read.push_back(static_cast<std::uint8_t>(body.size() >> 8));
      read.insert(read.end(), body.begin(), body.end());
    }
    ASSERT_TRUE(network().SplitPackage(read.data(), read.size()));
  }
};

TEST_P(PremierQueuedTest, SlowModuleEndsTheFramesDrain) {
  premier().RegisterLuaModule(5, "Slow");
  Connected();
  QueueAll({Body(5, 0), Body(5, 0), Body(5, 0)});
  premier().ProcessNetMessage();
  // The time check comes between packets: the running handler finishes, then the other two wait,
  // so each frame handles one.
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(network().GetRecvMsgLength(), 2);
  premier().ProcessNetMessage();
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(network().GetRecvMsgLength(), 1);
}

TEST_P(PremierQueuedTest, FailingModuleConsumesItsPacketAndSkipsTheChecker) {
  premier().RegisterLuaModule(3, "Fails");
  premier().RegisterLuaModule(12, "Login.OnMessage");
  Connected();
  QueueAll({Body(3, 0), Body(12, 1, "next")});
  network().StartCheckReconnect();
  // The Lua error leaves ProcessNetMessage after the packet was taken off the queue but before the
  // reconnect check, hence one packet left and the status still at Check.
  EXPECT_THROW(premier().ProcessNetMessage(), lua::LuaError);
  EXPECT_EQ(network().GetRecvMsgLength(), 1);
  EXPECT_EQ(network().m_nReconnectStatus, Network::ReconnectStatus::Check)
      << "the checker was not advanced in the failed frame";
  premier().ProcessNetMessage();
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(Got(1), "1:next") << "the packet behind the failed one is dispatched next frame";
}

INSTANTIATE_TEST_SUITE_P(Queues, PremierQueuedTest,
                         ::testing::Values(Queued::OneByOne, Queued::InOneRead), [](const auto& p) {
                           return p.param == Queued::OneByOne ? "OneByOne" : "InOneRead";
                         });

TEST_F(PremierTest, RegisteringAgainReplacesAndAMissingFunctionFailsOnDispatch) {
  Run("function First() got[#got + 1] = 'first' end function Second() got[#got + 1] = 'second' "
      "end");
  premier().RegisterLuaModule(4, "First");
  premier().RegisterLuaModule(4, "Second");
  premier().DispatchNetMessage(4, 0, {});
  EXPECT_EQ(Got(1), "second");
  // Registration accepts a name that Lua has not defined; the lookup fails only when a message is
  // dispatched.
  premier().RegisterLuaModule(6, "NotDefinedYet");
  EXPECT_THROW(premier().DispatchNetMessage(6, 0, {}), std::runtime_error);
}

TEST_F(PremierTest, ServerClockAdvancesInWholeSecondsWithTheLocalClock) {
  std::int64_t ticks = 638'000'000'000'000'000;
  // The lambda holds ticks by reference, so raising the variable moves the clock. One second is
  // 10,000,000 ticks, and the extra half second in the 2.5 s step is cut off, not rounded.
  premier().SetLocalClock([&ticks] { return ticks; });
  premier().SetServerTime(1'700'000'000);
  EXPECT_EQ(premier().GetServerTime(), 1'700'000'000u);
  ticks += 25'000'000;  // 2.5 s
  EXPECT_EQ(premier().GetServerTime(), 1'700'000'002u);
}

TEST(PremierCalendarTest, ServerTimestampsReadInUtcPlus8) {
  EXPECT_EQ(Premier::GetDateTime(0), (DateTime{1970, 1, 1, 8, 0, 0}));
  EXPECT_EQ(Premier::GetDateTime(1'700'000'000), (DateTime{2023, 11, 15, 6, 13, 20}));
  EXPECT_EQ(Premier::GetDateTime(951'782'400), (DateTime{2000, 2, 29, 8, 0, 0}));
  const struct {
    std::uint32_t a, b;
    bool sameDay;
    std::int32_t apart;
  } cases[] = {
      {57'599, 57'600, false, 1},  // 23:59:59 and 00:00:00 in UTC+8
      {57'600, 57'599, false, -1}, {0, 57'599, true, 0},
      {0, 86'400 * 3, false, 3},   {4'294'967'295u, 4'294'967'295u, true, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Premier::IsSameDay(c.a, c.b), c.sameDay) << c.a << " " << c.b;
    EXPECT_EQ(Premier::CalcApartDay(c.a, c.b), c.apart) << c.a << " " << c.b;
    // Swapping the arguments must only flip the sign, which is positive when the second timestamp
    // is the later day.
    EXPECT_EQ(Premier::CalcApartDay(c.b, c.a), -c.apart);
  }
}

}  // namespace
}  // namespace qorvale
