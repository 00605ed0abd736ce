#pragma once

#include <cairo.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/engine/Signal.h"
#include "platform/render/Pictures.h"
#include "platform/render/TextLayout.h"
#include "platform/ui/Widgets.h"

namespace qorvale::platform {
class AssetLoader;
}

namespace qorvale::platform::render {

// Finds assets in the loader's loaded bundles, the bundle loaded last first.
AssetFinder FindInLoadedBundles(AssetLoader& loader);

// Where the pointer is over the screen (pixels, (0, 0) at the bottom left) and whether its
// button is held: buttons under it look highlighted or pressed.
struct PointerLook {
  std::optional<Vector2> position;
  bool pressed = false;
};

// A button as it was last drawn: its corners on the screen (y up), lower left first and
// going round.
struct DrawnButton {
  Ref<Button> button;
  std::array<Vector2, 4> corners;
};

// Whether a screen point lies inside the quadrilateral of `corners` (edges included).
bool Inside(const std::array<Vector2, 4>& corners, const Vector2& point);

// Encodes the surface as PNG and writes it atomically; an error names the file and reason.
std::optional<std::string> WritePng(cairo_surface_t* surface, const std::filesystem::path& file);

// Draws the screen in the engine's Render phase, only when someone wants it (a capture is
// waiting or a viewer is open, Screen::screenWanted): a debug view of the 3-D objects
// (SceneView.h), then the canvases in hierarchy order, each
// widget in its rectangle (images with their sprite and colour, a sliced image's sprite
// nine-sliced by its borders, raw images, texts with
// their rich-text colours, sliders, buttons in their state), then the GUI pass's labels on
// top. Writes the captures asked for during the frame, then hands the surface to the
// viewers. Sets the engine's text measurer to its own layouts, so that a text's preferred
// width is the width it is drawn with. Main thread only.
class Renderer {
 public:
  // `engine` and what `assets` reads must outlive the renderer.
  Renderer(Engine& engine, AssetFinder assets);
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  ~Renderer();

  // Draws the screen now, at the screen's current size.
  void Draw();
  // The last drawing; null before the first.
  cairo_surface_t* surface() const { return surface_.get(); }
  // After each frame drawn in the Render phase, with the surface.
  Signal<cairo_surface_t*>& presented() { return presented_; }

  void SetPointer(const PointerLook& pointer) { pointer_ = pointer; }
  // The interactable button drawn last (so on top) under a screen point in the last
  // drawing; null when there is none.
  Button* ButtonAt(const Vector2& point) const;
  TextLayouts& text() { return text_; }
  int framesDrawn() const { return framesDrawn_; }

 private:
  void OnRender();
  void EnsureSurface(int width, int height);

  Engine& engine_;
  Pictures pictures_;
  TextLayouts text_;
  LayoutMeasurer measurer_{text_};
  SurfacePtr surface_;
  PointerLook pointer_;
  std::vector<DrawnButton> buttons_;  // of the last drawing, in drawing order
  Signal<cairo_surface_t*> presented_;
  FrameSystems::Id systemId_ = 0;
  int framesDrawn_ = 0;
};

}  // namespace qorvale::platform::render
