/*
 * Hands one registry to each folder's Register in turn, so that a single call gives the caller the
 * components of all four.
 */
#include "platform/runtime/PlatformComponents.h"

#include "platform/fx/Register.h"
#include "platform/physics/Register.h"
#include "platform/registry/EngineComponents.h"
#include "platform/ui/WidgetComponents.h"

namespace qorvale::platform {

void RegisterPlatformComponents(ComponentRegistry& registry) {
  engine::Register(registry);
  ui::Register(registry);
  physics::Register(registry);
  fx::Register(registry);
}

}  // namespace qorvale::platform
