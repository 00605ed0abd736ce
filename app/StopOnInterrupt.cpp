#include "app/StopOnInterrupt.h"

#include <pthread.h>

#include <csignal>
#include <cstdlib>

#include "app/RunCommand.h"

namespace qorvale::app {

StopOnInterrupt::StopOnInterrupt() : watcher_([this] { Watch(); }) {}

// The watcher sleeps in sigwait, which no flag can end: a signal sent to that thread alone
// wakes it, and `finished_` tells it apart from a real interrupt.
StopOnInterrupt::~StopOnInterrupt() {
  finished_ = true;
  pthread_kill(watcher_.native_handle(), SIGINT);
  watcher_.join();
}

void StopOnInterrupt::Watch() {
  for (;;) {
    interrupts_.Wait();
    if (finished_) return;
    if (stop_.stop_requested()) std::_Exit(kExitInterrupted);
    stop_.request_stop();
  }
}

}  // namespace qorvale::app
