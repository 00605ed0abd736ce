#pragma once

#include "platform/registry/ComponentRegistry.h"

namespace qorvale::platform {

// Every component type of the platform, one folder a line; a new type goes into its
// folder's Register.
void RegisterPlatformComponents(ComponentRegistry& registry);

}  // namespace qorvale::platform
