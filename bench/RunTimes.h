// The console reporter of the benches that print tables of ratios after the
// runs: it keeps each run's time by benchmark name, and each bench derives
// from it to print its own tables.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace fractal::bench {

class RunTimesReporter : public benchmark::ConsoleReporter {
 public:
  // `missing` stands for the time of a benchmark that did not run (filtered
  // out or skipped), so that a table shows it as that value.
  explicit RunTimesReporter(double missing) : missing_(missing) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The real time per iteration of the named run, in its benchmark's unit,
  // or `missing`.
  double Time(const std::string& name) const {
    const auto found = times_.find(name);
    return found == times_.end() ? missing_ : found->second;
  }

  // a / b, or `missing` when b is not a time measured (zero, or NaN).
  double Ratio(double a, double b) const { return b > 0 ? a / b : missing_; }

 private:
  double missing_;
  std::map<std::string, double> times_;
};

}  // namespace fractal::bench
