#pragma once

#include "platform/registry/ComponentRegistry.h"

namespace qorvale::platform::ui {

// RectTransform, Canvas and the widgets, with the fields templates set.
void Register(ComponentRegistry& registry);

}  // namespace qorvale::platform::ui
