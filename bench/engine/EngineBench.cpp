// Per-frame cost of the engine with idle components: it must grow no worse than
// linearly with their number.
#include "platform/engine/Engine.h"
#include "support/RatioReporter.h"

namespace {

using qorvale::platform::Component;
using qorvale::platform::Engine;
using qorvale::platform::ManualClock;

class Idle : public Component {
 protected:
  void Update() override {}
};

void BM_FrameWithIdleComponents(benchmark::State& state) {
  Engine engine(std::make_unique<ManualClock>());
  const auto count = state.range(0);
  for (std::int64_t i = 0; i < count / 10; ++i) {
    auto* object = engine.CreateObject("o" + std::to_string(i));
    for (int k = 0; k < 9; ++k) {  // with its transform, ten components per object
      object->AddComponent<Idle>();
    }
  }
  engine.RunFrame();
  for (auto _ : state) {
    engine.RunFrame();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_FrameWithIdleComponents)->Arg(1000)->Arg(10000);

}  // namespace

int main(int argc, char** argv) {
  return qorvale::bench::RunWithRatios(
      argc, argv,
      {{"BM_FrameWithIdleComponents/10000", "BM_FrameWithIdleComponents/1000",
        "frame with 10,000 vs 1,000 idle components", 11.0}});
}
