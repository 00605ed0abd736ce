#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qorvale::testing {

// Runs `frame` until `done` holds; false once `limit` of real time has passed. Worker
// threads finish in real time, so a short pause between frames lets them run.
inline bool RunUntil(const std::function<void()>& frame, const std::function<bool()>& done,
                     std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    frame();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace qorvale::testing
