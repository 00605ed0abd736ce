// A ray cast among 10,000 boxes: through the physics world's broad phase, against asking every
// box on its own (the brute force), over the same boxes and rays in one run. Time per
// iteration is one ray; both must find the same nearest box.
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"
#include "platform/physics/Colliders.h"
#include "platform/physics/Physics.h"
#include "support/RatioReporter.h"

namespace {

using namespace qorvale::platform;

constexpr int kBoxes = 10000;
constexpr int kRays = 1024;

// Boxes of 1 to 5 units, turned at random, in a 1,000-unit cube; rays from its sides inward.
class Scene {
 public:
  Scene() {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> place(0, 1000);
    std::uniform_real_distribution<float> side(1, 5);
    std::uniform_real_distribution<float> angle(0, 360);
    for (int i = 0; i < kBoxes; ++i) {
      SceneObject* object = engine.CreateObject("box");
      object->transform()->set_position({place(random), place(random), place(random)});
      object->transform()->set_rotation(
          Quaternion::Euler(angle(random), angle(random), angle(random)));
      auto* box = object->AddComponent<BoxCollider>();
      box->set_size({side(random), side(random), side(random)});
      boxes.push_back(box);
    }
    for (int i = 0; i < kRays; ++i) {
      const Vector3 from{place(random), place(random), -10};
      const Vector3 to{place(random), place(random), 1010};
      rays.emplace_back(from, to - from);
    }
    Physics::Of(engine).SyncTransforms();
  }

  Engine engine{std::make_unique<ManualClock>()};
  std::vector<BoxCollider*> boxes;
  std::vector<Ray> rays;
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

Collider* BruteForce(Scene& scene, const Ray& ray) {
  Collider* nearest = nullptr;
  float best = std::numeric_limits<float>::infinity();
  for (BoxCollider* box : scene.boxes) {
    if (const auto hit = box->Raycast(ray); hit && hit->distance < best) {
      best = hit->distance;
      nearest = box;
    }
  }
  return nearest;
}

void BM_RaycastBroadPhase10000Boxes(benchmark::State& state) {
  Scene& scene = TheScene();
  Physics& physics = Physics::Of(scene.engine);
  for (int i = 0; i < 64; ++i) {
    const auto hit = physics.Raycast(scene.rays[static_cast<std::size_t>(i)]);
    if ((hit ? hit->collider : nullptr) !=
        BruteForce(scene, scene.rays[static_cast<std::size_t>(i)])) {
      state.SkipWithError("the broad phase and the brute force disagree");
      return;
    }
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(physics.Raycast(scene.rays[i++ % kRays]));
  }
}
BENCHMARK(BM_RaycastBroadPhase10000Boxes)->Unit(benchmark::kMicrosecond);

void BM_RaycastBruteForce10000Boxes(benchmark::State& state) {
  Scene& scene = TheScene();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(BruteForce(scene, scene.rays[i++ % kRays]));
  }
}
BENCHMARK(BM_RaycastBruteForce10000Boxes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return qorvale::bench::RunWithRatios(
      argc, argv,
      {{"BM_RaycastBroadPhase10000Boxes", "BM_RaycastBruteForce10000Boxes",
        "ray cast among 10,000 boxes: broad phase vs brute force", 0.1}});
}
