/*
 * Runs a real Network client against a GameServer in the same process over loopback, or against a
 * bare peer where a test must control how the connection ends. The client's receive thread reads
 * and frames on its own, while the test thread plays the main thread: it pops packets, raises
 * queued events and steps the reconnect checker. What the receive thread does shows up late, so
 * tests poll for it with a real-time limit before they look. Reconnect timing runs on a manual
 * clock that Frame advances. Console lines and log hub lines are collected apart, so a test can
 * tell where a message went.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/GameServer.h"
#include "app/GameServerCommand.h"
#include "log/LogCenter.h"
#include "net/Network.h"
#include "platform/lua/State.h"
#include "script/Helper.h"
#include "support/RawPeer.h"
#include "support/ShellFixture.h"

namespace qorvale {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::uint8_t kMask = 0xA7;
constexpr auto kWait = 5s;

core::BuildConfiguration MaskedConfig() {
  core::BuildConfiguration build;
  build.settings.packetMask = kMask;
  return build;
}

// Polls in real time, not on the manual clock. Some callers raise events or send inside the
// condition, so it runs many times with effects of its own.
template <class Condition>
bool WaitUntil(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A port where nothing listens: one a server just gave up.
std::uint16_t ClosedPort() {
  GameServer::Options options;
  return GameServer(options).port();
}

// Records what reaches the log hub.
class HubRecorder : public LogTrace {
 public:
  explicit HubRecorder(std::vector<std::string>& lines) : lines_(lines) {}
  void AddLog(const LogTraceNode& node) override {
    lines_.push_back(std::string(platform::LogTypeName(static_cast<platform::LogType>(node.type))) +
                     ": " + node.msg);
  }

 private:
  std::vector<std::string>& lines_;
};

class NetworkTest : public testing::ShellFixture {
 protected:
  explicit NetworkTest(core::BuildConfiguration build = MaskedConfig())
      : ShellFixture(std::move(build)) {
    // Done in the constructor's body, when hub has been built, because the recorder keeps a
    // reference to it.
    LogCenter::OpenTrace(std::make_unique<HubRecorder>(hub));
  }

  static GameServer::Options ServerOptions() {
    GameServer::Options options;
    options.mask = kMask;
    // Otherwise a time packet would be the first thing in the queue and NextPacket would return it
    // in place of the expected reply.
    options.pushTimeOnConnect = false;
    // A fixed time whose four bytes all differ, so that a wrong byte order shows: it travels as 04
    // 03 02 01.
    options.clock = [] { return 0x01020304u; };
    return options;
  }

  void ConnectTo(std::uint16_t port) {
    net.SetIP("127.0.0.1");
    net.SetPort(port);
    net.Connect();
  }

  // Returns once the connect's own event has been raised, so no event is left pending.
  void ConnectToServer() {
    // Waiting for the state alone would not do: the success event would still be queued and could
    // reach a handler that a test adds later. The handler is removed afterwards because it refers
    // to this local variable.
    bool connected = false;
    const auto id = net.eConnectResult_.Add(
        [&](NetResult result) { connected = result == NetResult::Success_ConnectedServer; });
    ConnectTo(server.port());
    ASSERT_TRUE(WaitUntil([&] {
      net.RaisePendingEvents();
      return connected;
    }));
    net.eConnectResult_.Remove(id);
    ASSERT_TRUE(net.IsConnected());
    // The kernel completes a connect before the server accepts it, so the client can be connected
    // while the server does not yet know it.
    ASSERT_TRUE(server.WaitForClients(1, kWait));
  }

  Bytes NextPacket() {
    EXPECT_TRUE(WaitUntil([&] { return net.GetRecvMsgLength() > 0; }));
    return net.PopPacket().value_or(Bytes{});
  }

  std::vector<std::string> Lines() {
    // console keeps the lines of the whole test, so callers compare with an earlier size or look
    // for a line by its start.
    engine().console().DeliverPending();
    return console;
  }

  std::vector<std::string> LinesStartingWith(const std::string& start) {
    std::vector<std::string> found;
    for (const std::string& line : Lines()) {
      if (line.rfind(start, 0) == 0) {
        found.push_back(line);
      }
    }
    return found;
  }

  // One frame of the dispatch: events first, then the checker.
  void Frame(double seconds) {
    static_cast<platform::ManualClock&>(engine().clock()).Advance(seconds);
    engine().RunFrame();
    net.RaisePendingEvents();
    net.ReconnectUpdate();
  }

  std::vector<std::string> hub;
  GameServer server{ServerOptions()};
  // Declared after server and so destroyed first: the client closes while its server still runs.
  Network net{*runtime};
};

// The body of a server packet: three header bytes, module, action, payload.
Bytes ServerBody(std::int16_t module, std::int16_t action, const Bytes& payload) {
  // Frame puts the two-byte length in front; packets in the client's queue come without it, so it
  // is cut off for comparing.
  Bytes framed = GameServer::Frame(module, action, payload);
  return Bytes(framed.begin() + 2, framed.end());
}

// ---- sending ----

struct SendCase {
  const char* name;
  friend void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }
  // Wider than their fields on the wire, where src and dst take 8 bits and md and action 16, so
  // that cases can pass numbers that do not fit.
  std::int32_t src, dst, md, action;
  std::size_t payloadSize;
  ClientPacket expected;  // as the server reads it; serial filled in by the test
};

class SendCases : public NetworkTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendCases, ServerReadsTheHeaderAndPayload) {
  const SendCase& c = GetParam();
  ConnectToServer();
  // The counter is shared by all senders, so the test sets a known start; the packet carries the
  // value before the increment, 41, and the counter is left at 42.
  Helper::tPackageSerialNumber() = 41;
  Bytes payload(c.payloadSize);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<std::uint8_t>(i * 13 + 5);
  }
  ASSERT_TRUE(net.Send(c.src, c.dst, c.md, c.action, payload));
  ASSERT_TRUE(server.WaitForPackets(1, kWait));
  ClientPacket expected = c.expected;
  expected.serial = 41;
  expected.payload = payload;
  EXPECT_THAT(server.Received(), ElementsAre(expected));
  EXPECT_EQ(Helper::tPackageSerialNumber(), 42);
}

// Seven header bytes and 3991 bytes of payload make a length of 3998, or 4000 bytes with the
// prefix, which is the most Send takes. The server reads md and action as signed 16-bit numbers,
// so 0x8000 comes out as -32768 and 0xFFFF as -1. Higher bits are dropped without an error: 0x1FF
// arrives as 0xFF and 70000 as 4464.
INSTANTIATE_TEST_SUITE_P(
    Headers, SendCases,
    ::testing::Values(
        SendCase{"NoPayload", 1, 2, 300, 7, 0, {0, 1, 2, 300, 7, {}}},
        SendCase{"SmallPayload", 9, 8, 12, 34, 5, {0, 9, 8, 12, 34, {}}},
        SendCase{"LargestPayload", 0, 0, 77, 1, 3991, {0, 0, 0, 77, 1, {}}},
        SendCase{"NegativeNumbers", -1, -2, -3, -32768, 1, {0, 0xFF, 0xFE, -3, -32768, {}}},
        SendCase{"HighSixteenBitNumbersReadNegative",
                 0,
                 0,
                 0x8000,
                 0xFFFF,
                 0,
                 {0, 0, 0, -32768, -1, {}}},
        SendCase{"OnlyLowBitsTravel",
                 0x1FF,
                 0x234,
                 0x12345,
                 70000,
                 2,
                 {0, 0xFF, 0x34, 0x2345, 70000 - 65536, {}}}),
    [](const auto& p) { return std::string(p.param.name); });

// The large packet in the middle must neither merge with its neighbours nor change their order;
// the -6 checks that the sign of an action survives both ways.
TEST_F(NetworkTest, EchoComesBackAsOnePacketPerSend) {
  ConnectToServer();
  const Bytes first = {1, 2, 3};
  const Bytes second(3991, 0xEE);
  ASSERT_TRUE(net.Send(0, 0, GameServer::kEchoModule, 5, first));
  ASSERT_TRUE(net.SendFromLua(0, 0, GameServer::kEchoModule, -6, second));
  ASSERT_TRUE(net.SendFromLua(0, 0, GameServer::kEchoModule, 7));
  EXPECT_EQ(NextPacket(), ServerBody(GameServer::kEchoModule, 5, first));
  EXPECT_EQ(NextPacket(), ServerBody(GameServer::kEchoModule, -6, second));
  EXPECT_EQ(NextPacket(), ServerBody(GameServer::kEchoModule, 7, {}));
}

// One byte over the limit. The serial number is taken before the length is refused, so the next
// packet goes out with 11 and the server sees no 10.
TEST_F(NetworkTest, TooLongPacketIsRefusedButTakesASerialNumber) {
  ConnectToServer();
  Helper::tPackageSerialNumber() = 10;
  EXPECT_FALSE(net.Send(0, 0, GameServer::kEchoModule, 1, Bytes(3992, 1)));
  EXPECT_EQ(Helper::tPackageSerialNumber(), 11);
  EXPECT_THAT(LinesStartingWith("error: "),
              ElementsAre("error: failed to send socket data! reason:net message is too long!!"));
  ASSERT_TRUE(net.Send(0, 0, 99, 1));
  ASSERT_TRUE(server.WaitForPackets(1, kWait));
  const auto received = server.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].serial, 11);
}

// The number travels in one byte: 250 + 6 = 256 becomes 0, and after 256 packets the counter is
// back at 250.
TEST_F(NetworkTest, SerialNumberWrapsAfter256Packets) {
  ConnectToServer();
  Helper::tPackageSerialNumber() = 250;
  for (int i = 0; i < 256; ++i) {
    ASSERT_TRUE(net.Send(0, 0, 99, i));
  }
  EXPECT_EQ(Helper::tPackageSerialNumber(), 250);
  ASSERT_TRUE(server.WaitForPackets(256, kWait));
  const auto received = server.Received();
  for (std::size_t i = 0; i < received.size(); ++i) {
    ASSERT_EQ(received[i].serial, static_cast<std::uint8_t>(250 + i)) << i;
  }
}

// The connection is checked before a packet is built, so unlike one that is too long these take no
// serial number and leave no console line.
TEST_F(NetworkTest, SendWhileNotConnectedDoesNothing) {
  Helper::tPackageSerialNumber() = 3;
  EXPECT_FALSE(net.Send(0, 0, 99, 1, Bytes{1}));
  EXPECT_FALSE(net.SendFromLua(0, 0, 99, 1));
  EXPECT_FALSE(net.Send(Bytes{1, 2}));
  EXPECT_EQ(Helper::tPackageSerialNumber(), 3);
  EXPECT_THAT(Lines(), IsEmpty());
}

class UnmaskedNetworkTest : public NetworkTest {
 protected:
  UnmaskedNetworkTest() : NetworkTest(core::BuildConfiguration{}) {}
};

// The missing mask is noticed before a serial number is taken and before a byte is written; the
// short wait at the end gives a packet sent by mistake time to arrive.
TEST_F(UnmaskedNetworkTest, SendWithoutAMaskIsRefusedNamingTheSetting) {
  ConnectToServer();
  Helper::tPackageSerialNumber() = 3;
  EXPECT_FALSE(net.Send(0, 0, GameServer::kEchoModule, 1, Bytes{1}));
  EXPECT_EQ(Helper::tPackageSerialNumber(), 3);
  EXPECT_THAT(LinesStartingWith("error: "),
              ElementsAre("error: failed to send socket data! reason:the setting [net] "
                          "packet_mask is not configured"));
  EXPECT_FALSE(server.WaitForPackets(1, 100ms));
}

// ---- server modules ----

TEST_F(NetworkTest, LoginIsAnsweredWithAProtobufMessage) {
  ConnectToServer();
  const std::string name = "alice";
  ASSERT_TRUE(net.Send(0, 0, GameServer::kLoginModule, GameServer::kLoginRequest,
                       Bytes(name.begin(), name.end())));
  // {1: 1, 2: "alice"}
  EXPECT_EQ(NextPacket(), ServerBody(GameServer::kLoginModule, GameServer::kLoginReply,
                                     {0x08, 0x01, 0x12, 0x05, 'a', 'l', 'i', 'c', 'e'}));
}

// Varints carry 7 bits a byte, lowest first, with the top bit set while more follow: 300 is 2 *
// 128 + 44, so 44 + 128 = 0xAC and then 0x02. The empty name is still written, as tag 0x12 with
// length 0.
TEST(GameServerLogin, LargeUserIdsUseMultiByteVarints) {
  EXPECT_EQ(GameServer::EncodeLoginReply(300, ""), (Bytes{0x08, 0xAC, 0x02, 0x12, 0x00}));
}

TEST_F(NetworkTest, ServerTimeIsPushedOnConnectAndOnRequest) {
  GameServer::Options options = ServerOptions();
  options.pushTimeOnConnect = true;
  GameServer timeServer(options);
  ConnectTo(timeServer.port());
  const Bytes time = {0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(NextPacket(), ServerBody(GameServer::kTimeModule, GameServer::kTimeAction, time));
  ASSERT_TRUE(net.Send(0, 0, GameServer::kTimeModule, 0));
  EXPECT_EQ(NextPacket(), ServerBody(GameServer::kTimeModule, GameServer::kTimeAction, time));
  timeServer.PushServerTime(0xA0B0C0D0u);
  EXPECT_EQ(NextPacket(),
            ServerBody(GameServer::kTimeModule, GameServer::kTimeAction, {0xD0, 0xC0, 0xB0, 0xA0}));
}

TEST_F(NetworkTest, PushedBytesAreFramedByTheClientWhateverTheirSplit) {
  ConnectToServer();
  // Seven header bytes and 5000 of payload give a body of 5007 bytes, prefix 0x8F 0x13, and the
  // first push ends inside that prefix. TCP may join the pushes again, so the client does not have
  // to see exactly these cuts.
  const Bytes body = ServerBody(40, 2, Bytes(5000, 0x33));
  Bytes framed = GameServer::Frame(40, 2, Bytes(5000, 0x33));
  server.PushBytes(Bytes(framed.begin(), framed.begin() + 1));
  server.PushBytes(Bytes(framed.begin() + 1, framed.begin() + 2500));
  server.PushBytes(Bytes(framed.begin() + 2500, framed.end()));
  EXPECT_EQ(NextPacket(), body);
}

// ---- connecting ----

struct IgnoredConnect {
  const char* name;
  friend void PrintTo(const IgnoredConnect& c, std::ostream* os) { *os << c.name; }
  const char* ip;
  bool zeroPort;
};

class IgnoredConnects : public NetworkTest, public ::testing::WithParamInterface<IgnoredConnect> {};

// Connect returns before it would close the old connection, so a call with no address or port
// costs nothing: the state stays and a packet still gets through.
TEST_P(IgnoredConnects, DoNothingAtAll) {
  ConnectToServer();
  const std::size_t linesBefore = Lines().size();
  net.SetIP(GetParam().ip);
  net.SetPort(GetParam().zeroPort ? 0 : server.port());
  net.Connect();
  EXPECT_EQ(Lines().size(), linesBefore);
  EXPECT_TRUE(net.IsConnected());
  EXPECT_EQ(net.GetNetWorkResult(), NetResult::Success_ConnectedServer);
  EXPECT_TRUE(net.Send(0, 0, 99, 1));
  EXPECT_TRUE(server.WaitForPackets(1, kWait));
}

INSTANTIATE_TEST_SUITE_P(Arguments, IgnoredConnects,
                         ::testing::Values(IgnoredConnect{"EmptyAddress", "", false},
                                           IgnoredConnect{"ZeroPort", "127.0.0.1", true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(NetworkTest, ConnectLogsTheAttempt) {
  Helper::tZoneID_() = 17;
  ConnectToServer();
  const std::string port = std::to_string(server.port());
  EXPECT_THAT(Lines(), Contains("log: 开始服务器，IP[127.0.0.1] PORT[" + port + "] Zone[17]"));
  EXPECT_THAT(Lines(), Contains("log: 等待接受..."));
  EXPECT_THAT(Lines(), Contains("log: 服务器已接受连接请求"));
  EXPECT_THAT(Lines(), Contains("log: 开启接收数据线程"));
}

// No resolver is set, so this goes through the default lookup. localhost may give ::1 first, where
// the server does not listen, and then needs the fallback to 127.0.0.1.
TEST_F(NetworkTest, ConnectByHostName) {
  net.SetIP("localhost");
  net.SetPort(server.port());
  net.Connect();
  ASSERT_TRUE(WaitUntil([&] { return net.IsConnected(); }));
}

// A name's addresses as the resolver gives them, and which server they reach: the game
// server on 127.0.0.1 and, when listening, a peer on ::1 at the same port.
struct ResolvedCase {
  const char* name;
  friend void PrintTo(const ResolvedCase& c, std::ostream* os) { *os << c.name; }
  std::vector<platform::ResolvedAddress> addresses;
  bool ipv6Listens;
  bool reachesIPv6;
};

const platform::ResolvedAddress kLoopback4{"127.0.0.1", platform::AddressFamily::IPv4};
const platform::ResolvedAddress kLoopback6{"::1", platform::AddressFamily::IPv6};

class ResolvedCases : public NetworkTest, public ::testing::WithParamInterface<ResolvedCase> {};

TEST_P(ResolvedCases, EveryAddressIsTriedInOrderAcrossFamilies) {
  const ResolvedCase& c = GetParam();
  std::optional<testing::RawPeer> ipv6;
  if (c.ipv6Listens) {
    // The same port number can be bound once per address family, so which server is reached
    // depends on the address alone.
    ipv6.emplace(AF_INET6, server.port());
  }
  std::vector<std::string> asked;
  net.SetResolver([&](const std::string& host) {
    asked.push_back(host);
    return c.addresses;
  });
  net.SetIP("game.example");
  net.SetPort(server.port());
  net.Connect();
  // Checked without waiting: the lookup runs inside Connect on the caller's thread, once for the
  // name and not once per address.
  EXPECT_THAT(asked, ElementsAre("game.example"));
  if (c.reachesIPv6) {
    ASSERT_TRUE(ipv6->Accept());
    EXPECT_EQ(server.ClientCount(), 0u);
  } else {
    ASSERT_TRUE(server.WaitForClients(1, kWait));
    if (ipv6) {
      EXPECT_FALSE(ipv6->Accept(std::chrono::milliseconds(50)));
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return net.IsConnected(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ResolvedCases,
    ::testing::Values(
        ResolvedCase{"IPv6FirstFallsBackToIPv4", {kLoopback6, kLoopback4}, false, false},
        ResolvedCase{"IPv4First", {kLoopback4, kLoopback6}, true, false},
        ResolvedCase{"IPv6FirstWhenItListens", {kLoopback6, kLoopback4}, true, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(NetworkTest, ANameWhoseAddressesAllRefuseFailsWithTheLastError) {
  std::vector<NetResult> raised;
  net.eConnectResult_.Add([&](NetResult result) { raised.push_back(result); });
  net.SetResolver([](const std::string&) {
    return std::vector<platform::ResolvedAddress>{kLoopback6, kLoopback4};
  });
  net.SetIP("game.example");
  net.SetPort(ClosedPort());
  net.Connect();
  ASSERT_TRUE(WaitUntil([&] {
    net.RaisePendingEvents();
    return !raised.empty();
  }));
  // Two refused addresses still make one event and one error line. The event's value differs from
  // the state: Failed_ConnectServer here, error_connect there.
  EXPECT_THAT(raised, ElementsAre(NetResult::Failed_ConnectServer));
  EXPECT_EQ(net.GetNetWorkResult(), NetResult::error_connect);
  EXPECT_THAT(LinesStartingWith("error: "),
              ElementsAre("error: NetWork::ConnectCallback not connect msg=Connection refused"));
}

TEST_F(NetworkTest, LookupFailuresReachTheCallerAndLiteralsAreNotLookedUp) {
  net.SetResolver([](const std::string& host) -> std::vector<platform::ResolvedAddress> {
    if (host == "nowhere.example") {
      throw std::system_error(std::make_error_code(std::errc::host_unreachable), host);
    }
    ADD_FAILURE() << "looked up " << host;
    return {};
  });
  net.SetIP("nowhere.example");
  net.SetPort(server.port());
  // The exception comes out of Connect, as the lookup runs inside it, and leaves the object fit
  // for another connect; the port set before is still used.
  EXPECT_THROW(net.Connect(), std::system_error);
  net.SetIP("127.0.0.1");
  net.Connect();
  ASSERT_TRUE(WaitUntil([&] { return net.IsConnected(); }));
}

TEST_F(NetworkTest, ConnectWhileConnectedDropsTheOldConnectionFirst) {
  ConnectToServer();
  server.PushPacket(40, 1, Bytes{9});
  ASSERT_TRUE(WaitUntil([&] { return net.GetRecvMsgLength() == 1; }));
  // The waiting packet belongs to the old connection and goes with it, so a reader cannot mix the
  // two streams. The server may count two clients for a moment, hence the wait at the end.
  net.Connect();
  EXPECT_EQ(net.GetRecvMsgLength(), 0);
  EXPECT_THAT(Lines(), Contains("log: 开始关闭网络连接"));
  ASSERT_TRUE(WaitUntil([&] { return net.IsConnected(); }));
  ASSERT_TRUE(net.Send(0, 0, GameServer::kEchoModule, 2, Bytes{8}));
  EXPECT_EQ(NextPacket(), ServerBody(GameServer::kEchoModule, 2, {8}));
  EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }));
}

TEST_F(NetworkTest, ConnectToAClosedPortFailsWithAnEvent) {
  std::vector<NetResult> raised;
  net.eConnectResult_.Add([&](NetResult result) { raised.push_back(result); });
  ConnectTo(ClosedPort());
  ASSERT_TRUE(WaitUntil([&] { return net.GetNetWorkResult() == NetResult::error_connect; }));
  EXPECT_FALSE(net.IsConnected());
  ASSERT_TRUE(WaitUntil([&] {
    net.RaisePendingEvents();
    return !raised.empty();
  }));
  EXPECT_THAT(raised, ElementsAre(NetResult::Failed_ConnectServer));
  EXPECT_THAT(LinesStartingWith("error: "),
              ElementsAre(StartsWith("error: NetWork::ConnectCallback not connect msg=")));
}

TEST_F(NetworkTest, EventsReachHandlersOnlyThroughRaisePendingEvents) {
  std::vector<std::pair<NetResult, std::thread::id>> calls;
  // The thread id shows who runs the handler: it has to be the thread that raises the events and
  // not one that works on the connection.
  net.eConnectResult_.Add(
      [&](NetResult result) { calls.emplace_back(result, std::this_thread::get_id()); });
  const auto removed = net.eConnectResult_.Add([&](NetResult) { ADD_FAILURE() << "removed"; });
  net.eConnectResult_.Remove(removed);
  ConnectToServer();
  ASSERT_TRUE(WaitUntil([&] {
    net.RaisePendingEvents();
    return !calls.empty();
  }));
  EXPECT_THAT(calls, ElementsAre(std::pair(NetResult::Success_ConnectedServer,
                                           std::this_thread::get_id())));
  net.RaisePendingEvents();
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(NetworkTest, ScriptHandlersAreAddedAndRemovedByFunction) {
  lua::State state;
  state.Enum<NetResult>("NetResult")
      .Value("Success_ConnectedServer", NetResult::Success_ConnectedServer);
  state.DoString(R"(
    calls = ""
    function a(r) calls = calls .. "a" end
    function b(r) calls = calls .. "b" end
  )",
                 "handlers");
  net.eConnectResult_.Add(state.GetFunction("a"));
  net.eConnectResult_.Add(state.GetFunction("b"));
  net.eConnectResult_.Add(state.GetFunction("a"));
  // The handlers are a, b, a at this point. Remove matches the Lua function, though it comes from
  // a separate GetFunction call, and takes out one entry, the last: "ab" is left, where dropping
  // the first would give "ba" and dropping both "b".
  net.eConnectResult_.Remove(state.GetFunction("a"));
  net.eConnectResult_.Queue(NetResult::Success_ConnectedServer);
  net.RaisePendingEvents();
  state.DoString("function __calls() return calls end", "read");
  EXPECT_EQ(state.GetFunction("__calls").Invoke<std::string>(), "ab");
}

TEST_F(NetworkTest, ASecondCompletionKeepsTheReceiveThreadWithoutLosingTheStream) {
  ConnectToServer();
  const Bytes framed = GameServer::Frame(40, 3, Bytes(300, 0x44));
  server.PushBytes(Bytes(framed.begin(), framed.begin() + 100));
  std::this_thread::sleep_for(20ms);  // time for the first thread to frame the first part
  // Reports a successful connect a second time while the receive thread is in the middle of a
  // packet, with 100 of 309 bytes sent. Resetting the framing here would lose the start of that
  // packet.
  net.ConnectCallback({});
  server.PushBytes(Bytes(framed.begin() + 100, framed.end()));
  EXPECT_EQ(NextPacket(), ServerBody(40, 3, Bytes(300, 0x44)));
  EXPECT_THAT(LinesStartingWith("error: "),
              ElementsAre("error: ConnectCallback receive_thread_ != null"));
  net.Close();
  EXPECT_EQ(net.GetNetWorkResult(), NetResult::idle_connect);
}

TEST_F(NetworkTest, TheReceiveThreadAloneReadsAndFramesItsConnection) {
  net.Receive();  // no connection: nothing to read
  ConnectToServer();
  // From here a receive thread owns the framing state, so both calls are refused on the test
  // thread. The server's packet afterwards shows that the refused bytes left nothing behind in the
  // stream.
  EXPECT_THROW(net.Receive(), std::logic_error);
  const Bytes packet = GameServer::Frame(40, 1, {});
  EXPECT_THROW(net.SplitPackage(packet.data(), packet.size()), std::logic_error);
  server.PushPacket(40, 2, Bytes{5});
  EXPECT_EQ(NextPacket(), ServerBody(40, 2, {5}));
}

// ---- the connection's state ----

class IsConnectedStates : public NetworkTest, public ::testing::WithParamInterface<NetResult> {};

TEST_P(IsConnectedStates, IsFalseUnlessTheStateIsConnected) {
  ConnectToServer();
  net.network_state_ = GetParam();
  EXPECT_EQ(net.IsConnected(), GetParam() == NetResult::Success_ConnectedServer);
}

INSTANTIATE_TEST_SUITE_P(AllStates, IsConnectedStates,
                         ::testing::Values(NetResult::Unknown, NetResult::Failed_CreateSocket,
                                           NetResult::Success_CreateSocket,
                                           NetResult::Failed_ConnectServer,
                                           NetResult::Success_ConnectedServer,
                                           NetResult::error_connect, NetResult::idle_connect));

TEST_F(NetworkTest, IsConnectedIsFalseWithoutASocket) {
  net.network_state_ = NetResult::Success_ConnectedServer;
  EXPECT_FALSE(net.IsConnected());
}

TEST_F(NetworkTest, EndOfStreamEndsTheReceiveThread) {
  ConnectToServer();
  server.DropClients();
  ASSERT_TRUE(WaitUntil([&] { return net.GetNetWorkResult() == NetResult::error_connect; }));
  EXPECT_FALSE(net.IsConnected());
  // Time for a thread that kept reading at the end of the stream to log the line again; exactly
  // one is expected.
  std::this_thread::sleep_for(50ms);
  EXPECT_THAT(LinesStartingWith("log: Network::Receive"),
              ElementsAre("log: Network::Receive the server closed the connection"));
  EXPECT_FALSE(net.Send(0, 0, 99, 1));
}

// A connection to a peer that can end it cleanly or with a reset.
class PeerEndTest : public NetworkTest, public ::testing::WithParamInterface<bool> {
 protected:
  void ConnectToPeer() {
    ConnectTo(peer.port());
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(WaitUntil([&] { return net.IsConnected(); }));
  }
  void SendThenEnd(int packets) {
    for (int i = 0; i < packets; ++i) {
      peer.Send(GameServer::Frame(40, static_cast<std::int16_t>(i), Bytes{1, 2}));
    }
    if (GetParam()) {
      // A reset can throw away bytes that are still on their way, so the packets must be with the
      // client first. Close sends what is queued before it ends the stream.
      ASSERT_TRUE(peer.WaitUntilDelivered());
      peer.Reset();
    } else {
      peer.Close();
    }
    // The receive thread has noticed the end but the state does not show it yet; without this wait
    // the checks that follow could pass just because nothing had happened.
    ASSERT_TRUE(WaitUntil([&] { return net.LossPending(); }));
  }

  testing::RawPeer peer;
};

TEST_P(PeerEndTest, TheLossShowsOnlyOnceThePacketsBeforeItAreTaken) {
  ConnectToPeer();
  SendThenEnd(3);
  for (int i = 0; i < 3; ++i) {
    // The loss is placed behind the packets: with 3 sent, IsConnected stays true through three
    // pops, and the fourth, which finds the queue empty, turns the state to error_connect. Code
    // that handles the last packet therefore still sees a connected client.
    EXPECT_TRUE(net.IsConnected()) << i;
    EXPECT_EQ(net.GetNetWorkResult(), NetResult::Success_ConnectedServer);
    EXPECT_EQ(net.PopPacket(), ServerBody(40, static_cast<std::int16_t>(i), {1, 2}));
  }
  EXPECT_TRUE(net.IsConnected()) << "the last packet is still being handled";
  EXPECT_EQ(net.PopPacket(), std::nullopt);
  EXPECT_FALSE(net.LossPending());
  EXPECT_FALSE(net.IsConnected());
  EXPECT_EQ(net.GetNetWorkResult(), NetResult::error_connect);
  const std::string expected = GetParam()
                                   ? "log: read: Connection reset by peer"
                                   : "log: Network::Receive the server closed the connection";
  EXPECT_THAT(Lines(), Contains(expected));
}

TEST_P(PeerEndTest, TheCheckerWaitsForThePacketsBeforeTheLoss) {
  ConnectToPeer();
  SendThenEnd(2);
  net.StartCheckReconnect();
  Frame(1.0);
  Frame(1.0);
  // A healthy connection would have ended the check in the first frame, and a lost one would have
  // moved to StartConnect; with the loss pending the checker does neither until the two packets
  // are gone.
  EXPECT_EQ(net.m_nReconnectStatus, Network::ReconnectStatus::Check);
  EXPECT_EQ(net.GetRecvMsgLength(), 2);
  while (net.PopPacket()) {
  }
  Frame(1.0);
  EXPECT_EQ(net.m_nReconnectStatus, Network::ReconnectStatus::StartConnect);
  EXPECT_EQ(net.GetNetWorkResult(), NetResult::idle_connect);
}

INSTANTIATE_TEST_SUITE_P(Ends, PeerEndTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Reset" : "Close"; });

TEST_F(NetworkTest, OversizePrefixClosesTheConnection) {
  ConnectToServer();
  // The length 0x2001 is 8193, one over the limit. The client closes the socket itself, which the
  // server sees as a lost client, and the later Send reports to the log hub.
  server.PushBytes({0x01, 0x20, 0, 0, 0});
  ASSERT_TRUE(WaitUntil([&] { return net.GetNetWorkResult() == NetResult::error_connect; }));
  ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
  EXPECT_FALSE(net.IsConnected());
  EXPECT_FALSE(net.Send(Bytes{1, 2, 3}));
  EXPECT_THAT(hub, ElementsAre("log: Network::Send CanWrite return false"));
}

TEST_F(NetworkTest, WriteToADeadConnectionBreaksIt) {
  ConnectToServer();
  server.DropClients();
  // The condition sends on each poll. The first writes after the server has gone can still
  // succeed, as they just fill the local socket buffer, and the error comes once the other end has
  // answered.
  ASSERT_TRUE(WaitUntil([&] { return !net.Send(Bytes(1000, 1)); }));
  EXPECT_EQ(net.GetNetWorkResult(), NetResult::error_connect);
  EXPECT_THAT(LinesStartingWith("error: "),
              ElementsAre(StartsWith("error: NetWork::Send not connect msg=")));
}

// ---- the bound on the queue ----

constexpr std::size_t kSmallQueue = 64 << 10;

class BoundedQueueTest : public NetworkTest {
 protected:
  BoundedQueueTest() : NetworkTest(SmallQueueConfig()) {}
  static core::BuildConfiguration SmallQueueConfig() {
    core::BuildConfiguration build = MaskedConfig();
    build.settings.maxQueuedBytes = kSmallQueue;
    return build;
  }
  // Far more than the bound and the socket buffers on both sides hold together.
  void PushNumberedPackets(int count) {
    Bytes stream;
    // Each packet takes 1033 bytes, so 20000 of them are about 20 MB. The action carries the index
    // in 16 signed bits, which keeps the numbers distinct up to 32767.
    for (int i = 0; i < count; ++i) {
      const Bytes framed = GameServer::Frame(40, static_cast<std::int16_t>(i), Bytes(1024, 0x5A));
      stream.insert(stream.end(), framed.begin(), framed.end());
    }
    server.PushBytes(std::move(stream));
  }
  static constexpr int kPushed = 20000;
  // One read's chunk past the bound, at most.
  static constexpr std::size_t kSlack = 64 << 10;
};

TEST_F(BoundedQueueTest, AnUndrainedQueueStopsReadingAtItsBoundAndLosesNothing) {
  ConnectToServer();
  PushNumberedPackets(kPushed);
  ASSERT_TRUE(WaitUntil([&] { return net.messages_.HeldBytes() >= kSmallQueue; }));
  // Time for a receive thread that did not stop at the bound to run past it.
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(net.messages_.HeldBytes(), kSmallQueue + kSlack);
  EXPECT_LT(net.GetRecvMsgLength(), kPushed / 10);
  int next = 0;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (next < kPushed && std::chrono::steady_clock::now() < deadline) {
    const std::optional<Bytes> packet = net.PopPacket();
    if (!packet) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(*packet, ServerBody(40, static_cast<std::int16_t>(next), Bytes(1024, 0x5A)));
    ++next;
    ASSERT_LE(net.messages_.HeldBytes(), kSmallQueue + kSlack);
  }
  EXPECT_EQ(next, kPushed);
}

TEST_F(BoundedQueueTest, CloseEndsAReceiveThreadWaitingForRoom) {
  ConnectToServer();
  PushNumberedPackets(kPushed);
  ASSERT_TRUE(WaitUntil([&] { return net.messages_.HeldBytes() >= kSmallQueue; }));
  // The receive thread is blocked in the wait for room and not in a read, so closing the socket
  // alone would not end it; Close has to stop that wait as well.
  net.Close();
  EXPECT_EQ(net.GetRecvMsgLength(), 0);
  EXPECT_THAT(LinesStartingWith("error: "), IsEmpty()) << "the thread ended within its wait";
  // Until the server has dropped the old session, it would count as the new client.
  ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
  ConnectToServer();
  server.PushPacket(40, 1, Bytes{7});
  EXPECT_EQ(NextPacket(), ServerBody(40, 1, {7}));
}

// ---- closing ----

TEST_F(NetworkTest, CloseEmptiesTheQueueAndASecondCloseOnlyLogs) {
  ConnectToServer();
  Bytes pushed = GameServer::Frame(40, 1, Bytes{1});
  pushed.insert(pushed.end(), {0x05, 0x00, 1});  // and half a packet left in the framing
  server.PushBytes(pushed);
  ASSERT_TRUE(WaitUntil([&] { return net.GetRecvMsgLength() == 1; }));
  // The three extra bytes announce a body of 5 and bring 1. Nothing signals that they have been
  // framed, hence the sleep.
  std::this_thread::sleep_for(20ms);
  net.Close();
  EXPECT_EQ(net.GetNetWorkResult(), NetResult::idle_connect);
  EXPECT_EQ(net.GetRecvMsgLength(), 0);
  EXPECT_EQ(net.cur_recv_len(), -2);
  EXPECT_EQ(net.cur_packet_len(), 0);
  EXPECT_FALSE(net.IsConnected());
  ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));

  const std::size_t linesBefore = Lines().size();
  net.network_state_ = NetResult::Unknown;
  net.Close();
  EXPECT_EQ(net.GetNetWorkResult(), NetResult::Unknown);
  const auto lines = Lines();
  EXPECT_THAT(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore),
                                       lines.end()),
              ElementsAre("log: 开始关闭网络连接"));

  // The next connection starts on a packet boundary.
  ConnectToServer();
  // Had the old state survived, at 1 of 5, the first four bytes of this packet would have been
  // taken as the end of the old body.
  server.PushPacket(40, 3, Bytes{7, 7, 7, 7, 7, 7});
  EXPECT_EQ(NextPacket(), ServerBody(40, 3, {7, 7, 7, 7, 7, 7}));
}

// Plain connects that fill a listener's accept queue, so that the next connect to it stays
// pending: the kernel drops its handshake.
class FullAcceptQueue {
 public:
  explicit FullAcceptQueue(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 8; ++i) {
      // Non-blocking, because the connects past the size of the accept queue stay pending and
      // would otherwise hold up the constructor. Their results are ignored; the sockets need only
      // stay open.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fds_.push_back(fd);
    }
  }
  FullAcceptQueue(const FullAcceptQueue&) = delete;
  FullAcceptQueue& operator=(const FullAcceptQueue&) = delete;
  ~FullAcceptQueue() {
    for (const int fd : fds_) {
      ::close(fd);
    }
  }

 private:
  std::vector<int> fds_;
};

TEST_F(NetworkTest, CloseEndsAReceiveThreadStillWaitingForTheConnect) {
  std::vector<NetResult> raised;
  net.eConnectResult_.Add([&](NetResult result) { raised.push_back(result); });
  testing::RawPeer peer;
  const FullAcceptQueue full(peer.port());
  ConnectTo(peer.port());
  // On loopback a connect that can complete does so well within this time, so Unknown afterwards
  // means that it is stuck.
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(net.GetNetWorkResult(), NetResult::Unknown) << "the connect is still pending";
  net.Close();
  EXPECT_EQ(net.GetNetWorkResult(), NetResult::idle_connect);
  net.RaisePendingEvents();
  // A connect given up by Close is neither a success nor a failure, so no event may arrive for it.
  EXPECT_THAT(raised, IsEmpty());
  EXPECT_THAT(LinesStartingWith("error: "), IsEmpty());
  ConnectToServer();
  server.PushPacket(40, 1, Bytes{3});
  EXPECT_EQ(NextPacket(), ServerBody(40, 1, {3}));
}

TEST_F(NetworkTest, OnConnectCloseWithoutASocketDoesNothing) {
  net.OnConnectClose();
  EXPECT_THAT(Lines(), IsEmpty());
  EXPECT_EQ(net.GetNetWorkResult(), NetResult::Unknown);
}

TEST_F(NetworkTest, OnConnectCloseClosesThenCallsTheScript) {
  ConnectToServer();
  net.OnConnectClose();
  EXPECT_EQ(net.GetNetWorkResult(), NetResult::idle_connect);
  // No script state in this runtime: the call is attempted and reported.
  EXPECT_THAT(Lines(), Contains("warning: lua function Main_OnConnectClose not called: the "
                                "script state does not exist"));
}

TEST_F(NetworkTest, DestroyingAConnectedClientClosesIt) {
  {
    Network other(*runtime);
    other.SetIP("127.0.0.1");
    other.SetPort(server.port());
    other.Connect();
    ASSERT_TRUE(WaitUntil([&] { return other.IsConnected(); }));
    // Without this, a count of 0 below could mean that the server had not accepted the client yet.
    ASSERT_TRUE(server.WaitForClients(1, kWait));
  }
  EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
}

// ---- the reconnect checker ----

TEST_F(NetworkTest, CheckOnAHealthyConnectionEndsAtOnce) {
  ConnectToServer();
  net.StartCheckReconnect();
  Frame(0.1);
  EXPECT_EQ(net.m_nReconnectStatus, Network::ReconnectStatus::None);
  EXPECT_EQ(net.ReconnectAttempts(), 0);
  EXPECT_TRUE(net.IsConnected());
  EXPECT_THAT(hub, IsEmpty());
}

TEST_F(NetworkTest, CheckWithoutASocketReconnectsAtOnce) {
  net.SetIP("127.0.0.1");
  net.SetPort(server.port());
  net.StartCheckReconnect();
  // With no socket to close there is no ten-second pause in StartConnect: the first frame goes
  // straight to Reconnect and the second connects.
  Frame(0.1);
  EXPECT_EQ(net.m_nReconnectStatus, Network::ReconnectStatus::Reconnect);
  Frame(0.1);
  EXPECT_EQ(net.m_nReconnectStatus, Network::ReconnectStatus::WaitConnect);
  EXPECT_EQ(net.ReconnectAttempts(), 1);
  EXPECT_THAT(hub, ElementsAre("warning: 重新连接服务器"));
}

TEST_F(NetworkTest, CheckOnADeadConnectionReconnectsAfterTenSeconds) {
  ConnectToServer();
  server.DropClients();
  ASSERT_TRUE(WaitUntil([&] { return net.GetNetWorkResult() == NetResult::error_connect; }));
  net.StartCheckReconnect();
  Frame(1.0);
  EXPECT_EQ(net.m_nReconnectStatus, Network::ReconnectStatus::StartConnect);
  EXPECT_EQ(net.GetNetWorkResult(), NetResult::idle_connect);
  // The frame that found the loss started the wait. Ten frames bring it to exactly 10 s, which is
  // not enough, as the limit must be exceeded; the eleventh ends it, and one more frame does the
  // reconnect.
  for (int second = 1; second <= 10; ++second) {
    Frame(1.0);
    ASSERT_EQ(net.m_nReconnectStatus, Network::ReconnectStatus::StartConnect) << second;
  }
  Frame(1.0);
  EXPECT_EQ(net.m_nReconnectStatus, Network::ReconnectStatus::Reconnect);
  Frame(1.0);
  EXPECT_EQ(net.m_nReconnectStatus, Network::ReconnectStatus::WaitConnect);
  EXPECT_EQ(net.ReconnectAttempts(), 1);
  // The success event moves the checker on; then the next Check finds the socket connected.
  ASSERT_TRUE(WaitUntil([&] {
    // Advances no simulated time, so that waiting for a real connect cannot run into the checker's
    // own timeout.
    Frame(0);
    return net.m_nReconnectStatus != Network::ReconnectStatus::WaitConnect;
  }));
  EXPECT_EQ(net.m_nReconnectStatus, Network::ReconnectStatus::Check);
  Frame(0);
  EXPECT_EQ(net.m_nReconnectStatus, Network::ReconnectStatus::None);
  EXPECT_TRUE(net.IsConnected());
  EXPECT_THAT(hub, ElementsAre("warning: 重新连接服务器",
                               "log: 连接成功，发送重连数据完成，进入CKECK状态"));
}

TEST_F(NetworkTest, FailedReconnectsRepeatEveryTwentySeconds) {
  ConnectTo(ClosedPort());
  ASSERT_TRUE(WaitUntil([&] { return net.GetNetWorkResult() == NetResult::error_connect; }));
  net.StartCheckReconnect();
  double seconds = 0;
  double firstAttempt = -1;
  while (net.ReconnectAttempts() < 2 && seconds < 100) {
    // A wait of 10 s has to be exceeded, so with half-second frames it ends at 10.5 s; the 22 s
    // expected below are 44 frames.
    Frame(0.5);
    seconds += 0.5;
    if (firstAttempt < 0 && net.ReconnectAttempts() == 1) {
      firstAttempt = seconds;
    }
  }
  ASSERT_EQ(net.ReconnectAttempts(), 2);
  // 10.5 s waiting for the connect, a frame for the check, 10.5 s before reconnecting and the
  // reconnect's own frame.
  EXPECT_DOUBLE_EQ(seconds - firstAttempt, 22.0);
  EXPECT_THAT(hub, Each("warning: 重新连接服务器"));
}

// ---- the command ----

TEST(GameServerCommand, ReportsAPortInUse) {
  GameServer::Options options;
  GameServer busy(options);
  // busy still holds its port here, so the command's server cannot bind it, and the return value 1
  // reports the failure.
  EXPECT_EQ(app::RunGameServer({busy.port(), 1}), 1);
}

}  // namespace
}  // namespace qorvale
