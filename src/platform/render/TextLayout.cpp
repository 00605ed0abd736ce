/*
 * Turns rich text into pango layouts and keeps the drawn ones in a cache keyed by text and style.
 * Layout and Measure both make the font map first, then resolve the font's families, and only then
 * look into the cache, because adding a bundle font empties it. On a miss Build parses the tags
 * and sets up a new layout. Sweep ends a generation and releases what Layout was not asked for
 * during it.
 */
#include "platform/render/TextLayout.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/render/RichText.h"

namespace qorvale::platform::render {

namespace {

// Maps 0..1 to pango's 16-bit channels, rounding to the nearest: 0.5 becomes 32768. Values outside
// the range are clamped first, since they would not fit the result type.
std::uint16_t Channel16(float value) {
  const float clamped = value < 0 ? 0 : (value > 1 ? 1 : value);
  return static_cast<std::uint16_t>(clamped * 65535.0f + 0.5f);
}

// The range is set before inserting because the list orders its attributes by start index. Both
// sides count in bytes, so the offsets need no conversion. The list takes ownership of the
// attribute.
void Insert(PangoAttrList* list, PangoAttribute* attribute, const TextSpan& span) {
  attribute->start_index = static_cast<guint>(span.begin);
  attribute->end_index = static_cast<guint>(span.end);
  pango_attr_list_insert(list, attribute);
}

// The caller owns the returned list and must unref it.
PangoAttrList* Attributes(const StyledText& styled) {
  PangoAttrList* list = pango_attr_list_new();
  for (const TextSpan& span : styled.spans) {
    if (span.color) {
      Insert(list,
             pango_attr_foreground_new(Channel16(span.color->r), Channel16(span.color->g),
                                       Channel16(span.color->b)),
             span);
      // Pango keeps opacity apart from the colour, so a coloured span needs a second attribute.
      Insert(list, pango_attr_foreground_alpha_new(Channel16(span.color->a)), span);
    }
    if (span.bold) {
      Insert(list, pango_attr_weight_new(PANGO_WEIGHT_BOLD), span);
    }
    if (span.italic) {
      Insert(list, pango_attr_style_new(PANGO_STYLE_ITALIC), span);
    }
    if (span.size) {
      // Absolute sizes are in pango units, 1024 to a pixel: 20 pixels become 20480.
      Insert(list, pango_attr_size_new_absolute(static_cast<int>(*span.size * PANGO_SCALE)), span);
    }
  }
  return list;
}

// The remainder by 3 is the column, which relies on the anchors being numbered row by row from the
// left: value 5 gives 2, the right. The row plays no part here.
PangoAlignment Horizontal(TextAnchor anchor) {
  switch (static_cast<int>(anchor) % 3) {
    case 1:
      return PANGO_ALIGN_CENTER;
    case 2:
      return PANGO_ALIGN_RIGHT;
    default:
      return PANGO_ALIGN_LEFT;
  }
}

// Text from scripts and servers may be any bytes; pango takes UTF-8 only.
std::string ValidUtf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return text;
  }
  // Replaces the invalid bytes in a newly allocated string, which has to be freed here.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

// The separators keep neighbouring fields from running together, and the text comes last so that a
// separator inside it cannot be taken for the end of another field. Every field that changes the
// layout must be in the key, or two styles would share one layout.
std::string CacheKey(const std::string& text, const TextStyle& style) {
  std::string key = style.font;
  key += '\x1f';
  key += std::to_string(style.size);
  key += '\x1f';
  key += std::to_string(style.width);
  key += '\x1f';
  key += std::to_string(static_cast<int>(style.alignment));
  key += '\x1f';
  key += text;
  return key;
}

}  // namespace

TextLayouts::TextLayouts(FontLookup fonts) : fonts_(std::move(fonts)) {}

// Releases users before what they use: layouts, context, font map, then the fontconfig set, and
// last the folder with the files that set refers to. Members still null or empty were never made
// and are skipped.
TextLayouts::~TextLayouts() {
  for (auto& [key, cached] : layouts_) {
    g_object_unref(cached.layout);
  }
  if (context_ != nullptr) {
    g_object_unref(context_);
  }
  if (fontMap_ != nullptr) {
    // Drops the font map's own hold on its faces and its configuration before it goes.
    pango_fc_font_map_shutdown(PANGO_FC_FONT_MAP(fontMap_));
    g_object_unref(fontMap_);
  }
  if (config_ != nullptr) {
    FcConfigDestroy(static_cast<FcConfig*>(config_));
  }
  if (!fontFolder_.empty()) {
    // A destructor must not throw, so a folder that cannot be removed is left behind without an
    // error.
    std::error_code ignored;
    std::filesystem::remove_all(fontFolder_, ignored);
  }
}

// Does its work once; later calls return at the first check. The public methods call it before
// anything that needs the font map, context or configuration.
void TextLayouts::EnsureFontMap() {
  if (fontMap_ != nullptr) {
    return;
  }
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) {
    throw std::runtime_error("fontconfig cannot load its configuration");
  }
  config_ = config;
  // A map of its own, so that the configuration set below does not touch pango's shared default
  // map. The FreeType kind is asked for because the pango_fc calls work on fontconfig-based maps
  // only.
  fontMap_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap_), config);
  context_ = pango_font_map_create_context(fontMap_);
  // Unhinted outlines with grey anti-aliasing: the same pixels on every machine with the
  // same fonts, and measurements that do not depend on the pixel grid.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context_, options);
  cairo_font_options_destroy(options);
}

// Needs EnsureFontMap to have run. Writes the font's bytes to a file, adds it to the fontconfig
// set and returns the family name to ask pango for; throws when any of that fails.
std::string TextLayouts::AddFontFile(const Font& font) {
  if (fontFolder_.empty()) {
    // mkdtemp replaces the X's in place, so afterwards the string holds the real folder name.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qorvale-fonts-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "cannot make a folder for fonts");
    }
    fontFolder_ = pattern;
  }
  // The running number keeps file names apart, whatever the assets are called.
  const std::filesystem::path file = fontFolder_ / ("font" + std::to_string(fontFiles_++) + ".ttf");
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(font.bytes().data()),
            static_cast<std::streamsize>(font.bytes().size()));
  // Closing flushes the data, so the check below also catches late write errors and fontconfig
  // reads a complete file.
  out.close();
  if (!out || !FcConfigAppFontAddFile(static_cast<FcConfig*>(config_),
                                      reinterpret_cast<const FcChar8*>(file.c_str()))) {
    throw std::runtime_error("cannot use the font " + font.name());
  }
  // Without this call pango would go on using font matches it cached before the font was added.
  pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(fontMap_));
  // Layouts made before keep the faces they found; new ones see the added font.
  for (auto& [key, cached] : layouts_) {
    g_object_unref(cached.layout);
  }
  layouts_.clear();
  return font.familyName();
}

// Only names that found an asset are remembered. For the others the result sits in a single string
// that the next such name overwrites, so the reference is to be used at once.
const std::string& TextLayouts::Families(const std::string& font) {
  if (const auto found = families_.find(font); found != families_.end()) {
    return found->second;
  }
  if (font.empty()) {
    return families_.emplace(font, kFallbackFamilies).first->second;
  }
  std::shared_ptr<const Font> asset = fonts_ ? fonts_(font) : nullptr;
  if (!asset) {
    // A family name, or a bundle font not loaded yet: asked again next time.
    unknown_ = font + "," + kFallbackFamilies;
    return unknown_;
  }
  // Several names may lead to the same asset; its bytes are written and added only once.
  auto added = addedFonts_.find(asset.get());
  if (added == addedFonts_.end()) {
    added = addedFonts_.emplace(asset.get(), AddFontFile(*asset)).first;
    heldFonts_.push_back(asset);
  }
  return families_.emplace(font, added->second + "," + kFallbackFamilies).first->second;
}

// The caller owns the returned layout: Layout puts it in the cache, Measure releases it after
// reading the size.
PangoLayout* TextLayouts::Build(const std::string& richText, const TextStyle& style) {
  // The text is made valid before parsing, since a repair afterwards could shift the spans' byte
  // offsets.
  const StyledText styled = ParseRichText(ValidUtf8(richText));
  PangoLayout* layout = pango_layout_new(context_);
  pango_layout_set_text(layout, styled.plain.data(), static_cast<int>(styled.plain.size()));
  PangoAttrList* attributes = Attributes(styled);
  pango_layout_set_attributes(layout, attributes);
  pango_attr_list_unref(attributes);
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, Families(style.font).c_str());
  pango_font_description_set_absolute_size(description, style.size * PANGO_SCALE);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  if (style.width >= 0) {
    pango_layout_set_width(layout, static_cast<int>(style.width * PANGO_SCALE));
    // Breaks between words, and inside a word only when it does not fit on a line by itself.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  pango_layout_set_alignment(layout, Horizontal(style.alignment));
  return layout;
}

PangoLayout* TextLayouts::Layout(const std::string& richText, const TextStyle& style) {
  EnsureFontMap();
  // The family list first: adding a bundle font drops the cached layouts.
  Families(style.font);
  const std::string key = CacheKey(richText, style);
  if (auto found = layouts_.find(key); found != layouts_.end()) {
    // Marks the layout as used, which saves it from the next Sweep.
    found->second.lastUse = generation_;
    return PANGO_LAYOUT(found->second.layout);
  }
  PangoLayout* layout = Build(richText, style);
  layouts_.emplace(key, Cached{G_OBJECT(layout), generation_});
  return layout;
}

Vector2 TextLayouts::Measure(const std::string& richText, const std::string& font, float size) {
  if (richText.empty()) {
    return {0, 0};
  }
  // Measures between frames are not kept: only drawing sweeps the cache.
  EnsureFontMap();
  const TextStyle style{font, size, -1, TextAnchor::UpperLeft};
  // Done before the lookup, so that a newly added font cannot empty the cache while `cached`
  // points into it.
  Families(font);
  const auto cached = layouts_.find(CacheKey(richText, style));
  // A hit leaves lastUse alone, so measuring by itself does not keep a layout alive.
  PangoLayout* layout =
      cached != layouts_.end() ? PANGO_LAYOUT(cached->second.layout) : Build(richText, style);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  if (cached == layouts_.end()) {
    g_object_unref(layout);
  }
  return {static_cast<float>(logical.width) / PANGO_SCALE,
          static_cast<float>(logical.height) / PANGO_SCALE};
}

// A layout last asked for in generation 7 survives the sweep that ends 7 and goes in the one that
// ends 8.
void TextLayouts::Sweep() {
  std::erase_if(layouts_, [this](auto& entry) {
    if (entry.second.lastUse == generation_) {
      return false;
    }
    // The cache holds plain pointers, so erasing an entry would not release its layout.
    g_object_unref(entry.second.layout);
    return true;
  });
  ++generation_;
}

}  // namespace qorvale::platform::render
