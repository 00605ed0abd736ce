#pragma once

#include <set>

namespace qorvale::platform {

enum class KeyCode { None = 0, Return = 13, Escape = 27, Space = 32 };

// Keyboard state per frame. Key events are injected (by tests or the terminal front
// end) and take effect at the start of the next frame.
class Input {
 public:
  bool GetKeyDown(KeyCode key) const { return down_.contains(key); }
  bool GetKeyUp(KeyCode key) const { return up_.contains(key); }
  bool GetKey(KeyCode key) const { return held_.contains(key); }

  void InjectKeyDown(KeyCode key) { pendingDown_.insert(key); }
  void InjectKeyUp(KeyCode key) { pendingUp_.insert(key); }
  // A press and release within one frame.
  void InjectKeyPress(KeyCode key) {
    InjectKeyDown(key);
    InjectKeyUp(key);
  }

  void BeginFrame();

 private:
  std::set<KeyCode> down_, up_, held_;
  std::set<KeyCode> pendingDown_, pendingUp_;
};

}  // namespace qorvale::platform
