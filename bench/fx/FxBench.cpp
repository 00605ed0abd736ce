// The per-frame cost of live effects following their parents, 10,000 against 1,000 (it must
// grow no faster than the number of effects), as a whole frame and as the effects' own step,
// and CreateFx taking a pooled effect against CreateFx making one from its template, in the
// same run.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/SharedValues.h"
#include "core/ShellSettings.h"
#include "fx/FxApi.h"
#include "fx/FxComp.h"
#include "fx/FxManager.h"
#include "platform/assets/BundleWriter.h"
#include "platform/runtime/Runtime.h"
#include "resources/HotResManager.h"
#include "support/RatioReporter.h"

namespace {

namespace fs = std::filesystem;
using namespace qorvale;

// An effect as authors make them: a root with the effect component, a looping particle system
// and a few parts below it.
constexpr const char* kEffect = R"({"name": "Spark",
  "components": [{"type": "FxComp", "fields": {"lifeTime": -1, "offsetY_": 0.5}}],
  "children": [
    {"name": "Glow", "position": [0, 0.2, 0], "components": [{"type": "ParticleSystem",
        "fields": {"duration": 1, "startLifetime": 0.5, "rateOverTime": 8}}]},
    {"name": "Ring", "scale": [2, 2, 2], "children": [{"name": "Dust"}]},
    {"name": "Flash", "euler": [90, 0, 0]}]})";

// A runtime with the effect bundle in its data folder and an effect container; new for each
// benchmark so that one's objects do not weigh on the next.
class BenchShell {
 public:
  BenchShell()
      : folder_(fs::temp_directory_path() / ("qorvale-fx-bench-" + std::to_string(getpid()))) {
    platform::Config config;
    config.persistentDataPath = folder_;
    runtime_ = std::make_unique<Runtime>(config, std::make_unique<platform::ManualClock>());
    core::ShellSettings settings;
    settings.hotUpdate = false;
    core::InstallSettings(*runtime_, std::move(settings));
    fx::Register(runtime_->components());
    fs::create_directories(folder_);
    platform::BundleWriter writer;
    writer.Add("spark.tpl", platform::AssetType::Template, kEffect);
    writer.FinishToFile(folder_ / "fx_spark.tpl");
    auto item = std::make_shared<HotResManager::Item>();
    item->name = "fx_spark.tpl";
    item->path = HotResManager::ePath::ePath_PersistantDataPath;
    HotResManager::items_().Add(std::move(item));
    platform::Engine& engine = runtime_->engine();
    core::Shared().mainLogicObj = engine.CreateObject("Logic");
    FxManager::fxContainer() = engine.CreateObject("FxContainer")->transform();
    if (FxManager::CreateFx("Spark", 1, {}, 0, nullptr, std::nullopt) == nullptr) {
      std::fprintf(stderr, "the bench effect did not load\n");
      std::exit(2);
    }
  }
  ~BenchShell() {
    runtime_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  platform::Engine& engine() { return runtime_->engine(); }

 private:
  fs::path folder_;
  std::unique_ptr<Runtime> runtime_;
};

// `count` effects, each following a parent of its own.
struct Following {
  std::vector<platform::Transform*> parents;
  std::vector<FxComp*> effects;

  Following(platform::Engine& engine, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
      platform::Transform* parent = engine.CreateObject("Hero")->transform();
      parent->set_position({static_cast<float>(i), 0, 0});
      effects.push_back(
          FxManager::CreateFx("Spark", static_cast<std::int32_t>(i % 8), {}, 0, parent, "root"));
      parents.push_back(parent);
    }
  }
  void MoveParents(float x) {
    for (platform::Transform* parent : parents) {
      parent->set_position({x, 0, 0});
    }
  }
};

// A whole frame: the engine's passes over every component, the particles, the effects' step.
void FollowingFrame(benchmark::State& state) {
  BenchShell shell;
  Following following(shell.engine(), state.range(0));
  float x = 0;
  for (auto _ : state) {
    following.MoveParents(x += 0.01f);
    shell.engine().RunFrame();
  }
  state.counters["effects"] = static_cast<double>(state.range(0));
}
BENCHMARK(FollowingFrame)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The effects' own per-frame step alone, called as the engine's late pass calls it.
void FollowingStep(benchmark::State& state) {
  BenchShell shell;
  Following following(shell.engine(), state.range(0));
  float x = 0;
  for (auto _ : state) {
    following.MoveParents(x += 0.01f);
    for (FxComp* fx : following.effects) {
      fx->LateUpdate();
    }
  }
  state.counters["effects"] = static_cast<double>(state.range(0));
}
BENCHMARK(FollowingStep)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Creation and removal: the effect goes back to the pool each time.
void CreateFxFromPool(benchmark::State& state) {
  BenchShell shell;
  for (auto _ : state) {
    FxManager::RemoveFx(FxManager::CreateFx("Spark", 1, {1, 0, 0}, 90, nullptr, std::nullopt));
  }
}
BENCHMARK(CreateFxFromPool)->Unit(benchmark::kMicrosecond);

// Creation only: the pool is emptied and the effect destroyed outside the timing.
void CreateFxFromTemplate(benchmark::State& state) {
  BenchShell shell;
  FxManager::fxCache().clear();
  for (auto _ : state) {
    FxComp* fx = FxManager::CreateFx("Spark", 1, {1, 0, 0}, 90, nullptr, std::nullopt);
    state.PauseTiming();
    FxManager::fxList().clear();
    shell.engine().DestroyImmediate(fx->gameObject());
    state.ResumeTiming();
  }
}
BENCHMARK(CreateFxFromTemplate)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunWithRatios(argc, argv,
                              {{"FollowingFrame/10000", "FollowingFrame/1000",
                                "frame with 10,000 following effects vs 1,000", 11.0},
                               {"FollowingStep/10000", "FollowingStep/1000",
                                "effects' own step, 10,000 following effects vs 1,000", 11.0},
                               {"CreateFxFromPool", "CreateFxFromTemplate",
                                "CreateFx from the pool vs from the template", 0.2}});
}
