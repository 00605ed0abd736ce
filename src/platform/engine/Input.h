#pragma once

#include <array>
#include <set>
#include <string_view>
#include <vector>

#include "platform/engine/Math.h"

namespace qorvale::platform {

// The numbers are the engine's key codes: letters and digits are their lower-case ASCII.
enum class KeyCode {
  None = 0,
  Backspace = 8,
  Tab = 9,
  Return = 13,
  Escape = 27,
  Space = 32,
  Alpha0 = 48,
  Alpha1 = 49,
  Alpha2 = 50,
  Alpha3 = 51,
  Alpha4 = 52,
  Alpha5 = 53,
  Alpha6 = 54,
  Alpha7 = 55,
  Alpha8 = 56,
  Alpha9 = 57,
  A = 97,
  B = 98,
  C = 99,
  D = 100,
  E = 101,
  F = 102,
  G = 103,
  H = 104,
  I = 105,
  J = 106,
  K = 107,
  L = 108,
  M = 109,
  N = 110,
  O = 111,
  P = 112,
  Q = 113,
  R = 114,
  S = 115,
  T = 116,
  U = 117,
  V = 118,
  W = 119,
  X = 120,
  Y = 121,
  Z = 122,
  Delete = 127,
  UpArrow = 273,
  DownArrow = 274,
  RightArrow = 275,
  LeftArrow = 276,
  RightShift = 303,
  LeftShift = 304,
  RightControl = 305,
  LeftControl = 306,
  RightAlt = 307,
  LeftAlt = 308
};

struct KeyName {
  std::string_view name;
  KeyCode key;
};

// Every key code under its script name.
inline constexpr std::array kKeyNames{
    KeyName{"None", KeyCode::None},
    KeyName{"Backspace", KeyCode::Backspace},
    KeyName{"Tab", KeyCode::Tab},
    KeyName{"Return", KeyCode::Return},
    KeyName{"Escape", KeyCode::Escape},
    KeyName{"Space", KeyCode::Space},
    KeyName{"Alpha0", KeyCode::Alpha0},
    KeyName{"Alpha1", KeyCode::Alpha1},
    KeyName{"Alpha2", KeyCode::Alpha2},
    KeyName{"Alpha3", KeyCode::Alpha3},
    KeyName{"Alpha4", KeyCode::Alpha4},
    KeyName{"Alpha5", KeyCode::Alpha5},
    KeyName{"Alpha6", KeyCode::Alpha6},
    KeyName{"Alpha7", KeyCode::Alpha7},
    KeyName{"Alpha8", KeyCode::Alpha8},
    KeyName{"Alpha9", KeyCode::Alpha9},
    KeyName{"A", KeyCode::A},
    KeyName{"B", KeyCode::B},
    KeyName{"C", KeyCode::C},
    KeyName{"D", KeyCode::D},
    KeyName{"E", KeyCode::E},
    KeyName{"F", KeyCode::F},
    KeyName{"G", KeyCode::G},
    KeyName{"H", KeyCode::H},
    KeyName{"I", KeyCode::I},
    KeyName{"J", KeyCode::J},
    KeyName{"K", KeyCode::K},
    KeyName{"L", KeyCode::L},
    KeyName{"M", KeyCode::M},
    KeyName{"N", KeyCode::N},
    KeyName{"O", KeyCode::O},
    KeyName{"P", KeyCode::P},
    KeyName{"Q", KeyCode::Q},
    KeyName{"R", KeyCode::R},
    KeyName{"S", KeyCode::S},
    KeyName{"T", KeyCode::T},
    KeyName{"U", KeyCode::U},
    KeyName{"V", KeyCode::V},
    KeyName{"W", KeyCode::W},
    KeyName{"X", KeyCode::X},
    KeyName{"Y", KeyCode::Y},
    KeyName{"Z", KeyCode::Z},
    KeyName{"Delete", KeyCode::Delete},
    KeyName{"UpArrow", KeyCode::UpArrow},
    KeyName{"DownArrow", KeyCode::DownArrow},
    KeyName{"RightArrow", KeyCode::RightArrow},
    KeyName{"LeftArrow", KeyCode::LeftArrow},
    KeyName{"RightShift", KeyCode::RightShift},
    KeyName{"LeftShift", KeyCode::LeftShift},
    KeyName{"RightControl", KeyCode::RightControl},
    KeyName{"LeftControl", KeyCode::LeftControl},
    KeyName{"RightAlt", KeyCode::RightAlt},
    KeyName{"LeftAlt", KeyCode::LeftAlt},
};

enum class PointerAction { Press, Move, Release };

// One pointer event, in screen pixels with (0, 0) at the bottom left.
struct PointerEvent {
  PointerAction action;
  Vector2 position;
};

// Keyboard and pointer state per frame. Events are injected (by tests, the terminal front
// end or a window) and take effect at the start of the next frame. The pointer is one touch
// or mouse button 0: scripts see it as both.
class Input {
 public:
  bool GetKeyDown(KeyCode key) const { return down_.contains(key); }
  bool GetKeyUp(KeyCode key) const { return up_.contains(key); }
  bool GetKey(KeyCode key) const { return held_.contains(key); }

  // -1, 0 or 1 from the keys held: "Horizontal" from the left and right arrows and A/D,
  // "Vertical" from the down and up arrows and S/W. Keys have no travel, so the value
  // jumps. Throws std::invalid_argument for any other axis name.
  float GetAxis(std::string_view axisName) const;

  void InjectKeyDown(KeyCode key) { pendingDown_.insert(key); }
  void InjectKeyUp(KeyCode key) { pendingUp_.insert(key); }
  // A press and release within one frame.
  void InjectKeyPress(KeyCode key) {
    InjectKeyDown(key);
    InjectKeyUp(key);
  }

  // Button 0 only: there is one pointer.
  bool GetMouseButtonDown(int button) const { return button == 0 && pointerDown_; }
  bool GetMouseButtonUp(int button) const { return button == 0 && pointerUp_; }
  bool GetMouseButton(int button) const { return button == 0 && pointerHeld_; }
  // z is always 0.
  Vector3 mousePosition() const { return {pointerPosition_.x, pointerPosition_.y, 0}; }
  const Vector2& pointerPosition() const { return pointerPosition_; }
  // 1 while the pointer is pressed.
  int touchCount() const { return pointerHeld_ ? 1 : 0; }
  // The pointer events that took effect this frame, in the order they came: a press and its
  // release within one frame are both here although the button reads as up.
  const std::vector<PointerEvent>& pointerEvents() const { return pointerEvents_; }

  // A press while pressed and a release while released are ignored, so the events of a
  // frame always alternate.
  void InjectPointer(PointerAction action, const Vector2& position) {
    pendingPointer_.push_back({action, position});
  }
  void InjectPointerDown(const Vector2& position) { InjectPointer(PointerAction::Press, position); }
  void InjectPointerMove(const Vector2& position) { InjectPointer(PointerAction::Move, position); }
  void InjectPointerUp(const Vector2& position) { InjectPointer(PointerAction::Release, position); }

  void BeginFrame();

 private:
  void BeginPointerFrame();

  bool AnyHeld(KeyCode a, KeyCode b) const { return GetKey(a) || GetKey(b); }

  std::set<KeyCode> down_, up_, held_;
  std::set<KeyCode> pendingDown_, pendingUp_;

  std::vector<PointerEvent> pendingPointer_, pointerEvents_;
  Vector2 pointerPosition_;
  bool pointerDown_ = false, pointerUp_ = false, pointerHeld_ = false;
};

}  // namespace qorvale::platform
