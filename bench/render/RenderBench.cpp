// What drawing costs. A 1280×720 frame of a sample UI (200 widgets, half of them text, the
// panels nine-sliced) must
// leave a quarter of the 30 fps frame interval free; against clearing and copying the same
// surface it is shown for comparison. Without a screen wanted the renderer must cost nothing
// measurable: 300 frames of the same scene with the renderer attached and idle against the
// same engine without one (what the QORVALE_RENDERER=OFF build leaves), and with a screen
// drawn every frame for comparison.
#include <cairo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/assets/Assets.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"
#include "platform/render/Renderer.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Widgets.h"
#include "support/RatioReporter.h"

namespace {

using namespace qorvale::platform;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kHeadlessFrames = 300;

SceneObject* Placed(Engine& engine, SceneObject* parent, Vector2 min, Vector2 max) {
  SceneObject* object = engine.CreateObject("w", parent->transform());
  auto* rect = object->AddComponent<RectTransform>();
  rect->set_anchorMin(min);
  rect->set_anchorMax(max);
  rect->set_sizeDelta({-4, -4});
  rect->set_anchoredPosition({0, 0});
  return object;
}

// A grid of 50 cards, each a sliced panel image, a title, a line of rich text, and a button with
// its caption: 200 widgets, 100 of them text.
void BuildSampleUi(Engine& engine) {
  engine.screen().SetResolution(kWidth, kHeight);
  SceneObject* root = engine.CreateObject("Canvas");
  root->AddComponent<RectTransform>();
  root->AddComponent<Canvas>()->FitScreen();
  for (int i = 0; i < 50; ++i) {
    const float x = static_cast<float>(i % 10) / 10;
    const float y = static_cast<float>(i / 10) / 5;
    SceneObject* card = Placed(engine, root, {x, y}, {x + 0.1f, y + 0.2f});
    auto* panel = card->AddComponent<Image>();
    panel->set_color({0.15f, 0.2f, 0.3f, 0.95f});
    panel->set_sprite("panel");
    panel->set_type(ImageType::Sliced);
    auto* title = Placed(engine, card, {0, 0.7f}, {1, 1})->AddComponent<Text>();
    title->set_text("Item " + std::to_string(i + 1));
    title->set_fontSize(16);
    auto* line = Placed(engine, card, {0, 0.35f}, {1, 0.7f})->AddComponent<Text>();
    line->set_text("[FFCC33]+" + std::to_string(i * 7) + "[-] 金币 gold");
    line->set_fontSize(13);
    SceneObject* button = Placed(engine, card, {0.1f, 0.05f}, {0.9f, 0.35f});
    button->AddComponent<Button>();
    Placed(engine, button, {0, 0}, {1, 1})->AddComponent<Text>()->set_text("OK");
  }
}

// A 24×24 panel sprite with 8-pixel borders: a light frame round a dark middle.
std::shared_ptr<const Sprite> PanelSprite() {
  constexpr int kSize = 24;
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const bool frame = x < 4 || y < 4 || x >= kSize - 4 || y >= kSize - 4;
      const std::uint8_t shade = frame ? 230 : 90;
      rgba.insert(rgba.end(), {shade, shade, shade, 255});
    }
  }
  auto texture = std::make_shared<const Texture2D>("panel", kSize, kSize, std::move(rgba));
  return std::make_shared<const Sprite>("panel", texture, Rect{0, 0, kSize, kSize},
                                        Vector4{8, 8, 8, 8});
}

render::AssetFinder PanelOnly() {
  return [panel = PanelSprite()](const std::string& name,
                                 AssetType type) -> std::shared_ptr<const Asset> {
    return name == "panel" && type == AssetType::Sprite ? panel : nullptr;
  };
}

void BM_DrawSampleUi(benchmark::State& state) {
  Engine engine(std::make_unique<ManualClock>());
  BuildSampleUi(engine);
  render::Renderer renderer(engine, PanelOnly());
  renderer.Draw();  // fonts, layouts and pictures are made once
  for (auto _ : state) {
    renderer.Draw();
  }
}
BENCHMARK(BM_DrawSampleUi)->Unit(benchmark::kMillisecond);

void BM_ClearAndCopy(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cr = cairo_create(copy);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(copy);
  }
  cairo_surface_destroy(copy);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_ClearAndCopy)->Unit(benchmark::kMillisecond);

// The 30 fps frame interval as a "benchmark", so that the ratio to it is printed like the rest.
void BM_FrameInterval(benchmark::State& state) {
  for (auto _ : state) {
    state.SetIterationTime(1.0 / 30);
  }
}
BENCHMARK(BM_FrameInterval)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

enum class Screen { NoRenderer, NotWanted, DrawnEachFrame };

void HeadlessFrames(benchmark::State& state, Screen screen) {
  Engine engine(std::make_unique<ManualClock>());
  BuildSampleUi(engine);
  std::optional<render::Renderer> renderer;
  if (screen != Screen::NoRenderer) {
    renderer.emplace(engine, PanelOnly());
  }
  if (screen == Screen::DrawnEachFrame) {
    engine.screen().AddViewer();
  }
  engine.RunFrame();
  for (auto _ : state) {
    for (int i = 0; i < kHeadlessFrames; ++i) {
      engine.RunFrame();
    }
  }
}

void BM_HeadlessNoRenderer(benchmark::State& state) {
  HeadlessFrames(state, Screen::NoRenderer);
}
void BM_HeadlessScreenNotWanted(benchmark::State& state) {
  HeadlessFrames(state, Screen::NotWanted);
}
void BM_HeadlessScreenEachFrame(benchmark::State& state) {
  HeadlessFrames(state, Screen::DrawnEachFrame);
}
BENCHMARK(BM_HeadlessNoRenderer)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_HeadlessScreenNotWanted)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_HeadlessScreenEachFrame)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  return qorvale::bench::RunWithRatios(
      argc, argv,
      {{"BM_DrawSampleUi", "BM_ClearAndCopy", "drawing the sample UI vs clear and copy", 0},
       {"BM_DrawSampleUi", "BM_FrameInterval/iterations:1/manual_time",
        "drawing the sample UI vs the 33.3 ms frame interval", 0.75},
       {"BM_HeadlessScreenNotWanted/min_time:1.000", "BM_HeadlessNoRenderer/min_time:1.000",
        "300 headless frames, renderer idle vs no renderer", 1.02},
       {"BM_HeadlessScreenEachFrame/iterations:2", "BM_HeadlessNoRenderer/min_time:1.000",
        "300 frames with the screen drawn each frame vs no renderer", 0}});
}
