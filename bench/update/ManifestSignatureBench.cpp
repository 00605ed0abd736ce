// Checking the signature of a 20,000-entry server manifest against parsing the same manifest
// unsigned, in the same run: what a build with trusted keys adds to every manifest it reads.
#include <fmt/format.h>

#include <pugixml.hpp>
#include <string>

#include "platform/web/StreamDigest.h"
#include "support/RatioReporter.h"
#include "update/ManifestModel.h"
#include "update/ManifestSignature.h"

namespace qorvale {
namespace {

constexpr int kEntries = 20000;

const manifest::SignedTime kNow{std::chrono::seconds(1714564800)};

// Entries as the packer writes them when it signs: both digests of every file.
const std::string& Manifest() {
  static const std::string text = [] {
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
      e.sha256 = fmt::format("{:064x}", i * 15485863ull);
      if (*e.zip > 0) {
        e.md5zip = fmt::format("{:032x}", i * 104729);
        e.zipsize = 500 + i;
        e.sha256zip = fmt::format("{:064x}", i * 32452843ull);
      }
    }
    return manifest::WriteManifest(m);
  }();
  return text;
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

  bool PrintDifference(const std::string& more, const std::string& base, double targetMs) const {
    // An empty `base`: `more` is itself the time added.
    const auto m = milliseconds_.find(more);
    const auto b = base.empty() ? milliseconds_.end() : milliseconds_.find(base);
    if (m == milliseconds_.end() || (!base.empty() && b == milliseconds_.end())) {
      std::printf("DIFFERENCE %s: not measured\n", more.c_str());
      return false;
    }
    const double difference = m->second - (base.empty() ? 0 : b->second);
    const bool met = difference <= targetMs;
    const std::string label = base.empty() ? more : more + " - " + base;
    std::printf("DIFFERENCE %s: %.3f ms (target <= %.1f ms) %s\n", label.c_str(), difference,
                targetMs, met ? "ok" : "MISSED");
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
      {{"VerifyAndParseSigned", "ParseUnsigned",
        "20k-entry manifest verified and parsed vs parsed unsigned", 0},
       {"VerifyOnly", "ParseUnsigned", "signature check alone vs parsing the manifest", 0},
       {"VerifyStreamedDigest", "ParseUnsigned",
        "signature check over a digest taken on arrival vs parsing the manifest", 0}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const bool ratios = reporter.PrintRatios();
  // Hashing the manifest's bytes after they arrived, or the signature alone over the digest
  // taken while they arrived: what the version check can do either way.
  const bool afterwards = reporter.PrintDifference("VerifyAndParseSigned", "ParseUnsigned", 2.0);
  const bool onArrival = reporter.PrintDifference("VerifyStreamedDigest", "", 2.0);
  return ratios && afterwards && onArrival ? 0 : 1;
}
