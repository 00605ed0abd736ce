// Helper.FillLuaComps over a screen of 1,000 objects, 300 of them prefixed (10 Dir_ panels
// and 290 widgets), against a script filling a table with the same 1,000 names and values
// in the same run. The per_object counter is the time per object (target: 2 µs or less).
#include <filesystem>
#include <string>

#include "boot/LuaManager.h"
#include "platform/runtime/Runtime.h"
#include "platform/ui/Widgets.h"
#include "support/RatioReporter.h"

namespace qorvale {
namespace {

constexpr int kPanels = 40;
constexpr int kChildrenPerPanel = 24;  // 40 + 40 × 24 = 1,000 objects below the root
constexpr int kObjects = kPanels + kPanels * kChildrenPerPanel;
constexpr int kDirPanels = 10;
constexpr int kWidgets = 290;

template <class W>
void AddWidget(platform::Engine& engine, platform::Transform* parent, const std::string& name) {
  engine.CreateObject(name, parent)->AddComponent<W>();
}

// Every third or so leaf gets a widget prefix and its widget, until 290 have one.
platform::SceneObject* BuildScreen(platform::Engine& engine) {
  platform::SceneObject* root = engine.CreateObject("Screen");
  int widgets = 0;
  for (int p = 0; p < kPanels; ++p) {
    const std::string panelName = (p < kDirPanels ? "Dir_Panel" : "Panel") + std::to_string(p);
    platform::Transform* panel = engine.CreateObject(panelName, root->transform())->transform();
    for (int c = 0; c < kChildrenPerPanel; ++c) {
      const std::string id = std::to_string(p) + "_" + std::to_string(c);
      if (widgets < kWidgets && (p * kChildrenPerPanel + c) % 3 == 0) {
        switch (widgets++ % 4) {
          case 0:
            AddWidget<platform::Text>(engine, panel, "Txt_" + id);
            break;
          case 1:
            AddWidget<platform::Button>(engine, panel, "Btn_" + id);
            break;
          case 2:
            AddWidget<platform::Image>(engine, panel, "Img_" + id);
            break;
          default:
            AddWidget<platform::Slider>(engine, panel, "Sld_" + id);
            break;
        }
      } else {
        engine.CreateObject("Item" + id, panel);
      }
    }
  }
  return root;
}

struct Screen {
  std::unique_ptr<Runtime> runtime;
  lua_State* L = nullptr;
};

Screen MakeScreen() {
  platform::Config config;
  config.persistentDataPath = std::filesystem::temp_directory_path() / "qorvale-bench-script";
  Screen screen;
  screen.runtime = std::make_unique<Runtime>(config, std::make_unique<platform::ManualClock>());
  LuaManager::Instance().Create();
  screen.L = LuaManager::Instance().LuaState_()->L();
  lua::Push(screen.L, BuildScreen(screen.runtime->engine()));
  lua_setglobal(screen.L, "screen");
  return screen;
}

void SetPerObject(benchmark::State& bench) {
  bench.counters["per_object"] = benchmark::Counter(
      kObjects, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void FillLuaComps(benchmark::State& bench) {
  Screen screen = MakeScreen();
  lua::State& state = *LuaManager::Instance().LuaState_();
  state.DoString("function Fill() local t = {} Helper.FillLuaComps(screen.transform, t) end",
                 "=bench");
  const lua::FunctionRef fill = state.GetFunction("Fill");
  for (auto _ : bench) {
    fill.Call();
  }
  SetPerObject(bench);
}
BENCHMARK(FillLuaComps);

// The same names and values, already collected, stored by a script loop.
void LuaTableFill(benchmark::State& bench) {
  Screen screen = MakeScreen();
  lua::State& state = *LuaManager::Instance().LuaState_();
  state.DoString(R"(
    names, values = {}, {}
    local t = {} Helper.FillLuaComps(screen.transform, t)
    for k, v in pairs(t) do
      if type(v) ~= "table" then names[#names + 1] = k values[#values + 1] = v end
    end
    function Fill()
      local t, names, values = {}, names, values
      for i = 1, #names do t[names[i]] = values[i] end
    end
  )",
                 "=bench");
  const lua::FunctionRef fill = state.GetFunction("Fill");
  for (auto _ : bench) {
    fill.Call();
  }
  SetPerObject(bench);
}
BENCHMARK(LuaTableFill);

}  // namespace
}  // namespace qorvale

int main(int argc, char** argv) {
  return qorvale::bench::RunWithRatios(
      argc, argv, {{"FillLuaComps", "LuaTableFill", "FillLuaComps / script table fill", 0}});
}
