#pragma once

#include "platform/registry/ComponentRegistry.h"

// The registry builds on the engine, so the engine's component types are registered here.
namespace qorvale::platform::engine {

// Camera.
void Register(ComponentRegistry& registry);

}  // namespace qorvale::platform::engine
