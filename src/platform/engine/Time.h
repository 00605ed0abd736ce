#pragma once

#include <chrono>
#include <cstdint>

namespace qorvale::platform {

// Source of real time for the frame loop. Seconds since an arbitrary origin.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double Now() = 0;
  // Blocks until Now() >= deadline (the frame-rate cap).
  virtual void WaitUntil(double deadline) = 0;
};

class SteadyClock final : public Clock {
 public:
  double Now() override;
  void WaitUntil(double deadline) override;

 private:
  std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

// A clock that only moves when told to: waiting for a deadline jumps to it, so a
// capped frame loop advances exactly one frame interval per frame. With the cap off,
// each wait advances by `uncappedStep`.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(double uncappedStep = 1.0 / 30.0) : uncappedStep_(uncappedStep) {}
  double Now() override { return now_; }
  void WaitUntil(double deadline) override;
  void Advance(double seconds) { now_ += seconds; }
  double uncappedStep() const { return uncappedStep_; }

 private:
  double now_ = 0;
  double uncappedStep_;
};

// The engine's frame time, read by components and scripts.
class Time {
 public:
  double time() const { return time_; }
  double unscaledTime() const { return unscaledTime_; }
  double deltaTime() const { return deltaTime_; }
  double unscaledDeltaTime() const { return unscaledDeltaTime_; }
  double realtimeSinceStartup() const { return realtime_; }
  std::int64_t frameCount() const { return frameCount_; }
  double timeScale() const { return timeScale_; }
  void set_timeScale(double scale) { timeScale_ = scale < 0 ? 0 : scale; }
  // Frames per second the loop is capped at; 0 or less runs uncapped.
  int targetFrameRate() const { return targetFrameRate_; }
  void set_targetFrameRate(int rate) { targetFrameRate_ = rate; }

  // Starts a new frame at real time `now`.
  void BeginFrame(double now);

 private:
  double time_ = 0;
  double unscaledTime_ = 0;
  double deltaTime_ = 0;
  double unscaledDeltaTime_ = 0;
  double realtime_ = 0;
  double lastFrameStart_ = -1;
  std::int64_t frameCount_ = 0;
  double timeScale_ = 1;
  int targetFrameRate_ = -1;
};

}  // namespace qorvale::platform
