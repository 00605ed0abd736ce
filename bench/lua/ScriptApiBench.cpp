#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "boot/ScriptRegistration.h"
#include "platform/lua/State.h"
#include "platform/runtime/Runtime.h"
#include "support/RatioReporter.h"

// The whole script surface: building it on a new state, and finding a component from a
// script against the plain table lookup a script would otherwise do.
namespace qorvale {
namespace {

std::unique_ptr<Runtime> MakeRuntime() {
  platform::Config config;
  const auto folder = std::filesystem::temp_directory_path() / "qorvale-script-api-bench";
  config.persistentDataPath = folder / "persistent";
  config.builtinPath = folder / "builtin";
  return std::make_unique<Runtime>(config, std::make_unique<platform::ManualClock>());
}

void BuildScriptApi(benchmark::State& bench) {
  auto runtime = MakeRuntime();
  for (auto _ : bench) {
    lua::State state;
    RegisterScriptApi(state, *runtime);
    benchmark::DoNotOptimize(state.L());
  }
}
BENCHMARK(BuildScriptApi)->Unit(benchmark::kMicrosecond);

// Runs `step` of the script a few hundred times per iteration, so the call into Lua is
// spread thin.
void RunScript(benchmark::State& bench, const char* script) {
  auto runtime = MakeRuntime();
  lua::State state;
  RegisterScriptApi(state, *runtime);
  state.DoString(script, "bench");
  lua::FunctionRef run = state.GetFunction("Run");
  for (auto _ : bench) run.Call();
  bench.SetItemsProcessed(bench.iterations() * 256);
}

// The compiler would hoist the invariant table read out of the loop, and a call into C stops
// its traces anyway: both sides run interpreted.
constexpr const char* kSetUp =
    "jit.off()\n"
    "local go = SceneObject('bench')\n"
    "local T = Transform\n"
    "local byType = {[T] = go.transform}\n";

void GetComponentByType(benchmark::State& bench) {
  RunScript(bench, (std::string(kSetUp) +
                    "function Run() for i = 1, 256 do local c = go:GetComponent(T) end end")
                       .c_str());
}
BENCHMARK(GetComponentByType);

void TransformProperty(benchmark::State& bench) {
  RunScript(bench, (std::string(kSetUp) +
                    "function Run() for i = 1, 256 do local c = go.transform end end")
                       .c_str());
}
BENCHMARK(TransformProperty);

void TableLookup(benchmark::State& bench) {
  RunScript(bench,
            (std::string(kSetUp) + "function Run() for i = 1, 256 do local c = byType[T] end end")
                .c_str());
}
BENCHMARK(TableLookup);

}  // namespace
}  // namespace qorvale

int main(int argc, char** argv) {
  return qorvale::bench::RunWithRatios(
      argc, argv,
      {{"TransformProperty", "TableLookup", "go.transform / Lua table lookup", 0},
       {"GetComponentByType", "TableLookup", "go:GetComponent(T) / Lua table lookup", 0}});
}
