#pragma once

#include <filesystem>
#include <utility>
#include <vector>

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

  // Whether anyone wants the screen drawn this frame: a capture waiting for the end of the
  // frame or a viewer (a window) that shows every frame. Without either nothing is drawn.
  bool screenWanted() const { return !captures_.empty() || viewers_ > 0; }
  void RequestCapture(std::filesystem::path file) { captures_.push_back(std::move(file)); }
  std::vector<std::filesystem::path> TakeCaptureRequests() { return std::exchange(captures_, {}); }
  void AddViewer() { ++viewers_; }
  void RemoveViewer() { --viewers_; }

 private:
  std::vector<std::filesystem::path> captures_;
  int viewers_ = 0;
  int width_ = 1280;
  int height_ = 720;
  int sleepTimeout_ = 0;
};

}  // namespace qorvale::platform
