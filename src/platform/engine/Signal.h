#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace qorvale::platform {

// A list of handlers with connect/disconnect by id. Handlers connected while the signal
// is being emitted are called from the next emission on; handlers disconnected during an
// emission are not called any more. Main thread only.
template <class... Args>
class Signal {
 public:
  using Id = std::uint64_t;
  using Handler = std::function<void(Args...)>;

  Id Connect(Handler handler) {
    const Id id = ++lastId_;
    slots_.push_back({id, std::move(handler)});
    return id;
  }

  void Disconnect(Id id) {
    for (auto& slot : slots_) {
      if (slot.id == id) {
        slot.id = 0;
      }
    }
    if (emitting_ == 0) {
      Compact();
    }
  }

  void Emit(Args... args) {
    ++emitting_;
    const std::size_t count = slots_.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (slots_[i].id != 0) {
        // Copy: the handler may disconnect itself (and so reset the slot) while it runs.
        Handler handler = slots_[i].handler;
        handler(args...);
      }
    }
    if (--emitting_ == 0) {
      Compact();
    }
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& slot : slots_) {
      n += slot.id != 0 ? 1 : 0;
    }
    return n;
  }

 private:
  struct Slot {
    Id id;
    Handler handler;
  };

  void Compact() {
    std::erase_if(slots_, [](const Slot& slot) { return slot.id == 0; });
  }

  std::vector<Slot> slots_;
  Id lastId_ = 0;
  int emitting_ = 0;
};

}  // namespace qorvale::platform
