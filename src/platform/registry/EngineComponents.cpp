/*
 * Makes the engine's camera available to the registry as "Camera".
 */
#include "platform/registry/EngineComponents.h"

#include "platform/engine/Engine.h"

namespace qorvale::platform::engine {

void Register(ComponentRegistry& registry) {
  registry.Register<Camera>("Camera");
}

}  // namespace qorvale::platform::engine
