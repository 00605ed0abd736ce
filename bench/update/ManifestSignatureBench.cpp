// A start on a signed 20,000-entry server manifest against the same start unsigned, in the
// same run: what a build with trusted keys adds to every manifest it reads on the main thread.
// Both read the manifest into the catalogue; the signed one is checked first, over the
// SHA-256 the web client took while the bytes arrived (its cost on the client thread, behind
// the transfer, is reported beside).
#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>

#include "boot/Bootstrap.h"
#include "core/ShellSettings.h"
#include "platform/runtime/Runtime.h"
#include "platform/web/StreamDigest.h"
#include "support/RatioReporter.h"
#include "update/ManifestModel.h"
#include "update/ManifestSignature.h"

namespace qorvale {
namespace {

constexpr int kEntries = 20000;

const manifest::SignedTime kNow{std::chrono::seconds(1714564800)};

// Entries as the packer writes them; when it signs, with the SHA-256 of every file.
std::string MakeManifest(bool withSha256) {
  manifest::Manifest m;
  m.root.ver = 9;
  m.root.url = "http://a/";
  for (int i = 0; i < kEntries; ++i) {
    manifest::FileEntry& e = m.files.emplace_back();
    e.name = fmt::format("ui/panel_{}", i);
    e.type = "ui";
    e.pack = i % 3;
    e.zip = i % 7 == 0 ? 2 : 0;
    e.md5 = fmt::format("{:032x}", i * 7919);
    e.size = 1000 + i;
    e.ver = 1 + i % 5;
    if (withSha256) {
      e.sha256 = fmt::format("{:064x}", i * 15485863ull);
    }
    if (*e.zip > 0) {
      e.md5zip = fmt::format("{:032x}", i * 104729);
      e.zipsize = 500 + i;
      if (withSha256) {
        e.sha256zip = fmt::format("{:064x}", i * 32452843ull);
      }
    }
  }
  return manifest::WriteManifest(m);
}

const std::string& Manifest() {
  static const std::string text = MakeManifest(true);
  return text;
}

const std::string& UnsignedManifest() {
  static const std::string text = MakeManifest(false);
  return text;
}

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::unique_ptr<Runtime> MakeRuntime() {
  platform::Config config;
  config.persistentDataPath = std::filesystem::temp_directory_path() / "qorvale-bench-signature";
  auto runtime = std::make_unique<Runtime>(config, std::make_unique<platform::ManualClock>());
  core::ShellSettings settings;
  settings.hotUpdate = false;
  core::InstallSettings(*runtime, std::move(settings));
  return runtime;
}

// A fresh catalogue for one start.
struct Device {
  std::unique_ptr<Runtime> runtime = MakeRuntime();
  Bootstrap* boot = [this] {
    platform::SceneObject* object = runtime->engine().CreateObject("boot");
    object->SetActive(false);
    return object->AddComponent<Bootstrap>();
  }();
};

// Times `start` on a fresh catalogue each round; the runtime's making and ending are left out.
template <class Start>
void TimeStarts(benchmark::State& bench, Start&& start) {
  for (auto _ : bench) {
    bench.PauseTiming();
    auto device = std::make_unique<Device>();
    bench.ResumeTiming();
    if (!start(*device->boot)) {
      bench.SkipWithError("the signature does not verify");
      return;
    }
    bench.PauseTiming();
    device.reset();
    bench.ResumeTiming();
  }
}

struct Signed {
  manifest::TrustedKeys keys;
  std::string signature;
};

const Signed& Signature() {
  static const Signed s = [] {
    const manifest::KeyHandle key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    return Signed{
        manifest::TrustedKeys::Parse({manifest::TrustedKeyEntry(manifest::PublicKeyOf(key.get()))}),
        manifest::WriteSignature(Manifest(), key.get(), kNow, std::nullopt, 9)};
  }();
  return s;
}

bool ReadIntoCatalogue(Bootstrap& boot, const std::string& text) {
  pugi::xml_document doc;
  doc.load_buffer(text.data(), text.size());
  boot.ReadServerEntries(doc.child("root"), 0);
  return true;
}

void StartUnsigned(benchmark::State& bench) {
  TimeStarts(bench, [](Bootstrap& boot) { return ReadIntoCatalogue(boot, UnsignedManifest()); });
  bench.counters["bytes"] = static_cast<double>(UnsignedManifest().size());
}
BENCHMARK(StartUnsigned)->Unit(benchmark::kMillisecond);

// The signed start: the check over the digest taken on arrival, then the same reading.
bool SignedStart(Bootstrap& boot) {
  const Signed& s = Signature();
  static const auto digest = platform::Sha256Of(Bytes(Manifest()));
  return manifest::VerifySignature(digest, s.signature, s.keys, kNow).result ==
             manifest::SignatureResult::Ok &&
         ReadIntoCatalogue(boot, Manifest());
}

void StartSigned(benchmark::State& bench) {
  TimeStarts(bench, SignedStart);
  bench.counters["bytes"] = static_cast<double>(Manifest().size());
}
BENCHMARK(StartSigned)->Unit(benchmark::kMillisecond);

// What the web client's thread spends on the manifest's SHA-256 while it arrives.
void DigestOnArrival(benchmark::State& bench) {
  for (auto _ : bench) {
    platform::StreamDigest digest(platform::StreamDigest::Kind::Sha256);
    const std::string& text = Manifest();
    for (std::size_t at = 0; at < text.size(); at += 16384) {
      digest.Update(std::string_view(text).substr(at, 16384));
    }
    benchmark::DoNotOptimize(digest.Hex());
  }
}
BENCHMARK(DigestOnArrival)->Unit(benchmark::kMillisecond);

void ParseUnsigned(benchmark::State& bench) {
  for (auto _ : bench) {
    pugi::xml_document doc;
    doc.load_buffer(Manifest().data(), Manifest().size());
    benchmark::DoNotOptimize(doc.child("root").first_child());
  }
  bench.counters["bytes"] = static_cast<double>(Manifest().size());
}
BENCHMARK(ParseUnsigned)->Unit(benchmark::kMillisecond);

void VerifyAndParseSigned(benchmark::State& bench) {
  const Signed& s = Signature();
  for (auto _ : bench) {
    const manifest::SignatureCheck check =
        manifest::VerifySignature(Manifest(), s.signature, s.keys, kNow);
    if (check.result != manifest::SignatureResult::Ok) {
      bench.SkipWithError("the signature does not verify");
      return;
    }
    pugi::xml_document doc;
    doc.load_buffer(Manifest().data(), Manifest().size());
    benchmark::DoNotOptimize(doc.child("root").first_child());
  }
}
BENCHMARK(VerifyAndParseSigned)->Unit(benchmark::kMillisecond);

// The check alone: the Ed25519 verification and the manifest's SHA-256.
void VerifyOnly(benchmark::State& bench) {
  const Signed& s = Signature();
  for (auto _ : bench) {
    benchmark::DoNotOptimize(manifest::VerifySignature(Manifest(), s.signature, s.keys, kNow));
  }
}
BENCHMARK(VerifyOnly)->Unit(benchmark::kMillisecond);

// What the check costs once the web client has hashed the manifest as it arrived.
void VerifyStreamedDigest(benchmark::State& bench) {
  const Signed& s = Signature();
  const auto digest = platform::Sha256Of(
      std::span(reinterpret_cast<const std::uint8_t*>(Manifest().data()), Manifest().size()));
  for (auto _ : bench) {
    benchmark::DoNotOptimize(manifest::VerifySignature(digest, s.signature, s.keys, kNow));
  }
}
BENCHMARK(VerifyStreamedDigest)->Unit(benchmark::kMillisecond);

double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <class Start>
double TimeOneStart(Start&& start) {
  Device device;
  const double begin = ThreadCpuMs();
  if (!start(*device.boot)) {
    throw std::runtime_error("the signature does not verify");
  }
  return ThreadCpuMs() - begin;
}

// What signing adds to a start, as the median over pairs of starts taken in turns (in the
// thread's CPU time), so that a busy machine weighs on both sides of each pair alike.
bool PrintPairedStartDifference(double targetMs) {
  constexpr int kPairs = 41;
  std::vector<double> differences;
  for (int i = 0; i < kPairs; ++i) {
    const double plain =
        TimeOneStart([](Bootstrap& boot) { return ReadIntoCatalogue(boot, UnsignedManifest()); });
    const double signedStart = TimeOneStart(SignedStart);
    differences.push_back(signedStart - plain);
  }
  std::nth_element(differences.begin(), differences.begin() + kPairs / 2, differences.end());
  const double median = differences[kPairs / 2];
  const bool met = median <= targetMs;
  std::printf(
      "DIFFERENCE start on a signed 20k-entry manifest - unsigned, median of %d pairs: %.3f ms "
      "(target <= %.1f ms) %s\n",
      kPairs, median, targetMs, met ? "ok" : "MISSED");
  return met;
}

// The target is a time added to every manifest read, not a ratio: the ratios beside it say
// how that time compares with the parse.
class DifferenceReporter : public bench::RatioReporter {
 public:
  using RatioReporter::RatioReporter;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration) {
        milliseconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    RatioReporter::ReportRuns(runs);
  }

  // No target: printed for comparison only.
  bool PrintDifference(const std::string& more, const std::string& base,
                       std::optional<double> targetMs) const {
    // An empty `base`: `more` is itself the time added.
    const auto m = milliseconds_.find(more);
    const auto b = base.empty() ? milliseconds_.end() : milliseconds_.find(base);
    if (m == milliseconds_.end() || (!base.empty() && b == milliseconds_.end())) {
      std::printf("DIFFERENCE %s: not measured\n", more.c_str());
      return false;
    }
    const double difference = m->second - (base.empty() ? 0 : b->second);
    const std::string label = base.empty() ? more : more + " - " + base;
    if (!targetMs) {
      std::printf("DIFFERENCE %s: %.3f ms (for comparison)\n", label.c_str(), difference);
      return true;
    }
    const bool met = difference <= *targetMs;
    std::printf("DIFFERENCE %s: %.3f ms (target <= %.1f ms) %s\n", label.c_str(), difference,
                *targetMs, met ? "ok" : "MISSED");
    return met;
  }

 private:
  std::map<std::string, double> milliseconds_;
};

}  // namespace
}  // namespace qorvale

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qorvale::DifferenceReporter reporter(
      {{"StartSigned", "StartUnsigned",
        "start on a signed 20k-entry manifest vs the same start unsigned", 0},
       {"VerifyAndParseSigned", "ParseUnsigned",
        "20k-entry manifest verified and parsed vs parsed unsigned", 0},
       {"VerifyOnly", "ParseUnsigned", "signature check alone vs parsing the manifest", 0},
       {"VerifyStreamedDigest", "ParseUnsigned",
        "signature check over a digest taken on arrival vs parsing the manifest", 0}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const bool ratios = reporter.PrintRatios();
  // The start as the version check runs it, the check alone over the digest taken while the
  // bytes arrived, and for comparison hashing them after they arrived and that digest's cost.
  const bool start = qorvale::PrintPairedStartDifference(2.0);
  const bool check = reporter.PrintDifference("VerifyStreamedDigest", "", 2.0);
  reporter.PrintDifference("VerifyAndParseSigned", "ParseUnsigned", std::nullopt);
  reporter.PrintDifference("DigestOnArrival", "", std::nullopt);
  return ratios && start && check ? 0 : 1;
}
