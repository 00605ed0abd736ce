#pragma once

#include "platform/lua/State.h"

// The UI cannot see the binding layer, so its script-visible types are registered here.
namespace qorvale::platform::ui {

// RectTransform (with RectTransform.Axis), Canvas, the widgets with their enumerations
// (TextAnchor, Image.Type, InputField.ContentType) and their events. The engine types must
// be registered first.
void Register(lua::State& state);

}  // namespace qorvale::platform::ui
