/*
 * Draws the engine's scene, canvases and GUI labels into one cairo image surface, and makes the
 * finder that looks assets up in loaded bundles. In the Render phase OnRender takes waiting
 * captures, calls Draw, writes the files and emits the surface. Draw clears the surface and makes
 * a Painter for that one drawing, which walks the canvas trees and paints widgets through a matrix
 * per rectangle. The painter also fills the button list that ButtonAt tests later, so hits follow
 * the last drawing, not the current layout. Sweeping waits until the painting is done.
 */
#include "platform/render/Renderer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "platform/assets/AssetBundle.h"
#include "platform/engine/SceneObject.h"
#include "platform/engine/Transform.h"
#include "platform/files/AtomicFile.h"
#include "platform/render/SceneView.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Widgets.h"

namespace qorvale::platform::render {

namespace {

// The engine's default button colours: a multiplier on the button's image per state.
constexpr Color kHighlighted{0.96f, 0.96f, 0.96f, 1};
constexpr Color kPressed{0.78f, 0.78f, 0.78f, 1};
constexpr Color kDisabled{0.78f, 0.78f, 0.78f, 0.5f};
// What a widget without a picture of its own shows.
constexpr Color kSliderTrack{0.16f, 0.18f, 0.22f, 0.9f};
constexpr Color kSliderFill{0.28f, 0.62f, 0.95f, 1};
constexpr Color kButtonFace{0.86f, 0.86f, 0.88f, 1};
constexpr Color kButtonEdge{0.35f, 0.35f, 0.4f, 1};
constexpr Color kLabelBackground{0, 0, 0, 0.6f};
constexpr Color kClearColor{0, 0, 0, 1};

Color Multiply(const Color& a, const Color& b) {
  return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}

void SetColor(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

// A widget's rectangle on the screen: its size, and the matrix from its own coordinates
// (from the upper left corner, y down) to the surface's.
struct Placement {
  double width = 0;
  double height = 0;
  cairo_matrix_t matrix;
  std::array<Vector2, 4> screenCorners;  // y up, as the pointer is given
};

// Gives no placement for an empty rectangle, which would divide by zero below. Three corners fix
// the matrix: x step (UR - UL) / width, y step (LL - UL) / height, origin UL. On a screen 600
// high, a 200 by 50 rectangle with screen corners from (100, 300) to (500, 400) gets origin (100,
// 200) and steps of 2.
std::optional<Placement> Place(const RectTransform& rt, int screenHeight) {
  const std::array<Vector3, 4> corners = rt.GetWorldCorners();  // LL, UL, UR, LR
  const Rect rect = rt.rect();
  if (rect.width <= 0 || rect.height <= 0) {
    return std::nullopt;
  }
  const auto flip = [screenHeight](const Vector3& p) {
    return std::array<double, 2>{p.x, static_cast<double>(screenHeight) - p.y};
  };
  const auto ll = flip(corners[0]);
  const auto ul = flip(corners[1]);
  const auto ur = flip(corners[2]);
  Placement place;
  place.width = rect.width;
  place.height = rect.height;
  cairo_matrix_init(&place.matrix, (ur[0] - ul[0]) / rect.width, (ur[1] - ul[1]) / rect.width,
                    (ll[0] - ul[0]) / rect.height, (ll[1] - ul[1]) / rect.height, ul[0], ul[1]);
  for (std::size_t i = 0; i < 4; ++i) {
    place.screenCorners[i] = {corners[i].x, corners[i].y};
  }
  return place;
}

}  // namespace

bool Inside(const std::array<Vector2, 4>& corners, const Vector2& point) {
  // The corners go round the rectangle; inside is on the same side of every edge.
  int sign = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const Vector2& a = corners[i];
    const Vector2& b = corners[(i + 1) % 4];
    // The sign tells on which side of the line from a to b the point lies; zero, on the line,
    // takes no side, so border points pass. For a square from (0, 0) to (10, 10) listed LL, UL,
    // UR, LR, the point (5, 5) gives -50 four times, while (15, 5) gives -150, -50, then 50 and
    // fails.
    const float cross = (b.x - a.x) * (point.y - a.y) - (b.y - a.y) * (point.x - a.x);
    const int side = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
    if (side != 0) {
      if (sign != 0 && side != sign) {
        return false;
      }
      sign = side;
    }
  }
  return true;
}

namespace {

// Lives for one drawing and borrows everything it is given, so the context, caches, pointer and
// button list must outlive it. It only appends to the button list, in the drawing order that
// ButtonAt relies on.
class Painter {
 public:
  Painter(cairo_t* cr, Pictures& pictures, TextLayouts& text, const PointerLook& pointer,
          int screenHeight, std::vector<DrawnButton>& buttons)
      : cr_(cr),
        pictures_(pictures),
        text_(text),
        pointer_(pointer),
        height_(screenHeight),
        buttons_(buttons) {}

  // Starts only at outermost canvases: DrawTree reaches a nested canvas from the one above it, and
  // starting here too would paint it twice.
  void DrawCanvases(const Engine& engine) {
    for (const auto& object : engine.objects()) {
      if (object->destroyed() || object->GetComponent<Canvas>() == nullptr ||
          !object->activeInHierarchy() || UnderCanvas(*object->transform())) {
        continue;
      }
      DrawTree(*object->transform());
    }
  }

  void DrawLabels(const std::vector<GuiLabel>& labels) {
    for (const GuiLabel& label : labels) {
      const GuiStyle style = label.style.value_or(GuiStyle{});
      cairo_save(cr_);
      cairo_rectangle(cr_, label.rect.x, label.rect.y, label.rect.width, label.rect.height);
      cairo_clip(cr_);
      if (style.hasBackground) {
        SetColor(cr_, kLabelBackground);
        cairo_paint(cr_);
      }
      cairo_translate(cr_, label.rect.x, label.rect.y);
      PangoLayout* layout = text_.Layout(label.text, {"", static_cast<float>(style.fontSize),
                                                      label.rect.width, TextAnchor::UpperLeft});
      SetColor(cr_, style.textColor);
      pango_cairo_show_layout(cr_, layout);
      cairo_restore(cr_);
    }
  }

 private:
  static bool UnderCanvas(const Transform& transform) {
    for (const Transform* t = transform.parent(); t != nullptr; t = t->parent()) {
      if (t->gameObject()->GetComponent<Canvas>() != nullptr) {
        return true;
      }
    }
    return false;
  }

  // Paints an object before its children, so they cover it. Checking activeSelf is enough because
  // DrawCanvases checked the root with activeInHierarchy and each level below is checked here. An
  // empty rectangle skips only the object's own widgets; its children are still visited.
  void DrawTree(const Transform& transform) {
    const SceneObject& object = *transform.gameObject();
    if (!object.activeSelf() || object.destroyed()) {
      return;
    }
    if (const RectTransform* rt = object.GetComponent<RectTransform>()) {
      if (const std::optional<Placement> place = Place(*rt, height_)) {
        DrawWidgets(object, *place);
      }
    }
    for (int i = 0; i < transform.childCount(); ++i) {
      DrawTree(*transform.GetChild(i));
    }
  }

  void DrawWidgets(const SceneObject& object, const Placement& place) {
    cairo_save(cr_);
    // Replaces the matrix rather than multiplying it, since the placement already leads straight
    // to surface pixels.
    cairo_set_matrix(cr_, &place.matrix);
    Button* button = object.GetComponent<Button>();
    if (button != nullptr && button->enabled()) {
      buttons_.push_back({button, place.screenCorners});
    }
    const Color buttonTint = button != nullptr ? ButtonTint(*button, place) : Color::white();
    bool hasImage = false;
    for (const auto& component : object.components()) {
      if (component->destroyed() || !component->enabled()) {
        continue;
      }
      if (const auto* image = dynamic_cast<const Image*>(component.get())) {
        DrawImage(*image, place, buttonTint);
        hasImage = true;
      } else if (const auto* raw = dynamic_cast<const RawImage*>(component.get())) {
        DrawRawImage(*raw, place);
        hasImage = true;
      } else if (const auto* text = dynamic_cast<const Text*>(component.get())) {
        DrawText(*text, place);
      } else if (const auto* slider = dynamic_cast<const Slider*>(component.get())) {
        // An Image anywhere on the object stands in for the track, but a RawImage does so only if
        // it came earlier in the component order.
        DrawSlider(*slider, place, !hasImage && object.GetComponent<Image>() == nullptr);
      } else if (component.get() == button && object.GetComponent<Image>() == nullptr) {
        DrawButtonFace(place, buttonTint);
      }
    }
    cairo_restore(cr_);
  }

  Color ButtonTint(const Button& button, const Placement& place) const {
    if (!button.IsInteractable()) {
      return kDisabled;
    }
    if (pointer_.position && Inside(place.screenCorners, *pointer_.position)) {
      return pointer_.pressed ? kPressed : kHighlighted;
    }
    return Color::white();
  }

  // Paints `picture` stretched over the rectangle, or the colour alone without one.
  void Paint(cairo_surface_t* picture, const Rect& source, const Placement& place, double alpha,
             const Color& fill) {
    // The fill colour carries its own alpha, so `alpha` matters only for pictures.
    if (picture == nullptr) {
      SetColor(cr_, fill);
      cairo_rectangle(cr_, 0, 0, place.width, place.height);
      cairo_fill(cr_);
      return;
    }
    if (source.width <= 0 || source.height <= 0) {
      return;
    }
    cairo_save(cr_);
    // The clip is needed because a padded source has no end: without it the paint would spill over
    // everything around the rectangle.
    cairo_rectangle(cr_, 0, 0, place.width, place.height);
    cairo_clip(cr_);
    cairo_scale(cr_, place.width / source.width, place.height / source.height);
    // After the scale one unit is one source pixel, and so is the offset: a source 50 wide at x 10
    // in a rectangle 200 wide gets scale 4, and pixel 10 lands on the left edge.
    cairo_set_source_surface(cr_, picture, -source.x, -source.y);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr_, alpha);
    cairo_restore(cr_);
  }

  // The colour goes into the copy that Pictures tints, while alpha is applied when painting. A
  // filled image is cut, not squeezed: with fill 0.25 in a rectangle 200 wide, the picture still
  // spans 200 and the left 50 show.
  void DrawImage(const Image& image, const Placement& place, const Color& buttonTint) {
    const Color color = Multiply(image.color(), buttonTint);
    cairo_save(cr_);
    if (image.type() == ImageType::Filled) {
      cairo_rectangle(cr_, 0, 0, place.width * image.fillAmount(), place.height);
      cairo_clip(cr_);
    }
    const Picture picture = pictures_.Get(image.sprite(), color);
    const Vector4& border = picture.border;
    const bool bordered = border.x > 0 || border.y > 0 || border.z > 0 || border.w > 0;
    if (picture.surface != nullptr && image.type() == ImageType::Sliced && bordered) {
      PaintSliced(picture, place, color.a);
    } else {
      Paint(picture.surface, Whole(picture.surface), place, color.a, color);
    }
    cairo_restore(cr_);
  }

  static Rect Whole(cairo_surface_t* picture) {
    if (picture == nullptr) {
      return {};
    }
    return {0, 0, static_cast<float>(cairo_image_surface_get_width(picture)),
            static_cast<float>(cairo_image_surface_get_height(picture))};
  }

  // Nine parts: the corners at their own size, the edges stretched along themselves, the
  // centre both ways. Borders wider than the rectangle shrink in proportion instead of
  // overlapping.
  void PaintSliced(const Picture& picture, const Placement& place, double alpha) {
    const Rect whole = Whole(picture.surface);
    const Vector4& b = picture.border;  // left, bottom, right, top; the picture's rows go down
    const double left = b.x, bottom = b.y, right = b.z, top = b.w;
    // Borders of 20 and 20 in a rectangle 30 wide give 30 / 40 = 0.75, so each takes 15 and the
    // middle column has no width. Zero borders keep 1 without dividing, as Place lets only
    // positive sizes through.
    const double fitX = left + right > place.width ? place.width / (left + right) : 1;
    const double fitY = top + bottom > place.height ? place.height / (top + bottom) : 1;
    // Four cut lines per axis bound the three parts. A picture 64 wide with side borders of 10,
    // drawn 200 wide, is cut at 0, 10, 54, 64 and placed at 0, 10, 190, 200. The y lines start
    // with the top border because surface rows go down.
    const std::array<double, 4> fromX{0, left, whole.width - right, whole.width};
    const std::array<double, 4> fromY{0, top, whole.height - bottom, whole.height};
    const std::array<double, 4> toX{0, left * fitX, place.width - right * fitX, place.width};
    const std::array<double, 4> toY{0, top * fitY, place.height - bottom * fitY, place.height};
    for (std::size_t row = 0; row < 3; ++row) {
      for (std::size_t column = 0; column < 3; ++column) {
        const Rect from{static_cast<float>(fromX[column]), static_cast<float>(fromY[row]),
                        static_cast<float>(fromX[column + 1] - fromX[column]),
                        static_cast<float>(fromY[row + 1] - fromY[row])};
        const Rect to{static_cast<float>(toX[column]), static_cast<float>(toY[row]),
                      static_cast<float>(toX[column + 1] - toX[column]),
                      static_cast<float>(toY[row + 1] - toY[row])};
        PaintPart(picture.surface, from, to, alpha);
      }
    }
  }

  // One part of a sliced picture: its own sub-surface, so that filtering at the part's edge
  // repeats the part's last pixels instead of reaching into its neighbour.
  void PaintPart(cairo_surface_t* picture, const Rect& from, const Rect& to, double alpha) {
    // Drops parts without area, such as a squeezed-out middle column or the strip of a zero
    // border, before the divisions below.
    if (from.width <= 0 || from.height <= 0 || to.width <= 0 || to.height <= 0) {
      return;
    }
    const SurfacePtr part(
        cairo_surface_create_for_rectangle(picture, from.x, from.y, from.width, from.height));
    cairo_save(cr_);
    cairo_translate(cr_, to.x, to.y);
    cairo_rectangle(cr_, 0, 0, to.width, to.height);
    cairo_clip(cr_);
    cairo_scale(cr_, to.width / from.width, to.height / from.height);
    cairo_set_source_surface(cr_, part.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
    cairo_paint_with_alpha(cr_, alpha);
    cairo_restore(cr_);
  }

  // A raw image shows its texture; without one there is nothing to show (the loading
  // screen's picture is empty until a picture is chosen).
  void DrawRawImage(const RawImage& raw, const Placement& place) {
    cairo_surface_t* picture = pictures_.GetTexture(raw.texture(), raw.color());
    if (picture == nullptr) {
      return;
    }
    // uvRect is in texture coordinates, v up; the surface's rows go down.
    const auto width = static_cast<float>(cairo_image_surface_get_width(picture));
    const auto height = static_cast<float>(cairo_image_surface_get_height(picture));
    const Rect& uv = raw.uvRect();
    // Turns the bottom-up v range into a top row: in a texture 100 high, y 0 and height 0.25 give
    // (1 - 0 - 0.25) * 100 = 75, so the last 25 rows show. Ranges beyond 0 to 1 show padded edge
    // pixels, not a repeated texture.
    const Rect source{uv.x * width, (1 - uv.y - uv.height) * height, uv.width * width,
                      uv.height * height};
    Paint(picture, source, place, raw.color().a, raw.color());
  }

  void DrawText(const Text& text, const Placement& place) {
    if (text.text().empty() || text.color().a <= 0) {
      return;
    }
    PangoLayout* layout =
        text_.Layout(text.text(), {text.font(), static_cast<float>(text.fontSize()),
                                   static_cast<float>(place.width), text.alignment()});
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double used = static_cast<double>(logical.height) / PANGO_SCALE;
    // Needs the anchors numbered row by row, three to a row: value 4 gives row 1, the middle. Text
    // 20 high in a rectangle 50 high then starts at 15; middle or lower text taller than its
    // rectangle starts above it, as nothing clips it here.
    const int row = static_cast<int>(text.alignment()) / 3;  // upper, middle, lower
    const double top = row == 0 ? 0 : (row == 1 ? (place.height - used) / 2 : place.height - used);
    cairo_save(cr_);
    cairo_translate(cr_, 0, top);
    const Color& color = text.color();
    // Translucent text is drawn opaque into a group and faded once as a whole, so spans with their
    // own colour fade with the rest and overlapping glyphs do not add up.
    if (color.a < 1) {
      cairo_push_group(cr_);
    }
    cairo_set_source_rgb(cr_, color.r, color.g, color.b);
    pango_cairo_show_layout(cr_, layout);
    if (color.a < 1) {
      cairo_pop_group_to_source(cr_);
      cairo_paint_with_alpha(cr_, color.a);
    }
    cairo_restore(cr_);
  }

  void DrawSlider(const Slider& slider, const Placement& place, bool drawTrack) {
    if (drawTrack) {
      SetColor(cr_, kSliderTrack);
      cairo_rectangle(cr_, 0, 0, place.width, place.height);
      cairo_fill(cr_);
    }
    const double filled = place.width * slider.normalizedValue();
    if (filled > 0) {
      // The gap is at most a quarter of the height, so the bar keeps at least half of it. At half
      // value in a slider 100 by 20, the bar runs from 2 to 48 and is 16 high; a fill narrower
      // than both gaps gets no width.
      const double inset = std::min(2.0, place.height / 4);
      SetColor(cr_, slider.IsInteractable() ? kSliderFill : Multiply(kSliderFill, kDisabled));
      cairo_rectangle(cr_, inset, inset, std::max(0.0, filled - 2 * inset),
                      place.height - 2 * inset);
      cairo_fill(cr_);
    }
  }

  void DrawButtonFace(const Placement& place, const Color& tint) {
    SetColor(cr_, Multiply(kButtonFace, tint));
    cairo_rectangle(cr_, 0, 0, place.width, place.height);
    // Keeps the path so that the stroke below can follow the same outline.
    cairo_fill_preserve(cr_);
    SetColor(cr_, Multiply(kButtonEdge, tint));
    cairo_set_line_width(cr_, 1);
    cairo_stroke(cr_);
  }

  cairo_t* cr_;
  Pictures& pictures_;
  TextLayouts& text_;
  const PointerLook& pointer_;
  int height_;
  std::vector<DrawnButton>& buttons_;
};

// Cairo hands the PNG over in pieces, so each call adds to the end of the vector that WritePng
// passes as closure.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto& bytes = *static_cast<std::vector<std::uint8_t>*>(closure);
  bytes.insert(bytes.end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

namespace {

// A sprite of that name in one of the bundle's atlases: a sprite taken from an atlas keeps
// only its own name, so that is what an image assigned it names.
std::shared_ptr<const Asset> FindInAtlases(AssetBundle& bundle, const std::string& name) {
  for (const std::string& entry : bundle.GetAllAssetNames()) {
    try {
      if (const auto atlas = bundle.LoadAsset<SpriteAtlas>(entry)) {
        if (auto sprite = atlas->GetSprite(name)) {
          return sprite;
        }
      }
    } catch (const std::exception&) {
      // A damaged atlas: another may hold the sprite.
      continue;
    }
  }
  return nullptr;
}

// The asset of `name` in one bundle: the entry of that name, else the first entry whose
// asset name it is ("icon" for "ui/icons/icon.png"), as widgets name their pictures, else
// for a sprite the atlas sprite of that name.
std::shared_ptr<const Asset> FindIn(AssetBundle& bundle, const std::string& name, AssetType type) {
  if (auto asset = bundle.LoadAsset(name, type)) {
    return asset;
  }
  for (const std::string& entry : bundle.GetAllAssetNames()) {
    // The exact name was already tried above. An entry that yields nothing for this type does not
    // end the search.
    if (entry != name && AssetNameOf(entry) == name) {
      if (auto asset = bundle.LoadAsset(entry, type)) {
        return asset;
      }
    }
  }
  return type == AssetType::Sprite ? FindInAtlases(bundle, name) : nullptr;
}

}  // namespace

AssetFinder FindInLoadedBundles(AssetLoader& loader) {
  // Names that found nothing are not searched again until the loaded bundles change.
  struct Misses {
    std::vector<const AssetBundle*> bundles;
    std::set<std::pair<std::string, AssetType>> names;
  };
  // Shared, because copying a std::function copies its target: the copies that Renderer gives to
  // its pictures and its fonts keep one record of misses.
  auto misses = std::make_shared<Misses>();
  return
      [&loader, misses](const std::string& name, AssetType type) -> std::shared_ptr<const Asset> {
        const std::vector<std::shared_ptr<AssetBundle>> bundles = loader.loadedBundles();
        std::vector<const AssetBundle*> now;
        for (const auto& bundle : bundles) {
          now.push_back(bundle.get());
        }
        // This has to come before the names are consulted, or a name missed earlier would stay
        // missing after its bundle loads.
        if (now != misses->bundles) {
          misses->bundles = std::move(now);
          misses->names.clear();
        }
        if (misses->names.contains({name, type})) {
          return nullptr;
        }
        for (auto it = bundles.rbegin(); it != bundles.rend(); ++it) {
          try {
            if (auto asset = FindIn(**it, name, type)) {
              return asset;
            }
          } catch (const std::exception&) {
            // A damaged entry of this name: the next bundle may hold a good one.
            continue;
          }
        }
        // Reached also when a bundle threw for this name, so a damaged entry is not tried again
        // until the bundles change.
        misses->names.insert({name, type});
        return nullptr;
      };
}

std::optional<std::string> WritePng(cairo_surface_t* surface, const std::filesystem::path& file) {
  std::vector<std::uint8_t> bytes;
  // Encoding finishes in memory before the disk is touched, so a failure here leaves an existing
  // file as it was.
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface, AppendBytes, &bytes);
  if (status != CAIRO_STATUS_SUCCESS) {
    return "cannot encode " + file.string() + ": " + cairo_status_to_string(status);
  }
  if (file.has_parent_path()) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
  }
  if (const std::optional<FileFailure> failure = WriteFileAtomically(file, bytes)) {
    return failure->Describe();
  }
  return std::nullopt;
}

// The cast relies on the finder returning only assets of the type asked for; a null result stays
// null.
Renderer::Renderer(Engine& engine, AssetFinder assets)
    : engine_(engine), pictures_(assets), text_([assets](const std::string& name) {
        return std::static_pointer_cast<const Font>(assets(name, AssetType::Font));
      }) {
  engine_.Extension<TextMeasurement>().measurer = &measurer_;
  systemId_ = engine_.frame().Add(FramePhase::Render, [this] { OnRender(); });
}

// Removes the callback, which holds `this`, and withdraws the measurer only if it is still this
// renderer's own, so one installed since then stays in place.
Renderer::~Renderer() {
  engine_.frame().Remove(systemId_);
  auto& measurement = engine_.Extension<TextMeasurement>();
  if (measurement.measurer == &measurer_) {
    measurement.measurer = nullptr;
  }
}

// Keeps the surface while the size stays the same. On a change the old one is released, so a
// pointer got from surface() should not be kept across a resize.
void Renderer::EnsureSurface(int width, int height) {
  if (surface_ && cairo_image_surface_get_width(surface_.get()) == width &&
      cairo_image_surface_get_height(surface_.get()) == height) {
    return;
  }
  surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
}

void Renderer::Draw() {
  const int width = std::max(1, engine_.screen().width());
  const int height = std::max(1, engine_.screen().height());
  EnsureSurface(width, height);
  cairo_t* cr = cairo_create(surface_.get());
  SetColor(cr, kClearColor);
  // SOURCE overwrites what the last drawing left in the reused surface; OVER must be back before
  // anything is blended on top.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  buttons_.clear();
  DrawSceneView(cr, engine_, height);
  Painter painter(cr, pictures_, text_, pointer_, height, buttons_);
  painter.DrawCanvases(engine_);
  painter.DrawLabels(engine_.gui().lastPass());
  cairo_destroy(cr);
  // Completes pending drawing so that the pixels can be read directly.
  cairo_surface_flush(surface_.get());
  text_.Sweep();
  pictures_.Sweep();
  ++framesDrawn_;
}

// Walks the drawing order backwards, so the topmost button comes first. Corners are those of the
// last drawing, but interactability is asked now; a button that is gone or not interactable is
// passed over and lets one beneath it be found.
Button* Renderer::ButtonAt(const Vector2& point) const {
  for (auto it = buttons_.rbegin(); it != buttons_.rend(); ++it) {
    Button* button = it->button.Get();
    if (button != nullptr && button->IsInteractable() && Inside(it->corners, point)) {
      return button;
    }
  }
  return nullptr;
}

void Renderer::OnRender() {
  if (!engine_.screen().screenWanted()) {
    return;
  }
  // Taken before drawing, so each file shows a picture drawn after it was asked for. A failed
  // write is logged and the others still go ahead.
  const std::vector<std::filesystem::path> captures = engine_.screen().TakeCaptureRequests();
  Draw();
  for (const std::filesystem::path& file : captures) {
    if (const std::optional<std::string> error = WritePng(surface_.get(), file)) {
      engine_.console().LogError("screen capture failed: " + *error);
    }
  }
  presented_.Emit(surface_.get());
}

}  // namespace qorvale::platform::render
