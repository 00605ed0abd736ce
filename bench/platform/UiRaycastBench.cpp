// A UI ray cast over 1,000 widgets on a screen-space canvas, against the plain loop of
// rectangle-contains tests over the same rectangles (the least any ray cast must do), in one
// run. Time per iteration is one cast; both must find the same topmost widget.
#include <random>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/engine/SceneObject.h"
#include "platform/engine/Transform.h"
#include "platform/ui/EventSystem.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Widgets.h"
#include "support/RatioReporter.h"

namespace {

using namespace qorvale::platform;

constexpr int kWidgets = 1000;
constexpr int kPoints = 1024;

// Widgets of 20 to 200 pixels placed at random on an 800×600 screen, each nested under the
// one before in groups of ten, so the walk meets depth as well as breadth.
class Scene {
 public:
  Scene() {
    engine.screen().SetResolution(800, 600);
    SceneObject* canvas = engine.CreateObject("Canvas");
    canvas->AddComponent<Canvas>();
    std::mt19937 random(5);
    std::uniform_real_distribution<float> x(0, 780), y(0, 580), side(20, 200);
    Transform* parent = canvas->transform();
    Vector2 parentOrigin;
    for (int i = 0; i < kWidgets; ++i) {
      if (i % 10 == 0) {
        parent = canvas->transform();
        parentOrigin = {};
      }
      const Rect area{x(random), y(random), side(random), side(random)};
      SceneObject* object = engine.CreateObject("w", parent);
      auto* rect = object->AddComponent<RectTransform>();
      rect->set_anchorMin({0, 0});
      rect->set_anchorMax({0, 0});
      rect->set_pivot({0, 0});
      rect->set_sizeDelta({area.width, area.height});
      rect->set_anchoredPosition({area.x - parentOrigin.x, area.y - parentOrigin.y});
      object->AddComponent<Image>();
      drawOrder.push_back({object, area});
      parent = object->transform();
      parentOrigin = {area.x, area.y};
    }
    for (int i = 0; i < kPoints; ++i) {
      points.push_back({x(random), y(random)});
    }
  }

  struct Drawn {
    SceneObject* object;
    Rect area;
  };
  Engine engine{std::make_unique<ManualClock>()};
  std::vector<Drawn> drawOrder;  // depth first, as drawn
  std::vector<Vector2> points;
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

SceneObject* PlainLoop(const Scene& scene, const Vector2& p) {
  SceneObject* top = nullptr;
  for (const auto& [object, a] : scene.drawOrder) {
    if (p.x >= a.x && p.x <= a.x + a.width && p.y >= a.y && p.y <= a.y + a.height) {
      top = object;
    }
  }
  return top;
}

SceneObject* Topmost(Scene& scene, const Vector2& p) {
  const auto hits = RaycastGraphics(scene.engine, p);
  return hits.empty() ? nullptr : hits.front();
}

void BM_UiRaycast1000Widgets(benchmark::State& state) {
  Scene& scene = TheScene();
  for (const Vector2& p : scene.points) {
    if (Topmost(scene, p) != PlainLoop(scene, p)) {
      state.SkipWithError("the ray cast and the plain loop disagree");
      return;
    }
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Topmost(scene, scene.points[i++ % kPoints]));
  }
}
BENCHMARK(BM_UiRaycast1000Widgets)->Unit(benchmark::kMicrosecond);

void BM_RectangleLoop1000Widgets(benchmark::State& state) {
  Scene& scene = TheScene();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(PlainLoop(scene, scene.points[i++ % kPoints]));
  }
}
BENCHMARK(BM_RectangleLoop1000Widgets)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return qorvale::bench::RunWithRatios(
      argc, argv,
      {{"BM_UiRaycast1000Widgets", "BM_RectangleLoop1000Widgets",
        "UI ray cast over 1,000 widgets vs a plain loop of rectangle tests", 0}});
}
