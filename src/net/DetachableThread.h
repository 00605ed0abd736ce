#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace qorvale {

// A thread whose end is waited for with a time limit. One still running at the limit is let
// go (detached) instead of blocking its owner, so its body must own, by shared ownership,
// everything it touches.
class DetachableThread {
 public:
  explicit DetachableThread(std::function<void()> body) {
    std::promise<void> ended;
    ended_ = ended.get_future();
    thread_ = std::thread(
        [](std::function<void()> owned, std::promise<void> done) {
          {
            const std::function<void()> run = std::move(owned);
            run();
          }
          // Only now that the body and everything it captured are gone.
          done.set_value();
        },
        std::move(body), std::move(ended));
  }
  DetachableThread(const DetachableThread&) = delete;
  DetachableThread& operator=(const DetachableThread&) = delete;
  // Lets a thread that nobody waited for go.
  ~DetachableThread() {
    if (thread_.joinable()) {
      thread_.detach();
    }
  }

  // True once the thread has ended and been joined; false when it was still running after
  // `limit` and has been let go. Once only.
  bool WaitFor(std::chrono::milliseconds limit) {
    if (ended_.wait_for(limit) == std::future_status::ready) {
      thread_.join();
      return true;
    }
    thread_.detach();
    return false;
  }

 private:
  std::future<void> ended_;
  std::thread thread_;
};

}  // namespace qorvale
