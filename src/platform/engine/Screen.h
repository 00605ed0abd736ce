#pragma once

namespace qorvale::platform {

// The headless screen: a size that tests and the configuration set.
class Screen {
 public:
  static constexpr int kNeverSleep = -1;

  int width() const { return width_; }
  int height() const { return height_; }
  void SetResolution(int width, int height) {
    width_ = width;
    height_ = height;
  }
  int sleepTimeout() const { return sleepTimeout_; }
  void set_sleepTimeout(int timeout) { sleepTimeout_ = timeout; }

 private:
  int width_ = 1280;
  int height_ = 720;
  int sleepTimeout_ = 0;
};

}  // namespace qorvale::platform
