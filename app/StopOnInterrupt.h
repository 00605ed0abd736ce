#pragma once

#include <stop_token>

#include "app/InterruptSignals.h"

namespace qorvale::app {

// For a command whose work is one long call on the main thread that checks a stop token
// between steps (and so removes what it was writing): while this object lives, SIGINT and
// SIGTERM are taken by an InterruptWatcher. The first interrupt triggers the token; a second
// one within the watcher's window, for work stuck in a read that never returns, ends the
// process at once with exit code 130. Make it before any other thread starts.
class StopOnInterrupt {
 public:
  StopOnInterrupt() = default;
  StopOnInterrupt(const StopOnInterrupt&) = delete;
  StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;

  std::stop_token token() const { return stop_.get_token(); }

 private:
  std::stop_source stop_;
  InterruptWatcher watcher_{[this] { stop_.request_stop(); }};
};

}  // namespace qorvale::app
