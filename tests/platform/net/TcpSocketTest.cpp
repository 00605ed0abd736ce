/*
 * Tests TcpSocket over loopback against a RawPeer, a plain peer that the test controls. The
 * connect tests start listeners on one port for either family, pass the addresses in a chosen
 * order, and check which listener got the connection. The remaining tests start from a connected
 * pair and look at how a read ends: with data, end of stream, reset, interrupt or a close.
 * Blocking reads run on a second thread so that the test can act on the socket meanwhile.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/net/TcpSocket.h"
#include "support/RawPeer.h"

namespace qorvale::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing::RawPeer;

const ResolvedAddress kIPv4{"127.0.0.1", AddressFamily::IPv4};
const ResolvedAddress kIPv6{"::1", AddressFamily::IPv6};

// Turns the asynchronous connect into a blocking call: the callback fulfils the promise and this
// thread waits for it. The callback may run only once, as setting a promise twice throws.
std::error_code ConnectTo(TcpSocket& socket, const std::vector<ResolvedAddress>& addresses,
                          std::uint16_t port) {
  std::promise<std::error_code> done;
  std::future<std::error_code> outcome = done.get_future();
  socket.AsyncConnect(addresses, port,
                      [&done](const std::error_code& error) { done.set_value(error); });
  // The limit keeps a lost callback from hanging the run. FAIL() cannot be used in a function that
  // returns a value, so the failure is added and an error code returned.
  if (outcome.wait_for(5s) != std::future_status::ready) {
    ADD_FAILURE() << "the connect did not complete";
    return std::make_error_code(std::errc::timed_out);
  }
  return outcome.get();
}

// A port where nothing listens on either family: one a listener just gave up.
std::uint16_t UnusedPort() {
  // The temporary peer lives until the end of this statement, so the port is read before the
  // listener goes away.
  return RawPeer(AF_INET).port();
}

struct ConnectCase {
  const char* name;
  // GoogleTest finds this by argument lookup and prints the name in place of the raw bytes of the
  // struct.
  friend void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }
  bool ipv4Listens;
  bool ipv6Listens;
  std::vector<ResolvedAddress> addresses;
  std::optional<AddressFamily> reached;  // none: the connect fails
};

class ConnectCases : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectCases, TheFirstAddressThatAcceptsWinsWhateverItsFamily) {
  const ConnectCase& c = GetParam();
  // AsyncConnect takes one port for all addresses, so both listeners have to share it.
  const std::uint16_t port = UnusedPort();
  std::optional<RawPeer> ipv4;
  std::optional<RawPeer> ipv6;
  if (c.ipv4Listens) {
    ipv4.emplace(AF_INET, port);
  }
  if (c.ipv6Listens) {
    ipv6.emplace(AF_INET6, port);
  }
  // Opened as IPv4 whatever comes first: each attempt reopens it.
  TcpSocket socket(AddressFamily::IPv4);
  const std::error_code error = ConnectTo(socket, c.addresses, port);
  if (!c.reached) {
    EXPECT_EQ(error.value(), ECONNREFUSED) << error.message();
    EXPECT_FALSE(socket.Connected());
    return;
  }
  ASSERT_FALSE(error) << error.message();
  EXPECT_TRUE(socket.Connected());
  // A case must let the family in `reached` listen, or this dereferences an empty optional.
  // `other` is null when the second family has no listener.
  RawPeer* reached = *c.reached == AddressFamily::IPv4 ? &*ipv4 : &*ipv6;
  RawPeer* other =
      *c.reached == AddressFamily::IPv4 ? (ipv6 ? &*ipv6 : nullptr) : (ipv4 ? &*ipv4 : nullptr);
  EXPECT_TRUE(reached->Accept());
  if (other != nullptr) {
    // Shows that the socket did not also connect to the second listener. A passing case waits out
    // the full 50 ms.
    EXPECT_FALSE(other->Accept(50ms));
  }
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Listeners, ConnectCases,
    ::testing::Values(
        ConnectCase{"IPv6RefusesThenIPv4Accepts", true, false, {kIPv6, kIPv4}, AddressFamily::IPv4},
        ConnectCase{"IPv4RefusesThenIPv6Accepts", false, true, {kIPv4, kIPv6}, AddressFamily::IPv6},
        ConnectCase{"BothListenIPv6First", true, true, {kIPv6, kIPv4}, AddressFamily::IPv6},
        ConnectCase{"BothListenIPv4First", true, true, {kIPv4, kIPv6}, AddressFamily::IPv4},
        ConnectCase{"NoneListens", false, false, {kIPv6, kIPv4}, std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

// The refusal is thrown from the call itself and not passed to the callback, which is why the
// callbacks here do nothing. An empty address list is refused in the same way.
TEST(TcpSocketTest, AddressesThatAreNotLiteralsAreRefused) {
  TcpSocket named(AddressFamily::IPv4);
  EXPECT_THROW(named.AsyncConnect({{"game.example", AddressFamily::IPv4}}, 1, [](auto&) {}),
               std::system_error);
  TcpSocket none(AddressFamily::IPv4);
  EXPECT_THROW(none.AsyncConnect({}, 1, [](auto&) {}), std::system_error);
}

// A socket connected to a peer that the test drives.
class ConnectedSocketTest : public ::testing::Test {
 protected:
  // The connect can finish before Accept because the system queues the connection for the
  // listener. ASSERT here in SetUp keeps the test body from running without a connection.
  void SetUp() override {
    ASSERT_FALSE(ConnectTo(socket, {kIPv4}, peer.port()));
    ASSERT_TRUE(peer.Accept());
  }
  Bytes ReadSome() {
    Bytes buffer(64);
    // Cuts the buffer to the bytes received, so a read of zero gives an empty vector.
    buffer.resize(socket.Read(buffer));
    return buffer;
  }
  // A read on a thread of its own, so that the test can act while it blocks.
  std::future<Bytes> ReadInBackground() {
    // launch::async forces a real thread; a deferred task would not start until get(). The
    // future's destructor waits for the read, so each test has to end it.
    return std::async(std::launch::async, [this] { return ReadSome(); });
  }
  void Send(const std::string& text) { peer.Send(Bytes(text.begin(), text.end())); }

  RawPeer peer;
  TcpSocket socket{AddressFamily::IPv4};
};

TEST_F(ConnectedSocketTest, TheEndOfTheStreamReadsAsZeroAndLeavesTheFlagToTheReader) {
  Send("abc");
  peer.Close();
  EXPECT_EQ(ReadSome(), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(ReadSome(), Bytes{});
  // Reading the end of the stream does not change the flag; only MarkDisconnected does so here.
  EXPECT_TRUE(socket.Connected());
  socket.MarkDisconnected();
  EXPECT_FALSE(socket.Connected());
}

TEST_F(ConnectedSocketTest, AResetComesAfterTheBytesThatArrivedBeforeIt) {
  Send("abc");
  // A reset can discard bytes still on their way, so they must have arrived before it is sent.
  ASSERT_TRUE(peer.WaitUntilDelivered());
  peer.Reset();
  EXPECT_EQ(ReadSome(), (Bytes{'a', 'b', 'c'}));
  try {
    ReadSome();
    FAIL() << "read past a reset";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::connection_reset) << error.what();
  }
}

TEST_F(ConnectedSocketTest, AnInterruptEndsABlockedReadAndKeepsTheConnection) {
  std::future<Bytes> read = ReadInBackground();
  // A timeout means the read has not returned, so the call below is what ends it.
  EXPECT_EQ(read.wait_for(20ms), std::future_status::timeout);
  socket.InterruptRead();
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
  try {
    read.get();
    FAIL() << "the interrupted read returned";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::operation_canceled);
  }
  Send("x");
  EXPECT_EQ(ReadSome(), Bytes{'x'});
}

TEST_F(ConnectedSocketTest, AnInterruptBeforeAReadEndsThatReadOnly) {
  socket.InterruptRead();
  // Interrupts do not add up: two before a read end one read, and the next gets its data.
  socket.InterruptRead();
  EXPECT_THROW(ReadSome(), std::system_error);
  Send("y");
  EXPECT_EQ(ReadSome(), Bytes{'y'});
}

TEST_F(ConnectedSocketTest, CloseOnAnotherThreadEndsABlockedRead) {
  std::future<Bytes> read = ReadInBackground();
  EXPECT_EQ(read.wait_for(20ms), std::future_status::timeout);
  socket.Close();
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
  // Close ends the read with zero bytes, like the end of the stream, where an interrupt throws
  // operation_canceled.
  EXPECT_EQ(read.get(), Bytes{});
  EXPECT_FALSE(socket.Connected());
  EXPECT_FALSE(socket.CanWrite());
}

}  // namespace
}  // namespace qorvale::platform
