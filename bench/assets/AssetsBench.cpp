// Bundles: opening a 64 MiB bundle file and loading one small asset from it must cost a small
// fraction of reading the whole file once (as `cat FILE > /dev/null` does), both from the page
// cache. Templates: instantiating a template of 1,000 objects (µs per object: the inverse of
// items_per_second), against making the same objects and components by hand.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "platform/assets/AssetBundle.h"
#include "platform/assets/BundleWriter.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Transform.h"
#include "platform/registry/ComponentRegistry.h"
#include "platform/runtime/PlatformComponents.h"
#include "platform/ui/Widgets.h"
#include "support/RatioReporter.h"

namespace {

namespace fs = std::filesystem;
using namespace qorvale::platform;

// Total payload of the large entries: 64 MiB in pieces of 1 MiB makes 64 of them.
constexpr std::size_t kBundleSize = 64u << 20;
constexpr std::size_t kEntrySize = 1u << 20;
// Counts the panels and their items, 10 + 10 * 99 = 1,000; the root comes on top of these.
constexpr int kObjects = 1000;

// Made on first use, removed at exit.
class BenchBundle {
 public:
  // The process id in the name keeps two runs at the same time from overwriting or deleting each
  // other's file.
  BenchBundle()
      : path_(fs::temp_directory_path() / ("qorvale-assets-bench-" + std::to_string(getpid()))) {
    // The fixed seed gives the same bytes on each run, and random bytes leave next to nothing for
    // compression to gain.
    std::mt19937 random(7);
    BundleWriter writer;
    std::vector<std::uint8_t> data(kEntrySize);
    for (std::size_t i = 0; i < kBundleSize / kEntrySize; ++i) {
      for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
      writer.Add("textures/big" + std::to_string(i) + ".bytes", AssetType::Text, data);
    }
    writer.Add("lua/main.lua", AssetType::Text, "print('the one small asset')");
    writer.FinishToFile(path_);
  }
  // A copy would hold the same path, and the first one destroyed would remove the file under the
  // other.
  BenchBundle(const BenchBundle&) = delete;
  BenchBundle& operator=(const BenchBundle&) = delete;
  ~BenchBundle() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The static builds the bundle on the first call, so the benchmarks call this before their loop;
// inside it, writing 64 MiB would be timed.
const fs::path& BundleFile() {
  static const BenchBundle bundle;
  return bundle.path();
}

// Each pass opens the bundle afresh and unloads it again, so the unload is part of the measured
// time. Engine, registry and loader are made once, outside it.
void BM_OpenBundleAndLoadOneSmallAsset(benchmark::State& state) {
  Engine engine(std::make_unique<ManualClock>());
  ComponentRegistry registry;
  const auto loader = AssetLoader::Create(engine, registry);
  const fs::path& file = BundleFile();
  for (auto _ : state) {
    const auto bundle = loader->LoadFromFile(file);
    benchmark::DoNotOptimize(bundle->LoadAsset<TextAsset>("lua/main.lua")->bytes().data());
    bundle->Unload();
  }
}
BENCHMARK(BM_OpenBundleAndLoadOneSmallAsset)->Unit(benchmark::kMicrosecond);

// Reads with plain system calls into one reused buffer; 64 MiB takes about 512 reads of 128 KiB.
void BM_ReadWholeFile(benchmark::State& state) {
  const fs::path& file = BundleFile();
  std::vector<char> buffer(128 << 10);  // cat's buffer size
  for (auto _ : state) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t total = 0;
    for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) {
      total += static_cast<std::size_t>(n);
    }
    close(fd);
    // A failed open or read also ends the loop above, with too few bytes counted; the size check
    // reports that as an error instead of a falsely fast time.
    if (total != fs::file_size(file)) state.SkipWithError("short read");
  }
}
BENCHMARK(BM_ReadWholeFile)->Unit(benchmark::kMicrosecond);

// 10 panels of 99 items each under one root: 1,000 objects, each with a text widget.
std::shared_ptr<const ObjectTemplate> Panels() {
  // The comma goes in front of each element but the first, which keeps the arrays valid JSON. Only
  // the 990 items carry a Text; the root and the panels have no components listed.
  std::string json = R"({"name": "Root", "children": [)";
  for (int p = 0; p < 10; ++p) {
    json += std::string(p ? "," : "") + R"({"name": "Panel)" + std::to_string(p) +
            R"(", "position": [0, 1, 0], "children": [)";
    for (int i = 0; i < 99; ++i) {
      json += std::string(i ? "," : "") + R"({"name": "Txt_Item)" + std::to_string(i) +
              R"(", "position": [1, 2, 3], "scale": [2, 2, 2], "components": [{"type": "Text",
              "fields": {"text": "item", "color": [1, 0.5, 0, 1]}}]})";
    }
    json += "]}";
  }
  json += "]}";
  return ObjectTemplate::Parse(
      "panels.tpl", std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

// Only the making is timed: destroying the objects and the frame that compacts the engine's
// lists run with the timer paused.
void PerObject(benchmark::State& state) {
  // Called after the loop, when the iteration count is final: 50 passes give 50,000 items.
  state.SetItemsProcessed(state.iterations() * kObjects);
}

// Takes the root of the tree just built. Without the destroy, each pass would leave another 1,001
// objects in the scene and later passes would run against a fuller engine.
void Clear(benchmark::State& state, Engine& engine, SceneObject* root) {
  state.PauseTiming();
  engine.DestroyImmediate(root);
  engine.RunFrame();
  state.ResumeTiming();
}

void BM_InstantiateTemplateOf1000Objects(benchmark::State& state) {
  Engine engine(std::make_unique<ManualClock>());
  ComponentRegistry registry;
  RegisterPlatformComponents(registry);
  // Parsed once before the loop, so the JSON work is not in the time per object.
  const auto panels = Panels();
  Transform* parent = engine.CreateObject("Stage")->transform();
  for (auto _ : state) {
    // Instantiate runs as an argument, before Clear pauses the timer, so it is timed while the
    // clean-up is not.
    Clear(state, engine, panels->Instantiate(engine, registry, parent));
  }
  PerObject(state);
}
BENCHMARK(BM_InstantiateTemplateOf1000Objects)->Unit(benchmark::kMicrosecond);

// Has to mirror Panels() in names, tree, positions, scales, text and colour; changing one side
// alone makes the comparison uneven.
void BM_BuildTheSameObjectsByHand(benchmark::State& state) {
  Engine engine(std::make_unique<ManualClock>());
  Transform* parent = engine.CreateObject("Stage")->transform();
  for (auto _ : state) {
    SceneObject* root = engine.CreateObject("Root", parent);
    for (int p = 0; p < 10; ++p) {
      SceneObject* panel = engine.CreateObject("Panel" + std::to_string(p), root->transform());
      panel->transform()->set_localPosition({0, 1, 0});
      for (int i = 0; i < 99; ++i) {
        SceneObject* item = engine.CreateObject("Txt_Item" + std::to_string(i), panel->transform());
        item->transform()->set_localPosition({1, 2, 3});
        item->transform()->set_localScale({2, 2, 2});
        auto* text = item->AddComponent<Text>();
        text->set_text("item");
        text->set_color({1, 0.5f, 0, 1});
      }
    }
    Clear(state, engine, root);
  }
  PerObject(state);
}
BENCHMARK(BM_BuildTheSameObjectsByHand)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The strings repeat the function names that BENCHMARK registers, so renaming a benchmark means
  // changing them here too.
  return qorvale::bench::RunWithRatios(
      argc, argv,
      {{"BM_OpenBundleAndLoadOneSmallAsset", "BM_ReadWholeFile",
        "open 64 MiB bundle + load one small asset vs read the whole file", 0.1},
       {"BM_InstantiateTemplateOf1000Objects", "BM_BuildTheSameObjectsByHand",
        "instantiate a 1,000-object template vs build the objects by hand", 3.0}});
}
