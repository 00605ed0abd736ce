/*
 * Shows the renderer's pictures in an SDL window and feeds the window's events to the engine. Two
 * callbacks registered at construction drive it: one drains SDL's event queue in the frame's input
 * phase, the other copies a presented picture into a texture and draws it scaled. The picture
 * keeps its proportions and is centred, and the same rectangle converts mouse positions back to
 * screen coordinates, so drawing and pointing agree. Pointer state lives on between events and
 * goes to the renderer once per pump.
 */
#include "platform/window/Window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace qorvale::platform::window {

namespace {

// SDL's key codes are the engine's for letters, digits and the ASCII control keys.
std::optional<KeyCode> EngineKey(SDL_Keycode key) {
  if ((key >= SDLK_a && key <= SDLK_z) || (key >= SDLK_0 && key <= SDLK_9)) {
    return static_cast<KeyCode>(key);
  }
  switch (key) {
    case SDLK_BACKSPACE:
      return KeyCode::Backspace;
    case SDLK_TAB:
      return KeyCode::Tab;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return KeyCode::Return;
    case SDLK_ESCAPE:
    case SDLK_AC_BACK:
      return KeyCode::Escape;
    case SDLK_SPACE:
      return KeyCode::Space;
    case SDLK_DELETE:
      return KeyCode::Delete;
    case SDLK_UP:
      return KeyCode::UpArrow;
    case SDLK_DOWN:
      return KeyCode::DownArrow;
    case SDLK_RIGHT:
      return KeyCode::RightArrow;
    case SDLK_LEFT:
      return KeyCode::LeftArrow;
    case SDLK_RSHIFT:
      return KeyCode::RightShift;
    case SDLK_LSHIFT:
      return KeyCode::LeftShift;
    case SDLK_RCTRL:
      return KeyCode::RightControl;
    case SDLK_LCTRL:
      return KeyCode::LeftControl;
    case SDLK_RALT:
      return KeyCode::RightAlt;
    case SDLK_LALT:
      return KeyCode::LeftAlt;
    default:
      return std::nullopt;
  }
}

std::string SdlError(const std::string& what) {
  return what + ": " + SDL_GetError();
}

}  // namespace

Window::Window(Engine& engine, render::Renderer& renderer, const std::string& title)
    : engine_(engine), renderer_(renderer) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // One of the two variables is enough; an empty one counts as unset.
  if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
    throw WindowError("no display to open a window on (DISPLAY is not set)");
  }
  // Cairo draws the picture on the CPU; the window only copies and scales it, which SDL's
  // software renderer does without loading a GL driver. A GL driver's modules are unloaded
  // when the window closes and leave allocations behind that leak checkers cannot name.
  // Default priority: SDL_RENDER_DRIVER and SDL_FRAMEBUFFER_ACCELERATION still choose.
  SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    throw WindowError(SdlError("cannot start the video system"));
  }
  const int width = std::max(1, engine.screen().width());
  const int height = std::max(1, engine.screen().height());
  window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                             height, SDL_WINDOW_RESIZABLE);
  if (window_ != nullptr) {
    sdlRenderer_ = SDL_CreateRenderer(window_, -1, 0);
  }
  if (sdlRenderer_ == nullptr) {
    // Built before the cleanup, whose SDL calls could replace the error text. The steps taken so
    // far are undone by hand because a constructor that throws gets no destructor call.
    const std::string error = SdlError("cannot open a window");
    if (window_ != nullptr) {
      SDL_DestroyWindow(window_);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw WindowError(error);
  }
  // SDL reads this hint when a texture is created, so it has to be set before the first Present.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  engine_.screen().AddViewer();
  // Both callbacks capture this and use the SDL objects, so they are connected only once those
  // exist. The destructor needs the ids to remove them.
  inputId_ = engine_.frame().Add(FramePhase::Input, [this] { PumpEvents(); });
  presentId_ = renderer_.presented().Connect([this](cairo_surface_t* s) { Present(s); });
}

Window::~Window() {
  // The callbacks hold a bare this, so they go before the objects they use. SDL's objects follow
  // in reverse order of creation: texture, renderer, window, then the video system.
  renderer_.presented().Disconnect(presentId_);
  engine_.frame().Remove(inputId_);
  engine_.screen().RemoveViewer();
  renderer_.SetPointer({});
  if (texture_ != nullptr) {
    SDL_DestroyTexture(texture_);
  }
  SDL_DestroyRenderer(sdlRenderer_);
  SDL_DestroyWindow(window_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

int Window::width() const {
  int w = 0;
  SDL_GetWindowSize(window_, &w, nullptr);
  return w;
}

int Window::height() const {
  int h = 0;
  SDL_GetWindowSize(window_, nullptr, &h);
  return h;
}

Window::Frame Window::PictureFrame() const {
  int outW = 0;
  int outH = 0;
  SDL_GetRendererOutputSize(sdlRenderer_, &outW, &outH);
  const int screenW = std::max(1, engine_.screen().width());
  const int screenH = std::max(1, engine_.screen().height());
  // The smaller ratio makes both sides fit. An 800x600 screen in a 1000x600 output gives min(1.25,
  // 1) = 1, so the frame is 800x600 at x = (1000 - 800) / 2 = 100 and y = 0, with bars left and
  // right.
  const double scale =
      std::min(static_cast<double>(outW) / screenW, static_cast<double>(outH) / screenH);
  const int w = static_cast<int>(screenW * scale);
  const int h = static_cast<int>(screenH * scale);
  return {(outW - w) / 2, (outH - h) / 2, w, h};
}

Vector2 Window::ScreenPointAnywhere(int x, int y) const {
  // Window points are in the window's units; the picture frame is in output pixels.
  int outW = 0;
  SDL_GetRendererOutputSize(sdlRenderer_, &outW, nullptr);
  // On high-density displays there can be several output pixels to a window unit. If that 1000x600
  // output belongs to a 500x300 window, pixels is 2: the point (300, 150) becomes (600, 300), and
  // taking off the frame's x of 100 leaves (500, 300).
  const double pixels = static_cast<double>(outW) / std::max(1, width());
  const Frame frame = PictureFrame();
  const double px = x * pixels - frame.x;
  const double py = y * pixels - frame.y;
  const double screenW = engine_.screen().width();
  const double screenH = engine_.screen().height();
  // Window y grows downwards and screen y upwards, hence the subtraction: y = 300 of 600 stays
  // 300, while y = 0 becomes 600. Nothing is clamped, so points outside the picture give values
  // outside the screen.
  return Vector2{static_cast<float>(px * screenW / std::max(1, frame.width)),
                 static_cast<float>(screenH - py * screenH / std::max(1, frame.height))};
}

std::optional<Vector2> Window::ScreenPoint(int x, int y) const {
  const Vector2 point = ScreenPointAnywhere(x, y);
  const auto w = static_cast<float>(engine_.screen().width());
  const auto h = static_cast<float>(engine_.screen().height());
  // The picture's top row is y = h on the screen, its bottom row just above 0.
  if (point.x < 0 || point.x >= w || point.y <= 0 || point.y > h) {
    return std::nullopt;
  }
  return point;
}

void Window::PumpEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    Handle(event);
  }
  // Set after the queue is drained, so the renderer gets the final state: a press and release
  // within one pump leave it unpressed.
  renderer_.SetPointer(pointer_);
}

void Window::Handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      engine_.Quit();
      break;
    case SDL_KEYDOWN:
      // A held key keeps sending down events; skipping the repeats gives the engine one per press.
      if (event.key.repeat == 0) {
        if (const auto key = EngineKey(event.key.keysym.sym)) {
          engine_.input().InjectKeyDown(*key);
        }
      }
      break;
    case SDL_KEYUP:
      if (const auto key = EngineKey(event.key.keysym.sym)) {
        engine_.input().InjectKeyUp(*key);
      }
      break;
    case SDL_MOUSEMOTION:
      Pointer(PointerAction::Move, event.motion.x, event.motion.y);
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (event.button.button == SDL_BUTTON_LEFT) {
        Pointer(PointerAction::Press, event.button.x, event.button.y);
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (event.button.button == SDL_BUTTON_LEFT) {
        Pointer(PointerAction::Release, event.button.x, event.button.y);
      }
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
        // Only the position is cleared. The pressed flag stays, so a drag out of the window lasts
        // until a release arrives.
        pointer_.position.reset();
      }
      break;
    default:
      break;
  }
}

void Window::Pointer(PointerAction action, int x, int y) {
  // Becomes empty over the bars beside the picture. A press there returns early and the engine
  // never hears of it, yet its release is still passed on.
  pointer_.position = ScreenPoint(x, y);
  // A press starts only over the picture. Moves and releases go to the engine wherever they
  // are, so a drag can leave the picture, the press always ends, and what the pointer left
  // sees it go.
  if (action == PointerAction::Press) {
    if (!pointer_.position) {
      return;
    }
    pointer_.pressed = true;
  } else if (action == PointerAction::Release) {
    pointer_.pressed = false;
  }
  engine_.input().InjectPointer(action, ScreenPointAnywhere(x, y));
}

void Window::Present(cairo_surface_t* surface) {
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  if (texture_ == nullptr || w != textureWidth_ || h != textureHeight_) {
    if (texture_ != nullptr) {
      SDL_DestroyTexture(texture_);
    }
    // Cairo's ARGB32 is a native-endian 32-bit word, which is SDL's ARGB8888.
    texture_ = SDL_CreateTexture(sdlRenderer_, SDL_PIXELFORMAT_ARGB8888,
                                 SDL_TEXTUREACCESS_STREAMING, w, h);
    // Recorded even when creation failed; the null texture alone makes the next call try again.
    textureWidth_ = w;
    textureHeight_ = h;
  }
  if (texture_ == nullptr) {
    return;
  }
  // Rows of a Cairo surface can be padded, so the surface's own stride is passed instead of w * 4.
  SDL_UpdateTexture(texture_, nullptr, cairo_image_surface_get_data(surface),
                    cairo_image_surface_get_stride(surface));
  SDL_SetRenderDrawColor(sdlRenderer_, 0, 0, 0, 255);
  // The picture may leave part of the window uncovered; without the clear, those bars could show
  // leftovers of earlier frames.
  SDL_RenderClear(sdlRenderer_);
  const Frame frame = PictureFrame();
  const SDL_Rect target{frame.x, frame.y, frame.width, frame.height};
  SDL_RenderCopy(sdlRenderer_, texture_, nullptr, &target);
  SDL_RenderPresent(sdlRenderer_);
}

}  // namespace qorvale::platform::window
