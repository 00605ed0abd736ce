/*
 * Tests how a Network turns received bytes into packets, how its queue stores them and hands them
 * over, and the scramble and gzip helpers. On the wire a packet is a two-byte little-endian length
 * and then that many body bytes; the queue holds bodies without the length. The framing tests call
 * SplitPackage on the test thread, which works because there is no connection and so no receive
 * thread, then pop packets and look at the framing state. The queue has a producer's side and a
 * drain's side, so several tests put packets on both before they check order, clearing or peeking.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/GameServer.h"
#include "net/Network.h"
#include "support/ShellFixture.h"

namespace qorvale {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr std::uint8_t kMask = 0x5A;

core::BuildConfiguration MaskedConfig() {
  core::BuildConfiguration build;
  build.settings.packetMask = kMask;
  return build;
}

// A prefixed packet of `body` as the server sends it.
Bytes Framed(const Bytes& body) {
  // Low byte first: a body of 300 bytes gets the prefix 0x2C 0x01. A body must stay under 65536
  // bytes, or the casts drop its upper length bits.
  Bytes out{static_cast<std::uint8_t>(body.size() & 0xFF),
            static_cast<std::uint8_t>(body.size() >> 8)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes Filled(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) {
    // Values wrap at 256. As 7 is odd, the pattern takes 256 bytes to repeat, so a body that
    // arrives slightly shifted does not compare equal.
    out[i] = static_cast<std::uint8_t>(seed + i * 7);
  }
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

class FramingTest : public testing::ShellFixture {
 protected:
  FramingTest() : ShellFixture(MaskedConfig()) {}

  void Feed(const Bytes& chunk) { ASSERT_TRUE(net.SplitPackage(chunk.data(), chunk.size())); }

  std::vector<Bytes> Drain() {
    std::vector<Bytes> packets;
    while (auto packet = net.PopPacket()) {
      packets.push_back(std::move(*packet));
    }
    return packets;
  }

  std::vector<std::string> Errors() {
    engine().console().DeliverPending();
    std::vector<std::string> errors;
    for (const auto& line : console) {
      if (line.rfind("error: ", 0) == 0) {
        errors.push_back(line);
      }
    }
    return errors;
  }

  Network net{*runtime};
};

struct FramingCase {
  const char* name;
  friend void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }
  std::vector<Bytes> reads;
  std::vector<Bytes> packets;
  // -2 means no prefix byte has been read, -1 that only the low byte has, and 0 or more counts the
  // body bytes received so far.
  std::int32_t recvLen;  // framing state after the last read
  // Holds the low byte alone while recvLen is -1, then the full length: after 0x2C it is 0x2C, and
  // after 0x01 it is 0x12C, which is 300.
  std::int32_t packetLen;
};

const Bytes kAbc = {'a', 'b', 'c'};
const Bytes kBody300 = Filled(300, 1);

class FramingCases : public FramingTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingCases, PushesWholePacketsAndKeepsTheState) {
  const FramingCase& c = GetParam();
  for (const Bytes& read : c.reads) {
    Feed(read);
  }
  EXPECT_EQ(Drain(), c.packets);
  EXPECT_EQ(net.cur_recv_len(), c.recvLen);
  EXPECT_EQ(net.cur_packet_len(), c.packetLen);
}

// A packet is complete when its last body byte is read. An empty body has no such byte, so a 00 00
// that ends a read stays at state 0, 0 and is pushed only when the next byte arrives; that byte,
// 0x05 in EmptyPacketPushedByNextByte, then counts as a new low prefix byte. Inside a read the
// packet is pushed at once because more bytes follow. TwoAndAHalfPackets stops with 2 of 4 body
// bytes held.
INSTANTIATE_TEST_SUITE_P(
    Reads, FramingCases,
    ::testing::Values(
        FramingCase{"LowByteAloneWaitsForHighByte", {{0x2C}}, {}, -1, 0x2C},
        FramingCase{"HighByteCompletesThePrefix", {{0x2C}, {0x01}}, {}, 0, 0x12C},
        FramingCase{"SplitPrefixThenBody", {{0x2C}, {0x01}, kBody300}, {kBody300}, -2, 0},
        FramingCase{
            "SplitPrefixWithBodyInSameRead", {{0x03}, {0x00, 'a', 'b', 'c'}}, {kAbc}, -2, 0},
        FramingCase{"ReadEndsAfterPrefix", {{0x03, 0x00}}, {}, 0, 3},
        FramingCase{"BodyFollowsPrefixRead", {{0x03, 0x00}, kAbc}, {kAbc}, -2, 0},
        FramingCase{"TwoAndAHalfPackets",
                    {Concat({Framed(kAbc), Framed({'d'}), {0x04, 0x00, 'w', 'x'}})},
                    {kAbc, {'d'}},
                    2,
                    4},
        FramingCase{"HalfPacketCompletedByNextRead",
                    {Concat({Framed(kAbc), Framed({'d'}), {0x04, 0x00, 'w', 'x'}}), {'y', 'z'}},
                    {kAbc, {'d'}, {'w', 'x', 'y', 'z'}},
                    -2,
                    0},
        FramingCase{"BodyOverThreeReads",
                    {Concat({{0x2C, 0x01}, Bytes(kBody300.begin(), kBody300.begin() + 100)}),
                     Bytes(kBody300.begin() + 100, kBody300.begin() + 200),
                     Bytes(kBody300.begin() + 200, kBody300.end())},
                    {kBody300},
                    -2,
                    0},
        FramingCase{"PartialBodyIsNotPushed",
                    {Concat({{0x2C, 0x01}, Bytes(kBody300.begin(), kBody300.begin() + 100)}),
                     Bytes(kBody300.begin() + 100, kBody300.begin() + 200)},
                    {},
                    200,
                    300},
        FramingCase{"EmptyPacketEndingAReadWaits", {{0x00, 0x00}}, {}, 0, 0},
        FramingCase{"EmptyPacketPushedByNextByte", {{0x00, 0x00}, {0x05}}, {{}}, -1, 5},
        FramingCase{
            "EmptyPacketInsideARead", {Concat({Framed({}), Framed(kAbc)})}, {{}, kAbc}, -2, 0},
        FramingCase{"LargestBody", {Framed(Filled(8192, 3))}, {Filled(8192, 3)}, -2, 0},
        FramingCase{"EmptyRead", {{}}, {}, -2, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FramingTest, StreamCutAtEveryPositionGivesTheSamePackets) {
  // The list must not end with an empty body: such a packet would wait for a byte after the end of
  // the stream and be missing from the drain. Lengths 255 and 256 sit on either side of the first
  // use of the high prefix byte.
  const std::vector<Bytes> bodies = {kAbc, {}, Filled(255, 9), Filled(256, 4), {'z'}, kBody300};
  Bytes stream;
  for (const Bytes& body : bodies) {
    const Bytes framed = Framed(body);
    stream.insert(stream.end(), framed.begin(), framed.end());
  }
  // The upper bound is inclusive, so the first and last rounds also give an empty read before or
  // after the whole stream. The bodies total 815 bytes and the six prefixes 12, which makes 827
  // bytes and 828 cuts.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    Feed(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)));
    Feed(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end()));
    ASSERT_EQ(Drain(), bodies) << "cut at " << cut;
    ASSERT_EQ(net.cur_recv_len(), -2) << "cut at " << cut;
  }
  for (const std::uint8_t byte : stream) {
    Feed({byte});
  }
  EXPECT_EQ(Drain(), bodies) << "one byte per read";
}

struct OversizeCase {
  const char* name;
  friend void PrintTo(const OversizeCase& c, std::ostream* os) { *os << c.name; }
  std::vector<Bytes> reads;
  std::vector<Bytes> packetsBefore;
};

class OversizeCases : public FramingTest, public ::testing::WithParamInterface<OversizeCase> {};

TEST_P(OversizeCases, BreaksTheConnectionWithoutWritingPastTheBuffer) {
  const OversizeCase& c = GetParam();
  bool accepted = true;
  for (const Bytes& read : c.reads) {
    // Only the verdict on the last read is kept, because an earlier read may end with just the
    // first prefix byte and is still acceptable then.
    accepted = net.SplitPackage(read.data(), read.size());
  }
  EXPECT_FALSE(accepted);
  EXPECT_EQ(Drain(), c.packetsBefore);
  EXPECT_EQ(net.GetNetWorkResult(), NetResult::error_connect);
  EXPECT_EQ(net.cur_recv_len(), -2);
  EXPECT_THAT(Errors(), ElementsAre(HasSubstr("8193")));
}

// 0x01 0x20 is the length 0x2001, or 8193, one more than the largest body of 8192. The 9000 bytes
// after it are enough to fill the announced body, while PrefixEndsTheRead shows that the prefix
// alone brings the refusal.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, OversizeCases,
    ::testing::Values(OversizeCase{"WholePrefix", {Concat({{0x01, 0x20}, Filled(9000, 1)})}, {}},
                      OversizeCase{"SplitPrefix", {{0x01}, Concat({{0x20}, Filled(9000, 1)})}, {}},
                      OversizeCase{"AfterAGoodPacket",
                                   {Concat({Framed(kAbc), {0x01, 0x20}, Filled(9000, 1)})},
                                   {kAbc}},
                      OversizeCase{"PrefixEndsTheRead", {{0x01, 0x20}}, {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FramingTest, QueueIsFirstInFirstOut) {
  EXPECT_EQ(net.PopPacket(), std::nullopt);
  const std::vector<Bytes> packets = {kAbc, {}, Filled(40, 2)};
  for (int round = 0; round < 40; ++round) {  // enough rounds to wrap and grow the ring
    for (const Bytes& packet : packets) {
      net.PushPacket(packet.data(), packet.size());
    }
    ASSERT_EQ(net.GetRecvMsgLength(), 3);
    ASSERT_EQ(net.PopPacket(), packets[0]);
    ASSERT_EQ(net.GetRecvMsgLength(), 2);
    net.PushPacket(kAbc.data(), kAbc.size());
    ASSERT_EQ(Drain(), (std::vector<Bytes>{packets[1], packets[2], kAbc}));
  }
  for (int i = 0; i < 20; ++i) {
    net.PushPacket(kAbc.data(), kAbc.size());
  }
  net.PushPacket(kBody300.data(), 2);
  EXPECT_EQ(net.GetRecvMsgLength(), 21);
  EXPECT_EQ(Drain().back(), Bytes(kBody300.begin(), kBody300.begin() + 2));
}

// Bodies of every size class the queue stores differently: empty, small enough to be merged
// into the newest chunk, and whole reads; each carries its index so order is checkable.
std::vector<Bytes> NumberedBodies(std::size_t count) {
  std::vector<Bytes> bodies;
  for (std::size_t i = 0; i < count; ++i) {
    // Index 97 gives an empty body, 13 gives 3013 bytes and 14 gives 16. The largest possible size
    // is 3000 + 4999 = 7999, which keeps the bodies under the 8192 limit. A count whose last index
    // is a multiple of 97 would end the stream with an empty packet, which the framing holds back.
    const std::size_t size = i % 97 == 0 ? 0 : i % 13 == 0 ? 3000 + i % 5000 : 2 + i % 40;
    Bytes body = Filled(size, static_cast<std::uint8_t>(i));
    if (size >= 2) {
      body[0] = static_cast<std::uint8_t>(i & 0xFF);
      body[1] = static_cast<std::uint8_t>(i >> 8);
    }
    bodies.push_back(std::move(body));
  }
  return bodies;
}

Bytes StreamOf(const std::vector<Bytes>& bodies) {
  Bytes stream;
  for (const Bytes& body : bodies) {
    const Bytes framed = Framed(body);
    stream.insert(stream.end(), framed.begin(), framed.end());
  }
  return stream;
}

TEST_F(FramingTest, UndrainedReadsKeepEveryPacketInOrder) {
  const std::vector<Bytes> bodies = NumberedBodies(3000);
  const Bytes stream = StreamOf(bodies);
  const std::size_t readSizes[] = {1, 9, 150, 2500, 8192, 40};
  std::size_t at = 0;
  for (std::size_t i = 0; at < stream.size(); ++i) {
    const std::size_t read = std::min(readSizes[i % std::size(readSizes)], stream.size() - at);
    Feed(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
               stream.begin() + static_cast<std::ptrdiff_t>(at + read)));
    at += read;
  }
  // More packets in one read than a chunk starts with room for.
  Feed(Concat({Bytes(2 * 3000, 0), Framed(kAbc)}));
  net.PushPacket(kBody300.data(), 2);
  // 3000 numbered bodies, 3000 empty packets made from 6000 zero bytes, the framed kAbc and the
  // pushed two bytes.
  ASSERT_EQ(net.GetRecvMsgLength(), 6002);
  std::vector<Bytes> expected = bodies;
  expected.insert(expected.end(), 3000, Bytes{});
  expected.push_back(kAbc);
  expected.push_back(Bytes(kBody300.begin(), kBody300.begin() + 2));
  EXPECT_EQ(Drain(), expected);
  EXPECT_EQ(net.GetRecvMsgLength(), 0);
}

TEST_F(FramingTest, PoppedBytesStayUntilTheNextPop) {
  // One round first, so that later reads land in chunks handed back by the drain.
  Feed(StreamOf(NumberedBodies(500)));
  Drain();
  Feed(Framed(kBody300));
  // Pop returns a view of bytes in the queue's own storage, while PopPacket gives a Bytes of its
  // own. The view must hold until the next Pop, so the queue may not reuse that storage during the
  // hundred reads below.
  const std::optional<std::span<const std::uint8_t>> popped = net.messages_.Pop();
  ASSERT_TRUE(popped);
  for (int i = 0; i < 100; ++i) {
    Feed(Framed(Filled(4000, static_cast<std::uint8_t>(i))));
  }
  EXPECT_EQ(Bytes(popped->begin(), popped->end()), kBody300);
  EXPECT_EQ(net.GetRecvMsgLength(), 100);
}

TEST_F(FramingTest, ClearDropsQueuedAndTakenPacketsAlike) {
  Feed(StreamOf({kAbc, kAbc, kAbc}));
  ASSERT_EQ(net.PopPacket(), kAbc);  // the rest of that read is now on the drain's side
  Feed(StreamOf({kBody300}));
  net.messages_.Clear();
  EXPECT_EQ(net.GetRecvMsgLength(), 0);
  EXPECT_EQ(net.PopPacket(), std::nullopt);
  Feed(StreamOf({{'n', 'e', 'w'}}));
  EXPECT_EQ(Drain(), (std::vector<Bytes>{{'n', 'e', 'w'}}));
}

// The receive thread frames and publishes while the main thread drains: every packet must
// arrive whole and in order, and stay unchanged until the next pop while the receive thread
// reuses the chunks the drain hands back.
TEST_F(FramingTest, ConcurrentFramingAndDrainingLoseNothing) {
  const std::vector<Bytes> bodies = NumberedBodies(20000);
  const Bytes stream = StreamOf(bodies);
  std::thread receiver([&] {
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
      // The product modulo 8192 plus 1 gives reads of 1 to 8192 bytes: 1 for i = 0, 6578 for i =
      // 1. The multiplier is odd, so no size comes twice within 8192 reads, apart from the trimmed
      // last one, and packets are cut at scattered places.
      const std::size_t read =
          std::min<std::size_t>(1 + i * 2654435761u % 8192, stream.size() - at);
      net.SplitPackage(stream.data() + at, read);
      at += read;
    }
  });
  const auto same = [&](std::span<const std::uint8_t> packet, std::size_t index) {
    return std::equal(packet.begin(), packet.end(), bodies[index].begin(), bodies[index].end());
  };
  std::size_t next = 0;
  std::optional<std::size_t> broken;
  std::span<const std::uint8_t> held;
  bool holding = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (next < bodies.size() && !broken && std::chrono::steady_clock::now() < deadline) {
    if (holding) {
      if (next % 64 == 0) {
        std::this_thread::yield();  // time for the receive thread to write somewhere
      }
      // The second comparison of the same packet, made just before the next Pop ends the view's
      // validity. It fails if the receive thread has written into a chunk still in use.
      if (!same(held, next - 1)) {
        broken = next - 1;
        break;
      }
      holding = false;
    }
    const std::optional<std::span<const std::uint8_t>> packet = net.messages_.Pop();
    if (!packet) {
      std::this_thread::yield();
      continue;
    }
    held = *packet;
    holding = true;
    if (!same(held, next)) {
      broken = next;
    }
    ++next;
  }
  // Join before the checks: the thread reads stream through a reference, and destroying a
  // std::thread that is still joinable ends the program. For the same reason no ASSERT may return
  // between its start and here.
  receiver.join();
  EXPECT_EQ(broken, std::nullopt) << "packet " << broken.value_or(0) << " arrived wrong";
  EXPECT_EQ(next, bodies.size());
  EXPECT_EQ(net.PopPacket(), std::nullopt);
}

TEST_F(FramingTest, PeekCopiesWaitingPacketsWithoutTakingThem) {
  // The stream ends with an empty packet, which is not pushed yet: the first byte of the next Feed
  // completes it. That is why it still comes between 'd' and kBody300.
  Feed(StreamOf({kAbc, {'d'}, {}}));
  ASSERT_EQ(net.PopPacket(), kAbc);  // the rest of that read is on the drain's side now
  Feed(StreamOf({kBody300, {'z'}}));
  net.PushPacket(kAbc.data(), 2);
  const std::vector<Bytes> waiting = {{'d'}, {}, kBody300, {'z'}, {'a', 'b'}};
  // The first argument is an index counted from the next packet to be popped, across both sides of
  // the queue, and the second is a limit, so 100 gives just the five that wait.
  EXPECT_EQ(net.messages_.Peek(0, 100), waiting);
  EXPECT_EQ(net.messages_.Peek(1, 2), (std::vector<Bytes>{{}, kBody300}));
  EXPECT_EQ(net.messages_.Peek(4, 1), (std::vector<Bytes>{{'a', 'b'}}));
  EXPECT_TRUE(net.messages_.Peek(5, 1).empty());
  EXPECT_EQ(Drain(), waiting);
}

// ---- the queue's bound ----

constexpr std::size_t kBound = 32 << 10;

class QueueBoundTest : public ::testing::Test {
 protected:
  // Publishes reads of 8 KiB until the queue holds its bound.
  void Fill(PacketQueue::Producer& producer) {
    const Bytes body(8000, 0x11);
    while (queue.HeldBytes() < kBound) {
      producer.Stage(body.data(), body.size());
      producer.Publish();
    }
  }
  // Whether WaitForRoom, on a thread of its own, returns within `within`, and what.
  std::optional<bool> WaitsFor(PacketQueue::Producer& producer, std::chrono::milliseconds within) {
    // The future is kept in a member so that a test can collect the result later. An earlier one
    // must have been collected first: assigning over a future from std::async blocks until its
    // task ends.
    waiter = std::async(std::launch::async, [&] { return producer.WaitForRoom(stop); });
    if (waiter.wait_for(within) != std::future_status::ready) {
      return std::nullopt;
    }
    return waiter.get();
  }

  PacketQueue queue{kBound};
  std::atomic<bool> stop{false};
  // Declared last so that it is destroyed first: the destructor waits for the task, which still
  // uses queue and stop.
  std::future<bool> waiter;
};

TEST_F(QueueBoundTest, TheProducerWaitsAtTheBoundUntilTheDrainTakesThePackets) {
  const auto producer = queue.NewProducer();
  EXPECT_EQ(WaitsFor(*producer, std::chrono::seconds(5)), true) << "an empty queue has room";
  Fill(*producer);
  EXPECT_EQ(WaitsFor(*producer, std::chrono::milliseconds(50)), std::nullopt);
  while (queue.Pop()) {
  }
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  EXPECT_LT(queue.HeldBytes(), kBound);
}

TEST_F(QueueBoundTest, AStopEndsTheWait) {
  const auto producer = queue.NewProducer();
  Fill(*producer);
  EXPECT_EQ(WaitsFor(*producer, std::chrono::milliseconds(20)), std::nullopt);
  // The flag has to be set before the wake: a producer woken first would find the queue still full
  // and no stop, and could go back to waiting.
  stop = true;
  queue.WakeProducers();
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
  EXPECT_EQ(WaitsFor(*producer, std::chrono::seconds(5)), false);
}

TEST_F(QueueBoundTest, ARetiredProducerPublishesNothingAndStopsWaiting) {
  const auto old = queue.NewProducer();
  Fill(*old);
  const std::size_t count = queue.Count();
  EXPECT_EQ(WaitsFor(*old, std::chrono::milliseconds(20)), std::nullopt);
  const auto current = queue.NewProducer();
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
  old->Stage(kAbc.data(), kAbc.size());
  old->Publish();
  EXPECT_EQ(queue.Count(), count);
  queue.Clear();
  current->Stage(kAbc.data(), kAbc.size());
  current->Publish();
  EXPECT_EQ(queue.Count(), 1u);
}

// ---- scrambling ----

TEST_F(FramingTest, ScrambleOfAHeaderOnlyPacketMatchesTheWireFormat) {
  // Two prefix bytes and seven header bytes, with no payload. The prefix is left as it is; the
  // first scrambled byte is 0x01 ^ 0x02 = 0x03, the second 0x02 ^ 0x03 = 0x01.
  Bytes packet = {0x07, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  Network::encodeWP_(packet);
  // Each byte XOR its successor as built, then the last XOR the mask.
  EXPECT_THAT(packet, ElementsAre(0x07, 0x00, 0x03, 0x01, 0x07, 0x01, 0x03, 0x01, 0x07 ^ kMask));
}

TEST_F(FramingTest, ServerRestoresWhatTheClientScrambled) {
  // Lengths 7, 8 and 3998 cover a bare header, a one-byte payload and the largest payload of 3991
  // bytes. Each scrambled byte depends on its successor, so undoing it has to start from the last
  // byte and work back.
  for (const Bytes& built :
       {Concat({{0x07, 0x00}, Filled(7, 200)}), Concat({{0x08, 0x00}, Filled(8, 1)}),
        Concat({{0x9E, 0x0F}, Filled(3998, 77)})}) {
    Bytes packet = built;
    Network::encodeWP_(packet);
    EXPECT_EQ(packet[0], built[0]);
    EXPECT_EQ(packet[1], built[1]);
    EXPECT_NE(packet, built);
    GameServer::Restore(packet, kMask);
    EXPECT_EQ(packet, built) << built.size() << " bytes";
  }
}

TEST(NetworkScramble, RefusesWithoutAConfiguredMask) {
  platform::Config config;
  Runtime runtime(config, std::make_unique<platform::ManualClock>());
  Bytes packet(9, 1);
  try {
    Network::encodeWP_(packet);
    FAIL() << "scrambled without a mask";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("[net] packet_mask"));
  }
  EXPECT_EQ(packet, Bytes(9, 1));
}

// ---- compress ----

Bytes Gunzip(const Bytes& gzip) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);  // gzip wrapper only
  Bytes out;
  std::uint8_t chunk[4096];
  stream.next_in = const_cast<Bytef*>(gzip.data());
  stream.avail_in = static_cast<uInt>(gzip.size());
  int status = Z_OK;
  // A truncated stream ends the loop too: inflate then returns an error code instead of Z_OK, and
  // the check for Z_STREAM_END fails.
  while (status == Z_OK) {
    stream.next_out = chunk;
    stream.avail_out = sizeof(chunk);
    status = inflate(&stream, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof(chunk) - stream.avail_out));
  }
  EXPECT_EQ(status, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u) << "bytes after the gzip stream";
  inflateEnd(&stream);
  return out;
}

TEST(NetworkCompress, PrefixesTheLengthOfAGzipStream) {
  Bytes random(5000);
  std::uint32_t state = 12345;
  for (auto& byte : random) {
    // The fixed seed gives the same bytes in each run. The top byte is taken because the low bits
    // of such a generator repeat after few steps.
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  for (const Bytes& input : {Bytes{}, Bytes{'a'}, Bytes(100000, 'q'), random}) {
    const Bytes out = Network::compress(input);
    // Four length bytes, then at least the 10-byte header and 8-byte trailer of a gzip stream,
    // which holds for empty input as well.
    ASSERT_GE(out.size(), 4u + 18u);
    // Lowest byte first: 100000 is 0x186A0 and comes as A0 86 01 00.
    const std::uint32_t prefix = out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24;
    EXPECT_EQ(prefix, input.size());
    EXPECT_EQ(out[4], 0x1F);
    EXPECT_EQ(out[5], 0x8B);
    EXPECT_EQ(Gunzip(Bytes(out.begin() + 4, out.end())), input) << input.size() << " bytes";
  }
  const Bytes empty = Network::compress({});
  EXPECT_THAT(Bytes(empty.begin(), empty.begin() + 4), ElementsAreArray({0, 0, 0, 0}));
}

}  // namespace
}  // namespace qorvale
