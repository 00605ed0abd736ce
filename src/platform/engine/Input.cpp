/*
 * Turns injected key and pointer events into per-frame state. Injected events wait in the pending
 * containers until BeginFrame moves them into what the getters read. Held keys and the held
 * pointer carry over between frames, while the down and up states last one frame.
 */
#include "platform/engine/Input.h"

#include <stdexcept>
#include <string>

namespace qorvale::platform {

float Input::GetAxis(std::string_view axisName) const {
  const auto pair = [&](KeyCode minusA, KeyCode minusB, KeyCode plusA, KeyCode plusB) {
    return (AnyHeld(plusA, plusB) ? 1.0f : 0.0f) - (AnyHeld(minusA, minusB) ? 1.0f : 0.0f);
  };
  if (axisName == "Horizontal") {
    return pair(KeyCode::LeftArrow, KeyCode::A, KeyCode::RightArrow, KeyCode::D);
  }
  if (axisName == "Vertical") {
    return pair(KeyCode::DownArrow, KeyCode::S, KeyCode::UpArrow, KeyCode::W);
  }
  throw std::invalid_argument("input axis '" + std::string(axisName) + "' is not set up");
}

void Input::BeginFrame() {
  down_.swap(pendingDown_);
  up_.swap(pendingUp_);
  pendingDown_.clear();
  pendingUp_.clear();
  // Presses go in before releases come out, so a key pressed and released within one frame reads
  // as down and up but not held.
  for (KeyCode key : down_) {
    held_.insert(key);
  }
  for (KeyCode key : up_) {
    held_.erase(key);
  }
  BeginPointerFrame();
}

void Input::BeginPointerFrame() {
  pointerEvents_.clear();
  pointerDown_ = pointerUp_ = false;
  for (const PointerEvent& event : pendingPointer_) {
    if (event.action == PointerAction::Press) {
      if (pointerHeld_) {
        // Skipping here also leaves pointerPosition_ as it was.
        continue;
      }
      pointerHeld_ = pointerDown_ = true;
    } else if (event.action == PointerAction::Release) {
      if (!pointerHeld_) {
        continue;
      }
      pointerHeld_ = false;
      pointerUp_ = true;
    }
    pointerPosition_ = event.position;
    pointerEvents_.push_back(event);
  }
  pendingPointer_.clear();
}

}  // namespace qorvale::platform
