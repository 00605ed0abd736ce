#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qorvale::bench {

// Console output plus, at the end, the ratio of each measured pair of benchmarks
// (time per iteration of the first over the second) against its target.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Ratio {
    std::string numerator;
    std::string denominator;
    std::string label;
    double target;  // the ratio must stay at or below this; 0: shown for comparison only
  };

  explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration) {
        perIteration_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints every ratio; returns false when one misses its target.
  bool PrintRatios() const {
    bool ok = true;
    for (const auto& r : ratios_) {
      const auto n = perIteration_.find(r.numerator);
      const auto d = perIteration_.find(r.denominator);
      if (n == perIteration_.end() || d == perIteration_.end() || d->second == 0) {
        std::printf("RATIO %s: not measured\n", r.label.c_str());
        ok = false;
        continue;
      }
      const double ratio = n->second / d->second;
      if (r.target <= 0) {
        std::printf("RATIO %s: %.3f (for comparison)\n", r.label.c_str(), ratio);
        continue;
      }
      const bool met = ratio <= r.target;
      ok = ok && met;
      std::printf("RATIO %s: %.3f (target <= %.2f) %s\n", r.label.c_str(), ratio, r.target,
                  met ? "ok" : "MISSED");
    }
    return ok;
  }

 private:
  std::vector<Ratio> ratios_;
  std::map<std::string, double> perIteration_;
};

// main() body: runs the registered benchmarks and prints the ratios.
inline int RunWithRatios(int argc, char** argv, std::vector<RatioReporter::Ratio> ratios) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.PrintRatios() ? 0 : 1;
}

}  // namespace qorvale::bench
