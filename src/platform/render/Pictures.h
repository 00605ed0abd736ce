#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/assets/Assets.h"
#include "platform/engine/Math.h"

namespace qorvale::platform::render {

// Finds an asset of a type by name among what is loaded; null when there is none.
using AssetFinder =
    std::function<std::shared_ptr<const Asset>(const std::string& name, AssetType type)>;

// Owns a cairo surface.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// A picture ready to paint: cairo's premultiplied pixels of a texture or of a sprite's
// rectangle of its texture.
SurfacePtr SurfaceOf(const Texture2D& texture, const Rect& pixels);

// A picture and the borders (left, bottom, right, top, in its pixels) that a sliced image
// keeps unscaled; all zero for a texture or a sprite without borders.
struct Picture {
  cairo_surface_t* surface = nullptr;
  Vector4 border;
};

// The pictures widgets name (sprites first, then textures), converted once and kept, with
// each tint they were painted in, while drawings use them. Names that find nothing are asked
// again next time, since the bundle holding them may load later. Main thread only.
class Pictures {
 public:
  explicit Pictures(AssetFinder finder) : finder_(std::move(finder)) {}

  // The picture named `name` multiplied by `tint` (its alpha is left to the painter); no
  // surface when nothing of that name is loaded.
  Picture Get(const std::string& name, const Color& tint);
  // The same for a texture only (raw images).
  cairo_surface_t* GetTexture(const std::string& name, const Color& tint);

  // Forgets the pictures and tinted copies that were not used since the last sweep.
  void Sweep();

 private:
  struct Tinted {
    SurfacePtr surface;
    std::uint64_t lastUse;
  };
  struct Source {
    std::shared_ptr<const Asset> asset;
    SurfacePtr plain;
    Vector4 border;
    std::map<std::uint32_t, Tinted> tinted;  // by RGB of the tint
    std::uint64_t lastUse = 0;
  };

  Picture Lookup(const std::string& name, bool spritesToo, const Color& tint);
  Source* Find(const std::string& name, bool spritesToo);

  AssetFinder finder_;
  std::map<std::pair<std::string, bool>, Source> sources_;
  std::uint64_t generation_ = 1;
};

}  // namespace qorvale::platform::render
