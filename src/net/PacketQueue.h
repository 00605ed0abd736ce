#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace qorvale {

// Whole incoming packets, oldest first, between the receive thread and the main thread.
// Packets are stored back to back in chunks, so a steady stream costs no allocation and no
// cross-thread free per packet: the receive thread stages the packets of one read into its
// own chunk and publishes the chunk under the lock once per read; the drain takes every
// published chunk under the lock once per batch, and in the same step hands the chunks it
// has read back to the receive thread for reuse.
//
// The chunks of packets not yet popped may hold a bounded amount of memory: past the bound
// the receive thread waits (WaitForRoom) before reading more, so TCP flow control holds the
// server back and nothing is dropped. The lock, the chunks and the bound live in a shared
// part that a receive thread keeps alive for as long as it runs.
class PacketQueue {
 public:
  // One connection's side of the queue, used by its receive thread alone. Only the newest
  // producer of a queue publishes: the packets of an older one (a connection already
  // closed) are dropped, and its waits end.
  class Producer;

  explicit PacketQueue(std::size_t maxQueuedBytes);
  ~PacketQueue();

  // A producer for the next connection; the previous one is retired.
  std::unique_ptr<Producer> NewProducer();
  // Wakes producers waiting for room, so that they see a stop flag just set.
  void WakeProducers();

  // Any thread: one packet, visible at once. The copy is made before taking the lock.
  void Push(std::span<const std::uint8_t> packet);
  // Main thread. The bytes stay valid until the next Pop or Clear.
  std::optional<std::span<const std::uint8_t>> Pop();
  // Main thread: drops every published packet.
  void Clear();
  // Main thread: copies of up to `count` waiting packets from the `first` oldest on, left in
  // the queue.
  std::vector<std::vector<std::uint8_t>> Peek(std::size_t first, std::size_t count);
  // Snapshots, read without the lock: the packets waiting, and the memory their chunks hold.
  std::size_t Count() const;
  std::size_t HeldBytes() const;

 private:
  struct Shared;
  // Packets back to back; packet i ends at ends[i].
  struct Chunk {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> ends;
    void Append(const std::uint8_t* data, std::size_t len);
    void Reset() {
      bytes.clear();
      ends.clear();
    }
    std::size_t Footprint() const;
  };

  std::optional<std::span<const std::uint8_t>> TakeBatch();

  std::shared_ptr<Shared> shared_;
  // Consumer only, except taken_count_ (packets taken but not yet popped), which Count reads.
  std::vector<Chunk> taken_;
  std::size_t chunk_ = 0;   // chunk of taken_ being read
  std::size_t packet_ = 0;  // next packet in it
  std::uint32_t readAt_ = 0;
  std::size_t remaining_ = 0;
  std::atomic<std::size_t> taken_count_{0};
};

class PacketQueue::Producer {
 public:
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;
  ~Producer();

  // Copies a packet into the chunk not yet visible.
  void Stage(const std::uint8_t* bytes, std::size_t len);
  // Makes every staged packet visible.
  void Publish();
  // Blocks while the queue holds its bound or more; false, at once, when `stop` is set or
  // the producer has been retired.
  bool WaitForRoom(const std::atomic<bool>& stop);

 private:
  friend class PacketQueue;
  Producer(std::shared_ptr<Shared> shared, std::uint64_t id);

  std::shared_ptr<Shared> shared_;
  std::uint64_t id_;
  Chunk staged_;
};

inline std::optional<std::span<const std::uint8_t>> PacketQueue::Pop() {
  while (chunk_ < taken_.size()) {
    const Chunk& chunk = taken_[chunk_];
    if (packet_ < chunk.ends.size()) {
      const std::uint32_t end = chunk.ends[packet_++];
      const std::span<const std::uint8_t> packet(chunk.bytes.data() + readAt_, end - readAt_);
      readAt_ = end;
      taken_count_.store(--remaining_, std::memory_order_relaxed);
      return packet;
    }
    ++chunk_;
    packet_ = 0;
    readAt_ = 0;
  }
  return TakeBatch();
}

}  // namespace qorvale
