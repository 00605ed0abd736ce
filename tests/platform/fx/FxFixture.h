#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"

namespace qorvale::platform::testing {

// An engine on a manual clock at 10 frames a second: every frame after the first is 0.1 s
// of game time.
class FxFixture : public ::testing::Test {
 protected:
  FxFixture() {
    engine.time().set_targetFrameRate(10);
    engine.Tick();
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      engine.Tick();
    }
  }
  template <class T>
  T* Make(const std::string& name, Transform* parent = nullptr) {
    return engine.CreateObject(name, parent)->AddComponent<T>();
  }

  Engine engine{std::make_unique<ManualClock>()};
};

}  // namespace qorvale::platform::testing
