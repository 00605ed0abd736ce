// Framing speed of Network::SplitPackage over a 64 MiB stream of mixed packet sizes, fed in
// socket-sized reads, against copying the same reads with memcpy (the one copy every packet
// must get anyway), and the allocations the framing makes per packet (well under one: packets
// land in chunks that the drain hands back for reuse).

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "net/Network.h"
#include "platform/runtime/Runtime.h"
#include "support/CountingNew.h"
#include "support/RatioReporter.h"

namespace {

constexpr std::size_t kStreamSize = 64u << 20;
constexpr std::size_t kReadSize = qorvale::Network::MAX_RECV_LEN;

struct Stream {
  std::vector<std::uint8_t> bytes;
  // Whole packets in bytes, which is what one pass over the stream yields.
  std::size_t packets = 0;
};

// Mostly small packets, some medium, a few near the largest body.
const Stream& MixedStream() {
  // Built on first use and then shared, so both benchmarks read identical bytes and neither times
  // the generation.
  static const Stream stream = [] {
    Stream s;
    // The last packet can start one byte short of kStreamSize and add 2 + kReadSize bytes; this
    // reserve covers that without a reallocation.
    s.bytes.reserve(kStreamSize + kReadSize + 2);
    std::uint32_t seed = 2024;
    auto next = [&seed] {
      // The fixed seed repeats the same stream on every run, and unsigned overflow wraps by
      // definition. The shift drops the low bits, which have short periods in a generator modulo a
      // power of two.
      seed = seed * 1664525u + 1013904223u;
      return seed >> 8;
    };
    while (s.bytes.size() < kStreamSize) {
      const std::uint32_t kind = next() % 10;
      // Six in ten bodies are 7 to 64 bytes, three in ten 64 to 1023, and one in ten 1024 to
      // kReadSize.
      const std::size_t body = kind < 6   ? 7 + next() % 58
                               : kind < 9 ? 64 + next() % 960
                                          : 1024 + next() % (kReadSize - 1024 + 1);
      // Length prefix, low byte first: a 300-byte body is written as 0x2C, 0x01.
      s.bytes.push_back(static_cast<std::uint8_t>(body & 0xFF));
      s.bytes.push_back(static_cast<std::uint8_t>(body >> 8));
      for (std::size_t i = 0; i < body; ++i) {
        s.bytes.push_back(static_cast<std::uint8_t>(next()));
      }
      ++s.packets;
    }
    return s;
  }();
  return stream;
}

void BM_SplitPackage(benchmark::State& state) {
  const Stream& stream = MixedStream();
  qorvale::platform::Config config;
  qorvale::Runtime runtime(config, std::make_unique<qorvale::platform::ManualClock>());
  qorvale::Network net(runtime);
  std::uint64_t framingAllocations = 0;
  std::uint64_t packets = 0;
  for (auto _ : state) {
    const std::uint64_t before = qorvale::bench::allocations.load(std::memory_order_relaxed);
    // Reads ignore packet boundaries, so packets straddle them. The stream itself ends on a
    // boundary, so no partial packet carries over into the next iteration.
    for (std::size_t at = 0; at < stream.bytes.size(); at += kReadSize) {
      const std::size_t read = std::min(kReadSize, stream.bytes.size() - at);
      net.SplitPackage(stream.bytes.data() + at, read);
    }
    framingAllocations += qorvale::bench::allocations.load(std::memory_order_relaxed) - before;
    // Draining is kept out of both the time and the allocation count, but it must happen in every
    // iteration: it empties the queue and returns chunks for the next pass to reuse.
    state.PauseTiming();
    while (net.PopPacket()) {
      ++packets;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.bytes.size()));
  state.counters["packets"] = static_cast<double>(stream.packets);
  // Both totals run over all iterations, whereas the packets counter above is for one pass.
  state.counters["allocs_per_packet"] =
      static_cast<double>(framingAllocations) / static_cast<double>(packets);
}

void BM_MemcpyReads(benchmark::State& state) {
  const Stream& stream = MixedStream();
  // One read-sized buffer is overwritten by every copy, so the baseline pays for no allocation or
  // queue growth.
  std::vector<std::uint8_t> target(kReadSize);
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.bytes.size(); at += kReadSize) {
      const std::size_t read = std::min(kReadSize, stream.bytes.size() - at);
      std::memcpy(target.data(), stream.bytes.data() + at, read);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.bytes.size()));
}

BENCHMARK(BM_SplitPackage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyReads)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qorvale::bench::RunWithRatios(
      argc, argv, {{"BM_SplitPackage", "BM_MemcpyReads", "framing / memcpy of the reads", 8.0}});
}
