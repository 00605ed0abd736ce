#include "platform/engine/Input.h"

namespace qorvale::platform {

void Input::BeginFrame() {
  down_.swap(pendingDown_);
  up_.swap(pendingUp_);
  pendingDown_.clear();
  pendingUp_.clear();
  for (KeyCode key : down_) {
    held_.insert(key);
  }
  for (KeyCode key : up_) {
    held_.erase(key);
  }
}

}  // namespace qorvale::platform
