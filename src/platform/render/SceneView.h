#pragma once

#include <cairo.h>

#include "platform/engine/Engine.h"

namespace qorvale::platform::render {

// A debug view of the 3-D objects the main camera sees, drawn under the UI: every enabled
// renderer as the box of its world bounds, each face shaded by how it faces a fixed light,
// in its material's main colour, the boxes far to near; every particle system as one point
// per living particle around its position, older ones further out (the engine keeps only the
// particles' ages, not where they are). Nothing without a main camera.
void DrawSceneView(cairo_t* cr, Engine& engine, int screenHeight);

}  // namespace qorvale::platform::render
