#pragma once

#include <pango/pangocairo.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/assets/Assets.h"
#include "platform/engine/Math.h"
#include "platform/ui/Widgets.h"

namespace qorvale::platform::render {

// Families every text falls back to, in order: a Latin face, then a CJK-capable one.
inline constexpr const char* kFallbackFamilies = "DejaVu Sans,WenQuanYi Micro Hei";

// What a text is laid out with. `width` below 0: one line per line break, no wrapping.
struct TextStyle {
  std::string font;  // a font asset's name or a family name; empty: the fallback families
  float size = 14;   // pixels
  float width = -1;
  TextAnchor alignment = TextAnchor::UpperLeft;
};

// Lays text out with pango on a fontconfig set of its own: the system's fonts plus the
// fonts that bundles hold, which are added from their bytes (written once to a private
// temporary folder, since fontconfig reads faces from files) and found by the asset's name.
// The font set is made on first use, so an engine that never shows or measures text never
// scans the system's fonts. Layouts are kept between frames while they are used. Main
// thread only.
class TextLayouts {
 public:
  // Finds a font asset by name; null when there is none.
  using FontLookup = std::function<std::shared_ptr<const Font>(const std::string& name)>;

  explicit TextLayouts(FontLookup fonts);
  TextLayouts(const TextLayouts&) = delete;
  TextLayouts& operator=(const TextLayouts&) = delete;
  ~TextLayouts();

  // The layout of `richText` (tags applied, see RichText.h) in `style`; owned here, valid
  // until the next Sweep.
  PangoLayout* Layout(const std::string& richText, const TextStyle& style);
  // Logical width and height of the text on one line per line break, in pixels.
  Vector2 Measure(const std::string& richText, const std::string& font, float size);
  // Drops the layouts that were not asked for since the last sweep.
  void Sweep();

 private:
  struct Cached {
    GObject* layout;
    std::uint64_t lastUse;
  };

  void EnsureFontMap();
  // The family list for a font name: the bundle font's family (added on first use) or the
  // name itself, then the fallback families.
  const std::string& Families(const std::string& font);
  std::string AddFontFile(const Font& font);
  PangoLayout* Build(const std::string& richText, const TextStyle& style);

  FontLookup fonts_;
  PangoFontMap* fontMap_ = nullptr;
  PangoContext* context_ = nullptr;
  void* config_ = nullptr;  // FcConfig*
  std::filesystem::path fontFolder_;
  int fontFiles_ = 0;
  std::map<std::string, std::string> families_;  // of the names that found a bundle font
  std::string unknown_;                          // the list for the last name that did not
  // The family of each font added, by its bytes' identity; the fonts are held so that an
  // address is never reused for another font.
  std::map<const Font*, std::string> addedFonts_;
  std::vector<std::shared_ptr<const Font>> heldFonts_;
  std::unordered_map<std::string, Cached> layouts_;
  std::uint64_t generation_ = 1;
};

// The text measurer of an engine, on these layouts.
class LayoutMeasurer final : public TextMeasurer {
 public:
  explicit LayoutMeasurer(TextLayouts& layouts) : layouts_(layouts) {}
  Vector2 Measure(const Text& text) const override {
    return layouts_.Measure(text.text(), text.font(), static_cast<float>(text.fontSize()));
  }

 private:
  TextLayouts& layouts_;
};

}  // namespace qorvale::platform::render
