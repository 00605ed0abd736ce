#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>

namespace qorvale::app {

// SIGINT and SIGTERM, blocked in the calling thread and in every thread it starts from now
// on (threads inherit the mask), and taken by polling. A process-directed signal goes to a
// thread that does not block it; blocking them everywhere means no worker thread can take
// one, with or without a handler. Make one before the first thread of a command starts.
class InterruptSignals {
 public:
  InterruptSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
  }
  InterruptSignals(const InterruptSignals&) = delete;
  InterruptSignals& operator=(const InterruptSignals&) = delete;
  // An interrupt during the shutdown is taken here rather than ending the process half-way.
  ~InterruptSignals() {
    while (Take()) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

  // True when an interrupt arrived since the last call.
  bool Take() {
    const timespec none{};
    return sigtimedwait(&signals_, nullptr, &none) > 0;
  }

  // Returns once an interrupt arrives.
  void Wait() {
    int signal = 0;
    sigwait(&signals_, &signal);
  }

 private:
  sigset_t signals_{};
  sigset_t previous_{};
};

// Collects SIGINT and SIGTERM on a thread of its own, so that an interrupt is seen even while
// the main thread is stuck (in a script that loops, say). The first interrupt sets
// interrupted() and runs `onInterrupt` on the watcher thread, which must be safe there; another
// one within kSecondWindow runs `onSecond`, which by default ends the process at once with exit
// code 130. An interrupt later than that counts as a first one again. Make the watcher before
// the first other thread of the command starts; it stops and joins its thread when destroyed.
class InterruptWatcher {
 public:
  using Action = std::function<void()>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kSecondWindow{5};

  explicit InterruptWatcher(Action onInterrupt, Action onSecond = EndAtOnce,
                            Clock clock = std::chrono::steady_clock::now);
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;
  ~InterruptWatcher();

  bool interrupted() const { return interrupted_.load(); }

  // Says so on stderr and ends the process with 130, without running anything else.
  static void EndAtOnce();

 private:
  void Watch();
  void Take();

  InterruptSignals signals_;  // first: blocked before the watcher thread starts
  Action onInterrupt_;
  Action onSecond_;
  Clock clock_;
  int signalFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> interrupted_{false};
  std::optional<std::chrono::steady_clock::time_point> last_;  // watcher thread only
  std::thread thread_;
};

}  // namespace qorvale::app
