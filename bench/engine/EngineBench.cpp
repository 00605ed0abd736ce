// Per-frame cost of the engine with idle components: it must grow no worse than linearly
// with their number, stay close to the same passes written as direct calls, and allocate
// nothing once the scene is steady.
#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"
#include "support/CountingNew.h"
#include "support/RatioReporter.h"

namespace {

using qorvale::platform::Component;
using qorvale::platform::Engine;
using qorvale::platform::ManualClock;

class Idle : public Component {
 protected:
  void Update() override {}
};

// Calls the idle components' Update through the virtual call the engine makes: the least a
// frame must do, since transforms and the passes Idle does not override are not called.
class Passes : public Idle {
 public:
  static void Run(const std::vector<Idle*>& components) {
    for (Idle* c : components) {
      (c->*&Passes::Update)();
    }
  }
};

// Objects of ten components (a transform and nine idle ones), plus one inactive object whose
// component waits for its Start every frame.
std::vector<Idle*> BuildScene(Engine& engine, std::int64_t count) {
  std::vector<Idle*> components;
  for (std::int64_t i = 0; i < count / 10; ++i) {
    auto* object = engine.CreateObject("o" + std::to_string(i));
    for (int k = 0; k < 9; ++k) {
      components.push_back(object->AddComponent<Idle>());
    }
  }
  auto* waiting = engine.CreateObject("waiting");
  waiting->SetActive(false);
  waiting->AddComponent<Idle>();
  return components;
}

void BM_FrameWithIdleComponents(benchmark::State& state) {
  Engine engine(std::make_unique<ManualClock>());
  const auto count = state.range(0);
  BuildScene(engine, count);
  engine.RunFrame();
  const auto before = qorvale::bench::allocations.load();
  for (auto _ : state) {
    engine.RunFrame();
  }
  const auto allocated = qorvale::bench::allocations.load() - before;
  state.counters["allocs/frame"] =
      static_cast<double>(allocated) / static_cast<double>(state.iterations());
  if (allocated != 0) {
    state.SkipWithError("a steady frame allocated");
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_FrameWithIdleComponents)->Arg(1000)->Arg(10000);

void BM_DirectPassesReference(benchmark::State& state) {
  Engine engine(std::make_unique<ManualClock>());
  const auto components = BuildScene(engine, state.range(0));
  for (auto _ : state) {
    Passes::Run(components);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DirectPassesReference)->Arg(1000);

}  // namespace

int main(int argc, char** argv) {
  return qorvale::bench::RunWithRatios(
      argc, argv,
      {{"BM_FrameWithIdleComponents/10000", "BM_FrameWithIdleComponents/1000",
        "frame with 10,000 vs 1,000 idle components", 11.0},
       {"BM_FrameWithIdleComponents/1000", "BM_DirectPassesReference/1000",
        "frame with 1,000 components vs the same passes as direct calls", 0}});
}
