/*
 * Fills a registry by passing it to the engine's Register and then to the UI's.
 */
#include "platform/assets/PlatformComponents.h"

#include "platform/registry/EngineComponents.h"
#include "platform/ui/WidgetComponents.h"

namespace qorvale::platform {

void RegisterPlatformComponents(ComponentRegistry& registry) {
  engine::Register(registry);
  ui::Register(registry);
}

}  // namespace qorvale::platform
