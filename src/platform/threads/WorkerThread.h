#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace qorvale::platform {

// A thread of its own with a stop token, joined on Stop() and on destruction. Its waits end
// at once on a stop request. Start, Stop and running() belong to the owner's thread.
//
// The waits take the caller's lock, which guards what the condition reads: change that state
// under the same lock, then call Wake(), and no wake-up is lost.
class WorkerThread {
 public:
  using Body = std::function<void(std::stop_token)>;

  WorkerThread() = default;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread() { Stop(); }

  // Runs `body` on a new thread unless one runs; false (and `body` dropped) if one does.
  bool Start(Body body);
  // Requests a stop, ends the thread's waits and joins it; nothing when no thread runs. A
  // later Start runs a new thread.
  void Stop();
  bool running() const { return thread_.joinable(); }

  // Makes every wait test its condition again.
  void Wake() { wake_.notify_all(); }

  // Blocks until `ready` holds or `stop` is requested; returns `ready`'s last value.
  template <class Lock, class Ready>
  bool Wait(Lock& lock, const std::stop_token& stop, Ready ready) {
    return wake_.wait(lock, stop, std::move(ready));
  }
  // As Wait, for at most `timeout`.
  template <class Lock, class Rep, class Period, class Ready>
  bool WaitFor(Lock& lock, const std::stop_token& stop,
               const std::chrono::duration<Rep, Period>& timeout, Ready ready) {
    return wake_.wait_for(lock, stop, timeout, std::move(ready));
  }
  // A wait of another thread (the owner's, say) for the worker's progress; no stop ends it.
  template <class Lock, class Ready>
  void WaitOutside(Lock& lock, Ready ready) {
    wake_.wait(lock, std::move(ready));
  }

  // Sleeps for `duration` unless a stop is requested first; Wake() does not end it. Returns
  // false when stopping.
  bool SleepFor(const std::stop_token& stop, std::chrono::nanoseconds duration);

 private:
  std::mutex sleepLock_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace qorvale::platform
