// Reading a server manifest of 20,000 file entries into the catalogue and building the
// plan, against parsing the same document with the XML library alone, in the same run.
#include <fmt/format.h>

#include <filesystem>
#include <pugixml.hpp>
#include <string>

#include "boot/Bootstrap.h"
#include "core/ShellSettings.h"
#include "platform/runtime/Runtime.h"
#include "support/RatioReporter.h"

namespace qorvale {
namespace {

constexpr int kEntries = 20000;

// Entries as a content packer writes them: mixed packs, some archives, real digests' length.
const std::string& Manifest() {
  static const std::string text = [] {
    std::string xml = "<root url=\"http://a/\" url2=\"http://b/\" ver=\"9\">\n";
    for (int i = 0; i < kEntries; ++i) {
      const int zip = i % 7 == 0 ? 2 : 0;
      xml += fmt::format(
          "  <f name=\"ui/panel_{0}\" type=\"ui\" pack=\"{1}\" ver=\"{2}\" size=\"{3}\" "
          "zip=\"{4}\" zipsize=\"{5}\" md5=\"{6:032x}\" md5zip=\"{7:032x}\"/>\n",
          i, i % 3, 1 + i % 5, 1000 + i, zip, 500 + i, i * 7919, i * 104729);
    }
    return xml + "</root>\n";
  }();
  return text;
}

std::unique_ptr<Runtime> MakeRuntime() {
  platform::Config config;
  config.persistentDataPath = std::filesystem::temp_directory_path() / "qorvale-bench-manifest";
  auto runtime = std::make_unique<Runtime>(config, std::make_unique<platform::ManualClock>());
  core::ShellSettings settings;
  settings.hotUpdate = false;
  core::InstallSettings(*runtime, std::move(settings));
  return runtime;
}

void ReadServerManifestAndPlan(benchmark::State& bench) {
  for (auto _ : bench) {
    bench.PauseTiming();
    auto runtime = MakeRuntime();
    platform::SceneObject* object = runtime->engine().CreateObject("boot");
    object->SetActive(false);
    Bootstrap* boot = object->AddComponent<Bootstrap>();
    for (int i = 0; i < kEntries; i += 2) {
      boot->items_streamingassets_[fmt::format("ui/panel_{}", i)] = 9;
    }
    bench.ResumeTiming();
    pugi::xml_document doc;
    doc.load_buffer(Manifest().data(), Manifest().size());
    boot->ReadServerEntries(doc.child("root"), 0);
    benchmark::DoNotOptimize(boot->BuildPlan());
    bench.PauseTiming();
    runtime.reset();
    bench.ResumeTiming();
  }
}
BENCHMARK(ReadServerManifestAndPlan)->Unit(benchmark::kMillisecond);

void ParseWithXmlLibraryAlone(benchmark::State& bench) {
  for (auto _ : bench) {
    pugi::xml_document doc;
    doc.load_buffer(Manifest().data(), Manifest().size());
    benchmark::DoNotOptimize(doc.child("root").first_child());
  }
}
BENCHMARK(ParseWithXmlLibraryAlone)->Unit(benchmark::kMillisecond);

// What any reader of the parsed document pays before doing anything with it: visiting every
// attribute of every entry once.
void VisitEveryAttributeOfTheParsedDocument(benchmark::State& bench) {
  pugi::xml_document doc;
  doc.load_buffer(Manifest().data(), Manifest().size());
  for (auto _ : bench) {
    std::size_t sum = 0;
    for (const pugi::xml_node& entry : doc.child("root").children()) {
      for (pugi::xml_attribute a = entry.first_attribute(); a; a = a.next_attribute()) {
        sum += static_cast<unsigned char>(a.name()[0]) + static_cast<unsigned char>(a.value()[0]);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(VisitEveryAttributeOfTheParsedDocument)->Unit(benchmark::kMillisecond);

// The readiness gate over a whole update: one call after every finished download. The last
// entry stays pending so that the gate never launches the scripts.
void ReadinessGateOverAnUpdate(benchmark::State& bench) {
  const auto entries = static_cast<std::size_t>(bench.range(0));
  for (auto _ : bench) {
    bench.PauseTiming();
    auto runtime = MakeRuntime();
    platform::SceneObject* object = runtime->engine().CreateObject("boot");
    object->SetActive(false);
    Bootstrap* boot = object->AddComponent<Bootstrap>();
    for (std::size_t i = 0; i < entries; ++i) {
      auto item = std::make_shared<HotResManager::Item>();
      item->name = fmt::format("f{}", i);
      HotResManager::items_().Add(std::move(item));
    }
    const auto& inOrder = HotResManager::items_().inOrder();
    bench.ResumeTiming();
    for (std::size_t i = 0; i + 1 < entries; ++i) {
      inOrder[i]->path = HotResManager::ePath::ePath_PersistantDataPath;
      boot->CheckLoading();
    }
    bench.PauseTiming();
    runtime.reset();
    bench.ResumeTiming();
  }
}
BENCHMARK(ReadinessGateOverAnUpdate)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qorvale

int main(int argc, char** argv) {
  return qorvale::bench::RunWithRatios(
      argc, argv,
      {{"ReadServerManifestAndPlan", "ParseWithXmlLibraryAlone",
        "20k-entry manifest into the catalogue plus plan vs XML parse alone", 3.0},
       {"VisitEveryAttributeOfTheParsedDocument", "ParseWithXmlLibraryAlone",
        "visiting every attribute of the parsed manifest vs parsing it", 0},
       {"ReadinessGateOverAnUpdate/20000", "ReadinessGateOverAnUpdate/2000",
        "readiness gate over an update, 20,000 vs 2,000 entries", 12.0}});
}
