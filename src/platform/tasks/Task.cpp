/*
 * Advances a coroutine by one wait: a step tests what the task waits on, resumes it if due and
 * reports whether it still runs.
 */
#include "platform/tasks/Task.h"

namespace qorvale::platform {

namespace detail {

bool PromiseBase::Step(const Time& now) {
  // Kept so that a Seconds or nested task awaited during this step can read the current time.
  time = &now;
  switch (wait) {
    case Wait::Done:
      return false;
    case Wait::Seconds:
      if (now.time() < resumeAt) {
        return true;
      }
      break;
    case Wait::Condition:
      if (!condition()) {
        return true;
      }
      condition = nullptr;
      break;
    case Wait::Child:
      if (child->Step(now)) {
        return true;
      }
      // The parent's await_resume, run by the resume below, collects the nested result or
      // exception.
      child = nullptr;
      break;
    case Wait::Start:
    case Wait::Frame:
      break;
  }
  wait = Wait::Frame;
  self.resume();
  return wait != Wait::Done;
}

}  // namespace detail

bool TaskBase::Step(const Time& now) {
  if (promise_ == nullptr) {
    return false;
  }
  const bool running = promise_->Step(now);
  if (!running && promise_->error) {
    std::rethrow_exception(std::exchange(promise_->error, nullptr));
  }
  return running;
}

void TaskBase::Reset() {
  if (handle_) {
    handle_.destroy();
  }
  handle_ = {};
  promise_ = nullptr;
}

}  // namespace qorvale::platform
