#include "net/PacketQueue.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>

#include "net/Network.h"

namespace qorvale {

namespace {

// A staged chunk holds the packets of one read: at most a read's bytes plus one packet
// assembled across reads.
constexpr std::size_t kChunkBytes = 2 * static_cast<std::size_t>(Network::MAX_RECV_LEN);
constexpr std::size_t kChunkPackets = 1024;
// Emptied chunks always kept for reuse. After a batch of more chunks the drain keeps that
// many, so a burst reuses its chunks instead of faulting in fresh memory for every read, and
// the first quiet batch after it lets them go.
constexpr std::size_t kSpareChunks = 64;
// Up to this size a chunk is copied into the newest queued one instead of queued itself.
constexpr std::size_t kMergeBytes = 2048;

}  // namespace

struct PacketQueue::Shared {
  explicit Shared(std::size_t maxQueuedBytes) : bound(maxQueuedBytes) {
    spare.reserve(kSpareChunks);
  }

  // The rest is called under the lock.
  bool Full() const { return readyBytes + takenBytes >= bound; }
  void Account() { held.store(readyBytes + takenBytes, std::memory_order_relaxed); }
  bool MergeIntoNewest(const Chunk& chunk);
  // Empties `chunks` into the spares, keeping at most `keep` spares and handing the rest to
  // `surplus`.
  void Recycle(std::vector<Chunk>& chunks, std::vector<Chunk>& surplus, std::size_t keep);

  const std::size_t bound;
  std::mutex lock;
  std::condition_variable room;
  std::vector<Chunk> ready;  // published, oldest first
  std::vector<Chunk> spare;  // emptied, capacity kept
  // Footprints of the published chunks and of those the consumer took last.
  std::size_t readyBytes = 0;
  std::size_t takenBytes = 0;
  std::uint64_t producer = 0;  // the one producer that publishes
  // Written under the lock, read without it: published packets not yet taken, and the
  // footprint of every chunk not yet recycled.
  std::atomic<std::size_t> queued{0};
  std::atomic<std::size_t> held{0};
};

void PacketQueue::Chunk::Append(const std::uint8_t* data, std::size_t len) {
  bytes.insert(bytes.end(), data, data + len);
  ends.push_back(static_cast<std::uint32_t>(bytes.size()));
}

std::size_t PacketQueue::Chunk::Footprint() const {
  return sizeof(Chunk) + bytes.capacity() + ends.capacity() * sizeof(std::uint32_t);
}

// A queue that is not drained would otherwise hold a whole staged chunk per read, however
// few bytes the read brought.
bool PacketQueue::Shared::MergeIntoNewest(const Chunk& chunk) {
  if (ready.empty() || chunk.bytes.size() > kMergeBytes) {
    return false;
  }
  Chunk& newest = ready.back();
  if (newest.bytes.capacity() - newest.bytes.size() < chunk.bytes.size() ||
      newest.ends.capacity() - newest.ends.size() < chunk.ends.size()) {
    return false;
  }
  const auto base = static_cast<std::uint32_t>(newest.bytes.size());
  newest.bytes.insert(newest.bytes.end(), chunk.bytes.begin(), chunk.bytes.end());
  for (const std::uint32_t end : chunk.ends) {
    newest.ends.push_back(base + end);
  }
  return true;
}

void PacketQueue::Shared::Recycle(std::vector<Chunk>& chunks, std::vector<Chunk>& surplus,
                                  std::size_t keep) {
  if (spare.size() > keep) {
    std::move(spare.begin() + static_cast<std::ptrdiff_t>(keep), spare.end(),
              std::back_inserter(surplus));
    spare.resize(keep);
  }
  for (Chunk& chunk : chunks) {
    if (spare.size() < keep) {
      chunk.Reset();
      spare.push_back(std::move(chunk));
    } else {
      surplus.push_back(std::move(chunk));
    }
  }
  chunks.clear();
}

// ---- the producer ----

PacketQueue::Producer::Producer(std::shared_ptr<Shared> shared, std::uint64_t id)
    : shared_(std::move(shared)), id_(id) {}

PacketQueue::Producer::~Producer() = default;

void PacketQueue::Producer::Stage(const std::uint8_t* bytes, std::size_t len) {
  // A chunk reused from a single push may be smaller than a read needs.
  if (staged_.bytes.capacity() < kChunkBytes) {
    staged_.bytes.reserve(kChunkBytes);
    staged_.ends.reserve(kChunkPackets);
  }
  staged_.Append(bytes, len);
}

void PacketQueue::Producer::Publish() {
  const std::size_t count = staged_.ends.size();
  if (count == 0) {
    return;
  }
  Chunk next;
  bool handedOver = false;
  {
    std::lock_guard lock(shared_->lock);
    if (id_ == shared_->producer) {
      shared_->queued.store(shared_->queued.load(std::memory_order_relaxed) + count,
                            std::memory_order_release);
      if (!shared_->MergeIntoNewest(staged_)) {
        shared_->readyBytes += staged_.Footprint();
        shared_->Account();
        shared_->ready.push_back(std::move(staged_));
        handedOver = true;
        if (!shared_->spare.empty()) {
          next = std::move(shared_->spare.back());
          shared_->spare.pop_back();
        }
      }
    }
  }
  if (handedOver) {
    staged_ = std::move(next);
  } else {
    staged_.Reset();
  }
}

bool PacketQueue::Producer::WaitForRoom(const std::atomic<bool>& stop) {
  // Far below the bound, which is the common case, no lock is taken.
  if (shared_->held.load(std::memory_order_relaxed) < shared_->bound) {
    return !stop;
  }
  std::unique_lock lock(shared_->lock);
  shared_->room.wait(lock, [&] { return stop || id_ != shared_->producer || !shared_->Full(); });
  return !stop && id_ == shared_->producer;
}

// ---- the queue ----

PacketQueue::PacketQueue(std::size_t maxQueuedBytes)
    : shared_(std::make_shared<Shared>(maxQueuedBytes)) {}

PacketQueue::~PacketQueue() = default;

std::unique_ptr<PacketQueue::Producer> PacketQueue::NewProducer() {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(shared_->lock);
    id = ++shared_->producer;
  }
  shared_->room.notify_all();
  return std::unique_ptr<Producer>(new Producer(shared_, id));
}

void PacketQueue::WakeProducers() {
  // Taking the lock orders the caller's flag before a waiter's next look at it.
  { std::lock_guard lock(shared_->lock); }
  shared_->room.notify_all();
}

void PacketQueue::Push(std::span<const std::uint8_t> packet) {
  Chunk chunk;
  chunk.Append(packet.data(), packet.size());
  const std::size_t footprint = chunk.Footprint();
  std::lock_guard lock(shared_->lock);
  shared_->ready.push_back(std::move(chunk));
  shared_->readyBytes += footprint;
  shared_->Account();
  shared_->queued.store(shared_->queued.load(std::memory_order_relaxed) + 1,
                        std::memory_order_release);
}

std::optional<std::span<const std::uint8_t>> PacketQueue::TakeBatch() {
  // An idle drain (every frame at an uncapped rate) must not contend with the receive
  // thread for the lock; a packet published meanwhile is taken at the next pop.
  if (taken_.empty() && shared_->queued.load(std::memory_order_acquire) == 0) {
    return std::nullopt;
  }
  std::vector<Chunk> surplus;  // freed once the lock is released
  bool roomMade = false;
  {
    std::lock_guard lock(shared_->lock);
    const bool wasFull = shared_->Full();
    // The receive thread will likely fill as many chunks again before the next batch.
    shared_->Recycle(taken_, surplus, std::max(kSpareChunks, taken_.size()));
    taken_.swap(shared_->ready);
    shared_->takenBytes = shared_->readyBytes;
    shared_->readyBytes = 0;
    shared_->Account();
    roomMade = wasFull && !shared_->Full();
    remaining_ = shared_->queued.load(std::memory_order_relaxed);
    taken_count_.store(remaining_, std::memory_order_relaxed);
    shared_->queued.store(0, std::memory_order_relaxed);
  }
  if (roomMade) {
    shared_->room.notify_all();
  }
  chunk_ = 0;
  packet_ = 0;
  readAt_ = 0;
  return Pop();
}

void PacketQueue::Clear() {
  std::vector<Chunk> surplus;
  {
    std::lock_guard lock(shared_->lock);
    shared_->Recycle(taken_, surplus, kSpareChunks);
    shared_->Recycle(shared_->ready, surplus, kSpareChunks);
    shared_->queued.store(0, std::memory_order_relaxed);
    shared_->readyBytes = 0;
    shared_->takenBytes = 0;
    shared_->Account();
  }
  shared_->room.notify_all();
  // The read position restarts when Pop next takes a batch.
  taken_count_.store(0, std::memory_order_relaxed);
}

std::vector<std::vector<std::uint8_t>> PacketQueue::Peek(std::size_t first, std::size_t count) {
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t skip = first;
  // Copies from packet `from` of the chunk on, whose bytes start at `at`.
  const auto copy = [&](const Chunk& chunk, std::size_t from, std::uint32_t at) {
    const std::size_t packets = chunk.ends.size() - from;
    if (skip >= packets) {
      skip -= packets;
      return;
    }
    std::size_t p = from + skip;
    if (skip > 0) {
      at = chunk.ends[p - 1];
    }
    skip = 0;
    for (; p < chunk.ends.size() && out.size() < count; ++p) {
      out.emplace_back(chunk.bytes.begin() + at, chunk.bytes.begin() + chunk.ends[p]);
      at = chunk.ends[p];
    }
  };
  for (std::size_t c = chunk_; c < taken_.size() && out.size() < count; ++c) {
    copy(taken_[c], c == chunk_ ? packet_ : 0, c == chunk_ ? readAt_ : 0);
  }
  std::lock_guard lock(shared_->lock);
  for (const Chunk& chunk : shared_->ready) {
    if (out.size() >= count) {
      break;
    }
    copy(chunk, 0, 0);
  }
  return out;
}

std::size_t PacketQueue::Count() const {
  return shared_->queued.load(std::memory_order_relaxed) +
         taken_count_.load(std::memory_order_relaxed);
}

std::size_t PacketQueue::HeldBytes() const {
  return shared_->held.load(std::memory_order_relaxed);
}

}  // namespace qorvale
