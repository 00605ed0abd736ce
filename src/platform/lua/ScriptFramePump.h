#pragma once

#include "platform/engine/Component.h"
#include "platform/lua/FunctionRef.h"

namespace qorvale::lua {

class State;

// Raises the scripts' frame events: the globals Update(deltaTime, unscaledDeltaTime),
// LateUpdate() and FixedUpdate(fixedDeltaTime), whichever the scripts define, looked
// up every frame. Fixed steps follow game time in steps of kFixedDeltaTime. Stops by
// itself once its state is disposed.
class ScriptFramePump : public platform::Component {
 public:
  static constexpr double kFixedDeltaTime = 0.02;

  explicit ScriptFramePump(State& state);

  const char* TypeName() const override { return "ScriptFramePump"; }

 protected:
  void Update() override;
  void LateUpdate() override;

 private:
  FunctionRef raise_;  // function(name, ...) calling the global of that name if it is one
  double fixedTime_ = 0;
};

}  // namespace qorvale::lua
