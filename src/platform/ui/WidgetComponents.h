#pragma once

#include "platform/registry/ComponentRegistry.h"

namespace qorvale::platform::ui {

// Text, Image, RawImage, Slider and Button with the fields templates set.
void Register(ComponentRegistry& registry);

}  // namespace qorvale::platform::ui
