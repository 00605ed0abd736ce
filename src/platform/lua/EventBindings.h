#pragma once

#include "platform/engine/Engine.h"
#include "platform/lua/State.h"

// The UI event system cannot see the binding layer, so its script-visible types are
// registered here.
namespace qorvale::platform::ui {

// EventSystem (statics over the engine's event system), PointerEventData with
// PointerEventData.InputButton, EventTriggerType, EventTrigger with EventTrigger.Entry.
// The widgets (Register in UiBindings.h) must be registered first.
void RegisterEvents(lua::State& state, Engine& engine);

}  // namespace qorvale::platform::ui
