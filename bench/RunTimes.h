// The console reporter of the benches that print tables of ratios after the
// runs: it keeps each run's time by benchmark name, and each bench derives
// from it to print its own tables, then runs through RunBenchmarks.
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

  // The bench's tables, printed after every run.
  virtual void PrintTables() const = 0;

 private:
  double missing_;
  std::map<std::string, double> times_;
};

// Runs the benchmarks the command line selects, reporting to `reporter`,
// then prints its tables. Returns the process's exit status.
inline int RunBenchmarks(int argc, char** argv, RunTimesReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTables();
  benchmark::Shutdown();
  return 0;
}

}  // namespace fractal::bench
