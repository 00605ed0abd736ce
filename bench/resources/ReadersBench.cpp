// A typed reader of a bundle that is already loaded, with the asset already read once, against
// a plain hash-map lookup of the same name, in the same run. The reader forms the bundle and
// asset names on every call; that must cost no allocation beyond the two result strings, which
// a replaced operator new counts.
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <unordered_map>

#include "core/ShellSettings.h"
#include "platform/assets/BundleWriter.h"
#include "platform/runtime/Runtime.h"
#include "resources/HotResManager.h"
#include "support/CountingNew.h"
#include "support/RatioReporter.h"

namespace {

namespace fs = std::filesystem;
using namespace qorvale;

// Names long enough that both result strings live on the heap (beyond the small-string
// buffer), so that the count shows the rule's own allocations.
const std::optional<std::string> kAtlas = "CommonBattleIconsLarge";  // atlas_commonbattleiconslarge
const std::optional<std::string> kUI =
    "UI/LoginAndRegister/LoginPanelMainWindow";  // ui_loginandregister
constexpr std::uint64_t kResultStrings = 2;

// One runtime for the whole run, with the two bundles in its data folder.
class BenchShell {
 public:
  BenchShell()
      : folder_(fs::temp_directory_path() / ("qorvale-readers-bench-" + std::to_string(getpid()))) {
    platform::Config config;
    config.persistentDataPath = folder_;
    runtime_ = std::make_unique<Runtime>(config, std::make_unique<platform::ManualClock>());
    core::ShellSettings settings;
    settings.hotUpdate = false;
    core::InstallSettings(*runtime_, std::move(settings));
    fs::create_directories(folder_);
    Add("atlas_commonbattleiconslarge", [](platform::BundleWriter& writer) {
      writer.Add("atlas.png", platform::AssetType::Texture, Png());
      writer.Add("commonbattleiconslarge", platform::AssetType::SpriteAtlas,
                 R"({"texture": "atlas.png", "sprites": [{"name": "a", "rect": [0, 0, 1, 1]}]})");
    });
    Add("ui_loginandregister", [](platform::BundleWriter& writer) {
      writer.Add("LoginPanelMainWindow", platform::AssetType::Template, R"({"name": "Login"})");
    });
    atlas_ = HotResManager::ReadAtlas(kAtlas);
    ui_ = HotResManager::ReadUI(kUI);
    if (!atlas_ || !ui_) {
      std::fprintf(stderr, "the bench bundles did not load\n");
      std::exit(2);
    }
    byName_[*kAtlas] = atlas_;
    byName_[*kUI] = ui_;
  }
  ~BenchShell() {
    runtime_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  const std::unordered_map<std::string, std::shared_ptr<const platform::Asset>>& byName() const {
    return byName_;
  }

 private:
  static std::vector<std::uint8_t> Png() {
    const std::uint8_t pixel[4] = {255, 0, 0, 255};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 1;
    image.height = 1;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> png(1024);
    png_alloc_size_t size = png.size();
    if (png_image_write_to_memory(&image, png.data(), &size, 0, pixel, 0, nullptr) == 0) {
      std::fprintf(stderr, "cannot encode the bench image: %s\n", image.message);
      std::exit(2);
    }
    png.resize(size);
    return png;
  }
  template <class Fill>
  void Add(const std::string& name, Fill fill) {
    platform::BundleWriter writer;
    fill(writer);
    writer.FinishToFile(folder_ / name);
    auto item = std::make_shared<HotResManager::Item>();
    item->name = name;
    item->path = HotResManager::ePath::ePath_PersistantDataPath;
    HotResManager::items_().Add(std::move(item));
  }

  fs::path folder_;
  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<const platform::SpriteAtlas> atlas_;
  std::shared_ptr<const platform::ObjectTemplate> ui_;
  std::unordered_map<std::string, std::shared_ptr<const platform::Asset>> byName_;
};

BenchShell& Shell() {
  static BenchShell shell;
  return shell;
}

template <class Read>
void Measure(benchmark::State& state, Read read) {
  Shell();
  const std::uint64_t before = qorvale::bench::allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(read());
  }
  state.counters["allocs/call"] = static_cast<double>(qorvale::bench::allocations.load() - before) /
                                  static_cast<double>(state.iterations());
}

void CachedReadAtlas(benchmark::State& state) {
  Measure(state, [] { return HotResManager::ReadAtlas(kAtlas); });
}
BENCHMARK(CachedReadAtlas);

void CachedReadUI(benchmark::State& state) {
  Measure(state, [] { return HotResManager::ReadUI(kUI); });
}
BENCHMARK(CachedReadUI);

void HashMapLookupAtlas(benchmark::State& state) {
  Measure(state, [] { return Shell().byName().find(*kAtlas)->second; });
}
BENCHMARK(HashMapLookupAtlas);

void HashMapLookupUI(benchmark::State& state) {
  Measure(state, [] { return Shell().byName().find(*kUI)->second; });
}
BENCHMARK(HashMapLookupUI);

// The allocations of one call of each reader, counted outside the benchmark loop.
bool PrintAllocations() {
  bool ok = true;
  const auto count = [&](const char* label, auto read) {
    const std::uint64_t before = qorvale::bench::allocations.load();
    benchmark::DoNotOptimize(read());
    const std::uint64_t used = qorvale::bench::allocations.load() - before;
    const bool met = used <= kResultStrings;
    ok = ok && met;
    std::printf("ALLOCATIONS %s: %llu per call (result strings: %llu) %s\n", label,
                static_cast<unsigned long long>(used),
                static_cast<unsigned long long>(kResultStrings), met ? "ok" : "MISSED");
  };
  count("cached ReadAtlas", [] { return HotResManager::ReadAtlas(kAtlas); });
  count("cached ReadUI", [] { return HotResManager::ReadUI(kUI); });
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = bench::RunWithRatios(
      argc, argv,
      {{"CachedReadAtlas", "HashMapLookupAtlas", "cached ReadAtlas vs hash-map lookup", 15.0},
       {"CachedReadUI", "HashMapLookupUI", "cached ReadUI vs hash-map lookup", 15.0}});
  const bool allocationsOk = PrintAllocations();
  return status != 0 || !allocationsOk ? 1 : 0;
}
