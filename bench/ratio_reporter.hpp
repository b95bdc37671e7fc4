#pragma once

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

namespace uvy::bench {

// Console output as usual, and each benchmark's time per iteration kept for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (!run.error_occurred) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // "ratio <what>: <ours / baseline>"; nothing when either did not run.
  void print_ratio(const std::string& what, const std::string& ours, const std::string& base) {
    const auto a = seconds_.find(ours);
    const auto b = seconds_.find(base);
    if (a == seconds_.end() || b == seconds_.end() || b->second <= 0) return;
    fmt::print("ratio {}: {:.3f}\n", what, a->second / b->second);
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace uvy::bench
