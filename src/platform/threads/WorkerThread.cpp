/*
 * Starts and joins one worker thread at a time and gives it a sleep that a stop request
 * interrupts.
 */
#include "platform/threads/WorkerThread.h"

#include <utility>

namespace qorvale::platform {

bool WorkerThread::Start(Body body) {
  if (thread_.joinable()) {
    return false;
  }
  thread_ = std::jthread(std::move(body));
  return true;
}

void WorkerThread::Stop() {
  if (!thread_.joinable()) {
    return;
  }
  thread_.request_stop();
  thread_.join();
  thread_ = std::jthread();
}

bool WorkerThread::SleepFor(const std::stop_token& stop, std::chrono::nanoseconds duration) {
  std::unique_lock lock(sleepLock_);
  // The condition is never true, so notifications cannot end the wait, only the timeout or a stop.
  wake_.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace qorvale::platform
