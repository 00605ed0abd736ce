#pragma once

#include <cairo.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/engine/Engine.h"
#include "platform/engine/Object.h"
#include "platform/render/Renderer.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace qorvale::platform::window {

// The window cannot be opened: no display, or the video system refused.
class WindowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A window that shows the renderer's surface every frame, scaled to fit with its aspect
// kept, and turns what the user does into engine input: keys become key presses (Escape
// among them, which the boot controller treats as the back key), the mouse over the
// picture becomes the engine's pointer input (in screen pixels, y up), which the event
// system turns into clicks, drags and the other pointer events; buttons under it are drawn
// highlighted or pressed. Closing the window asks the engine to
// quit. While it is open the screen is wanted every frame. Main thread only; events are
// read in the Input phase, so what they change is seen by the frame that follows.
class Window {
 public:
  // Throws WindowError naming the reason (a missing DISPLAY among them).
  Window(Engine& engine, render::Renderer& renderer, const std::string& title);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  // Reads the events waiting (also done in every frame's Input phase).
  void PumpEvents();

  // The window's size in its own pixels.
  int width() const;
  int height() const;
  // The screen point (y up) under a point of the window (y down); none outside the picture.
  std::optional<Vector2> ScreenPoint(int x, int y) const;
  // The same for any point of the window, off the picture too.
  Vector2 ScreenPointAnywhere(int x, int y) const;

 private:
  void Handle(const SDL_Event& event);
  // Feeds a mouse event at a window point to the engine's pointer.
  void Pointer(PointerAction action, int x, int y);
  void Present(cairo_surface_t* surface);
  // Where the picture goes in the window.
  struct Frame {
    int x, y, width, height;
  };
  Frame PictureFrame() const;

  Engine& engine_;
  render::Renderer& renderer_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* sdlRenderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int textureWidth_ = 0;
  int textureHeight_ = 0;
  render::PointerLook pointer_;
  FrameSystems::Id inputId_ = 0;
  Signal<cairo_surface_t*>::Id presentId_ = 0;
};

}  // namespace qorvale::platform::window
