#pragma once

#include "platform/registry/ComponentRegistry.h"

namespace qorvale::platform {

// Every component type of the platform, one folder a line; a new type goes into its
// folder's Register.
void RegisterPlatformComponents(ComponentRegistry& registry);

// The registry of the current runtime, made with every platform component type. The shell
// adds its own types from its set-up code, before it loads a template that names them.
ComponentRegistry& RuntimeComponents();

}  // namespace qorvale::platform
