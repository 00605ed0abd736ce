#pragma once

#include <cstddef>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace qorvale::platform {

// Items handed from any thread to the main thread, which drains them once a frame. The lock
// is held only to add or to take the whole batch, never while an item is handled, so a
// handler may post again or wait on a thread that posts.
template <class T>
class MainThreadQueue {
 public:
  // Any thread.
  void Post(T item) {
    std::lock_guard lock(lock_);
    items_.push_back(std::move(item));
  }

  // Main thread: hands every item posted so far to `handle`, in posting order; items posted
  // meanwhile wait for the next drain. When `handle` throws, the item it threw on is dropped,
  // those after it go back to the head of the queue and the exception goes on. Returns the
  // items handled.
  template <class Handle>
  std::size_t Drain(Handle&& handle) {
    std::vector<T> batch;
    {
      std::lock_guard lock(lock_);
      batch.swap(items_);
    }
    std::size_t handled = 0;
    try {
      for (; handled < batch.size(); ++handled) {
        handle(std::move(batch[handled]));
      }
    } catch (...) {
      Requeue(batch, handled + 1);
      throw;
    }
    Recycle(std::move(batch));
    return handled;
  }

  bool empty() const {
    std::lock_guard lock(lock_);
    return items_.empty();
  }

 private:
  void Requeue(std::vector<T>& batch, std::size_t from) {
    std::lock_guard lock(lock_);
    items_.insert(items_.begin(), std::make_move_iterator(batch.begin() + from),
                  std::make_move_iterator(batch.end()));
  }

  // The drained batch's storage serves the next posts, so a steady flow allocates nothing.
  void Recycle(std::vector<T> batch) {
    batch.clear();
    std::lock_guard lock(lock_);
    if (items_.empty() && items_.capacity() < batch.capacity()) {
      items_.swap(batch);
    }
  }

  mutable std::mutex lock_;
  std::vector<T> items_;
};

}  // namespace qorvale::platform
