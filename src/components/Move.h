#pragma once

#include "platform/engine/Component.h"

namespace qorvale {

// Drives its object from the keyboard: "Vertical" moves it along its own forward axis,
// "Horizontal" turns it about its own vertical axis, Space lifts it and left Alt lowers it;
// left Shift doubles the speed from the next frame on.
class Move : public platform::Component {
 public:
  float MoveSpeed = 5;

  const char* TypeName() const override { return "Move"; }

 protected:
  void Update() override;
};

}  // namespace qorvale
