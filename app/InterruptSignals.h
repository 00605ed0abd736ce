#pragma once

#include <pthread.h>

#include <csignal>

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

}  // namespace qorvale::app
