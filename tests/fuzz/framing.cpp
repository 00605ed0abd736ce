// The game server's byte stream, framed by the client as the receive thread frames it. The
// first byte k gives the number of chunking bytes that follow it (k mod 16); the rest is the
// stream. It is handed to the client in reads whose sizes cycle through the chunking bytes
// (0 stands for a read of one byte after which the main thread drains the queue), and the
// packets that come out must be exactly those that a plain framer over the whole stream cuts
// out: a 2-byte little-endian length, then that many bytes; a length beyond the assembly
// buffer breaks the connection. The state left at the end must describe the bytes left over.

#include "core/ShellSettings.h"
#include "fuzz/FuzzSupport.h"
#include "net/Network.h"
#include "platform/runtime/Runtime.h"

namespace {

using qorvale::Network;
using qorvale::fuzz::Bytes;
using qorvale::fuzz::Check;

struct Framed {
  std::vector<Bytes> packets;
  bool broken = false;
  std::span<const std::uint8_t> rest;  // after the last whole packet
};

Framed Reference(std::span<const std::uint8_t> stream) {
  Framed framed;
  std::size_t at = 0;
  while (stream.size() - at >= 2) {
    const std::size_t length = stream[at] | (stream[at + 1] << 8);
    if (length > static_cast<std::size_t>(Network::MAX_RECV_LEN)) {
      framed.broken = true;
      break;
    }
    if (stream.size() - at - 2 < length) {
      break;
    }
    framed.packets.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                stream.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    at += 2 + length;
  }
  framed.rest = stream.subspan(at);
  return framed;
}

// The client logs through the runtime; one serves every input.
std::unique_ptr<qorvale::Runtime> MakeRuntime() {
  qorvale::platform::Config config;
  config.persistentDataPath = qorvale::fuzz::Scratch::Folder() / "persistent";
  auto runtime = std::make_unique<qorvale::Runtime>(
      config, std::make_unique<qorvale::platform::ManualClock>());
  qorvale::core::ShellSettings settings;
  settings.hotUpdate = false;
  qorvale::core::InstallSettings(*runtime, std::move(settings));
  return runtime;
}

qorvale::Runtime& TheRuntime() {
  static const std::unique_ptr<qorvale::Runtime> runtime = MakeRuntime();
  return *runtime;
}

void Drain(Network& client, std::vector<Bytes>& into) {
  const std::int32_t waiting = client.GetRecvMsgLength();
  std::int32_t popped = 0;
  while (auto packet = client.PopPacket()) {
    into.push_back(std::move(*packet));
    ++popped;
  }
  Check(popped == waiting, "the queue's count differs from the packets it gives");
}

// The framing state that the bytes after the last whole packet leave, when the stream is not
// broken: waiting for a prefix (-2), holding its low byte (-1), or n bytes into a body.
void CheckState(const Network& client, std::span<const std::uint8_t> rest) {
  if (rest.empty()) {
    Check(client.cur_recv_len() == -2, "the framing waits inside a packet at a packet boundary");
  } else if (rest.size() == 1) {
    Check(client.cur_recv_len() == -1 && client.cur_packet_len() == rest[0],
          "the framing lost the low byte of a split prefix");
  } else {
    Check(client.cur_recv_len() == static_cast<std::int32_t>(rest.size() - 2) &&
              client.cur_packet_len() == (rest[0] | (rest[1] << 8)),
          "the framing state does not match the bytes of the unfinished packet");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qorvale::fuzz::Input input(data, size);
  const auto chunking = input.Take(input.Byte() % 16);
  const auto stream = input.Rest();
  const Framed expected = Reference(stream);

  Network client(TheRuntime());
  std::vector<Bytes> received;
  bool broken = false;
  std::size_t at = 0;
  for (std::size_t read = 0; at < stream.size() && !broken; ++read) {
    const std::uint8_t chunk = chunking.empty() ? 0xFF : chunking[read % chunking.size()];
    const std::size_t length =
        std::min<std::size_t>(std::max<std::size_t>(chunk, 1), stream.size() - at);
    broken = !client.SplitPackage(stream.data() + at, length);
    at += length;
    if (chunk == 0) {
      Drain(client, received);
    }
  }
  Drain(client, received);

  Check(broken == expected.broken, "the client and the plain framer disagree on a broken stream");
  if (broken) {
    Check(client.GetNetWorkResult() == qorvale::NetResult::error_connect,
          "a broken stream does not mark the connection broken");
    Check(received == expected.packets, "the packets before a broken prefix differ");
    return 0;
  }
  // A zero-length packet whose prefix ended the last read waits for the next read's first
  // byte before it is pushed.
  const bool emptyPending = received.size() + 1 == expected.packets.size() &&
                            expected.packets.back().empty() && client.cur_recv_len() == 0 &&
                            client.cur_packet_len() == 0;
  if (emptyPending) {
    received.emplace_back();
  } else {
    CheckState(client, expected.rest);
  }
  Check(received == expected.packets, "the client framed other packets than the plain framer");
  return 0;
}
