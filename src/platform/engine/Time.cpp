/*
 * Supplies real time for the frame loop and turns it into per-frame steps, both as measured and
 * multiplied by the time scale.
 */
#include "platform/engine/Time.h"

#include <thread>

namespace qorvale::platform {

double SteadyClock::Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
}

void SteadyClock::WaitUntil(double deadline) {
  const double wait = deadline - Now();
  if (wait > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
  }
}

void ManualClock::WaitUntil(double deadline) {
  // A deadline that is not ahead still moves the clock by one step, so an uncapped loop does not
  // stand still.
  now_ = deadline > now_ ? deadline : now_ + uncappedStep_;
}

void Time::BeginFrame(double now) {
  // The initial -1 means that no frame came before, so the first delta is 0 whatever `now` is.
  unscaledDeltaTime_ = lastFrameStart_ < 0 ? 0 : now - lastFrameStart_;
  lastFrameStart_ = now;
  deltaTime_ = unscaledDeltaTime_ * timeScale_;
  unscaledTime_ += unscaledDeltaTime_;
  time_ += deltaTime_;
  realtime_ = now;
  ++frameCount_;
}

}  // namespace qorvale::platform
