#pragma once

#include <string>

#include "platform/engine/Engine.h"

namespace qorvale {

// The first scene of the game, in one place so a game team can change it: the loading
// screen and the (inactive) scene object that carries the boot controller, which the
// loading screen publishes as Helper.mainLogicObj and starts after its logo phase.
constexpr const char* kFirstSceneName = "Boot";
constexpr const char* kBootObjectName = "GameMain";

void RegisterFirstScene(platform::Engine& engine);

}  // namespace qorvale
