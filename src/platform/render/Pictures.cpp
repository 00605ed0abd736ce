/*
 * Turns textures and sprites into cairo image surfaces and caches them, together with a recoloured
 * copy for each tint in use. Get and GetTexture go through Lookup, which has Find load or recall
 * the plain surface and then picks or makes the tinted one. Each use is stamped with the current
 * generation, and Sweep frees what has not been stamped since the sweep before. The cache owns the
 * surfaces, so a returned pointer must not be used after a Sweep that drops its entry.
 */
#include "platform/render/Pictures.h"

#include <algorithm>
#include <cmath>

namespace qorvale::platform::render {

namespace {

// Clamping first keeps the result within 0 to 255, so it cannot spill into a neighbouring channel
// of the key; 0.5 becomes 128.
std::uint32_t Byte(float value) {
  return static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

// Red 1, green 0.5, blue 0 gives 0xFF8000. Alpha is left out, so tints that differ only in alpha
// share one copy.
std::uint32_t TintKey(const Color& tint) {
  return (Byte(tint.r) << 16) | (Byte(tint.g) << 8) | Byte(tint.b);
}

// A copy with every channel multiplied by the tint's: premultiplied pixels stay
// premultiplied, since alpha is not touched.
SurfacePtr TintedCopy(cairo_surface_t* plain, std::uint32_t key) {
  const int width = cairo_image_surface_get_width(plain);
  const int height = cairo_image_surface_get_height(plain);
  SurfacePtr copy(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  // Cairo requires a flush before the pixels are read directly, and a mark_dirty after they have
  // been written.
  cairo_surface_flush(plain);
  const std::uint32_t factors[3] = {(key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF};
  // Rows are stepped by each surface's own stride in bytes, which may be larger than width * 4.
  const int from = cairo_image_surface_get_stride(plain);
  const int to = cairo_image_surface_get_stride(copy.get());
  const unsigned char* source = cairo_image_surface_get_data(plain);
  unsigned char* target = cairo_image_surface_get_data(copy.get());
  for (int y = 0; y < height; ++y) {
    const auto* in = reinterpret_cast<const std::uint32_t*>(source + y * from);
    auto* out = reinterpret_cast<std::uint32_t*>(target + y * to);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = in[x];
      // A channel of 200 with factor 128 becomes 100. Division rounds down and the factor is at
      // most 255, so a channel never grows past the pixel's alpha.
      const std::uint32_t r = ((p >> 16) & 0xFF) * factors[0] / 255;
      const std::uint32_t g = ((p >> 8) & 0xFF) * factors[1] / 255;
      const std::uint32_t b = (p & 0xFF) * factors[2] / 255;
      out[x] = (p & 0xFF000000u) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(copy.get());
  return copy;
}

}  // namespace

// Converts RGBA bytes into cairo's ARGB32 words with colours premultiplied by alpha. The corner is
// clamped first and the size then limited to what remains: x 60 and width 10 in a texture 64 wide
// give a width of 4.
SurfacePtr SurfaceOf(const Texture2D& texture, const Rect& pixels) {
  const int left = std::clamp(static_cast<int>(pixels.x), 0, texture.width());
  const int top = std::clamp(static_cast<int>(pixels.y), 0, texture.height());
  const int width = std::clamp(static_cast<int>(pixels.width), 0, texture.width() - left);
  const int height = std::clamp(static_cast<int>(pixels.height), 0, texture.height() - top);
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  const int stride = cairo_image_surface_get_stride(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const std::uint8_t* rgba = texture.pixels().data();
  for (int y = 0; y < height; ++y) {
    auto* out = reinterpret_cast<std::uint32_t*>(data + y * stride);
    const std::uint8_t* in =
        rgba + (static_cast<std::size_t>(top + y) * texture.width() + left) * 4;
    for (int x = 0; x < width; ++x, in += 4) {
      const std::uint32_t a = in[3];
      // A full channel of 255 at alpha 128 is stored as 128; at alpha 0 all colour is lost.
      const std::uint32_t r = in[0] * a / 255;
      const std::uint32_t g = in[1] * a / 255;
      const std::uint32_t b = in[2] * a / 255;
      out[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

// The flag is part of the key because one name may mean a sprite for Get and a texture for
// GetTexture. A failed search is not remembered, so the finder is asked again next time.
Pictures::Source* Pictures::Find(const std::string& name, bool spritesToo) {
  const auto key = std::make_pair(name, spritesToo);
  if (auto found = sources_.find(key); found != sources_.end()) {
    return &found->second;
  }
  std::shared_ptr<const Asset> asset = spritesToo ? finder_(name, AssetType::Sprite) : nullptr;
  // Reached for texture lookups and also when no sprite has the name, so Get accepts plain
  // textures too.
  if (!asset) {
    asset = finder_(name, AssetType::Texture);
  }
  if (!asset) {
    return nullptr;
  }
  Source source;
  if (asset->type() == AssetType::Sprite) {
    const auto& sprite = static_cast<const Sprite&>(*asset);
    source.plain = SurfaceOf(*sprite.texture(), sprite.rect());
    source.border = sprite.border();
  } else {
    const auto& texture = static_cast<const Texture2D&>(*asset);
    source.plain = SurfaceOf(
        texture, {0, 0, static_cast<float>(texture.width()), static_cast<float>(texture.height())});
  }
  source.asset = std::move(asset);
  return &sources_.emplace(key, std::move(source)).first->second;
}

// An empty or unknown name gives an empty Picture rather than an error.
Picture Pictures::Lookup(const std::string& name, bool spritesToo, const Color& tint) {
  if (name.empty()) {
    return {};
  }
  Source* source = Find(name, spritesToo);
  if (source == nullptr) {
    return {};
  }
  // Stamped for tinted requests as well, since the plain surface is the one that further tints are
  // made from.
  source->lastUse = generation_;
  const std::uint32_t key = TintKey(tint);
  // White would change nothing, so the plain surface serves without a copy.
  if (key == 0xFFFFFF) {
    return {source->plain.get(), source->border};
  }
  auto found = source->tinted.find(key);
  if (found == source->tinted.end()) {
    // The 0 is only a placeholder; the stamp follows just below.
    found = source->tinted.emplace(key, Tinted{TintedCopy(source->plain.get(), key), 0}).first;
  }
  found->second.lastUse = generation_;
  return {found->second.surface.get(), source->border};
}

Picture Pictures::Get(const std::string& name, const Color& tint) {
  return Lookup(name, true, tint);
}

cairo_surface_t* Pictures::GetTexture(const std::string& name, const Color& tint) {
  return Lookup(name, false, tint).surface;
}

// An entry used in generation 7 survives the sweep that ends 7, and goes at the next one unless it
// is used in 8.
void Pictures::Sweep() {
  std::erase_if(sources_,
                [this](const auto& entry) { return entry.second.lastUse != generation_; });
  // Sources still in use can hold tints that are not; a picture whose tint keeps changing would
  // otherwise gather copies without end.
  for (auto& [key, source] : sources_) {
    std::erase_if(source.tinted,
                  [this](const auto& entry) { return entry.second.lastUse != generation_; });
  }
  ++generation_;
}

}  // namespace qorvale::platform::render
