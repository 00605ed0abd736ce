#pragma once

#include <atomic>
#include <stop_token>
#include <thread>

#include "app/InterruptSignals.h"

namespace qorvale::app {

// For a command whose work is one long call on the main thread that checks a stop token
// between steps (and so removes what it was writing): while this object lives, SIGINT and
// SIGTERM are blocked (see InterruptSignals) and a watcher thread takes them. The first
// interrupt triggers the token; a second one, for work stuck in a read that never returns,
// ends the process at once with exit code 130. Make it before any other thread starts.
class StopOnInterrupt {
 public:
  StopOnInterrupt();
  StopOnInterrupt(const StopOnInterrupt&) = delete;
  StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;
  ~StopOnInterrupt();

  std::stop_token token() const { return stop_.get_token(); }

 private:
  void Watch();

  InterruptSignals interrupts_;  // first: the watcher inherits the blocked signals
  std::stop_source stop_;
  std::atomic<bool> finished_{false};
  std::thread watcher_;
};

}  // namespace qorvale::app
