#pragma once

#include "components/Services.h"
#include "platform/engine/Engine.h"
#include "platform/lua/State.h"
#include "platform/registry/ComponentRegistry.h"

namespace qorvale::components {

// The scene and UI components for templates, for scripts and for messages by name
// (EventListenerEx, UIEventListener, PickComp, RaycastBlockComp, MyShortcutExtensions on the
// types it extends); sets the current runtime's services and the creature hand-off of
// loaded models. The engine, UI and event types must be registered for scripts first.
void Register(lua::State& state, platform::ComponentRegistry& registry, platform::Engine& engine,
              Services services);

}  // namespace qorvale::components
