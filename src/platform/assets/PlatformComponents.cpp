#include "platform/assets/PlatformComponents.h"

#include "platform/registry/EngineComponents.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/WidgetComponents.h"

namespace qorvale::platform {

namespace {

struct RuntimeRegistry {
  RuntimeRegistry() { RegisterPlatformComponents(registry); }
  ComponentRegistry registry;
};

}  // namespace

void RegisterPlatformComponents(ComponentRegistry& registry) {
  engine::Register(registry);
  ui::Register(registry);
}

ComponentRegistry& RuntimeComponents() {
  return Runtime::Current().State<RuntimeRegistry>().registry;
}

}  // namespace qorvale::platform
