// Speed of the synthesis beside the straightforward reference, measured in
// the same run; the table at the end gives the ratios (production time over
// reference time, so below 1.0 means faster).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "HeightFieldDetail.h"
#include "StraightforwardSynthesis.h"
#include "fractal/Synthesis.h"

namespace {

constexpr std::int32_t kSeed = 346;
constexpr float kAmplitude = 500.0f;
constexpr float kH = 0.9f;

std::vector<float> FieldBuffer(int n) {
  return std::vector<float>(static_cast<std::size_t>(n + 1) * (n + 1));
}

void SetPoints(benchmark::State& state, int n) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n + 1) * (n + 1));
}

void Generate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<float> field = FieldBuffer(n);
  for (auto _ : state) {
    fractal::GenerateHeightField(field.data(), n, kSeed, kAmplitude, kH);
    benchmark::DoNotOptimize(field.data());
  }
  SetPoints(state, n);
}

// One filler forced, to show what each vector width brings.
void GenerateWithFiller(benchmark::State& state, fractal::detail::PointFiller fill) {
  const int n = static_cast<int>(state.range(0));
  std::vector<float> field = FieldBuffer(n);
  if (fill == nullptr) {
    state.SkipWithError("filler not available here");
    return;
  }
  for (auto _ : state) {
    fractal::detail::GenerateHeightFieldWith(fill, field.data(), n, kSeed, kAmplitude, kH);
    benchmark::DoNotOptimize(field.data());
  }
  SetPoints(state, n);
}

void GenerateReference(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<float> field = FieldBuffer(n);
  for (auto _ : state) {
    fractal::reference::GenerateHeightField(field.data(), n, kSeed, kAmplitude, kH);
    benchmark::DoNotOptimize(field.data());
  }
  SetPoints(state, n);
}

template <typename Rescale>
void RunRescale(benchmark::State& state, Rescale rescale) {
  const int n = static_cast<int>(state.range(0));
  std::vector<float> raw = FieldBuffer(n);
  fractal::GenerateHeightField(raw.data(), n, kSeed, kAmplitude, kH);
  std::vector<float> field = raw;
  for (auto _ : state) {
    state.PauseTiming();
    field = raw;
    state.ResumeTiming();
    rescale(field.data(), static_cast<std::int32_t>(field.size()));
    benchmark::DoNotOptimize(field.data());
  }
  SetPoints(state, n);
}

void Rescale(benchmark::State& state) {
  RunRescale(state, [](float* heights, std::int32_t count) {
    fractal::RescaleAndFlatten(heights, count, 1000, 20);
  });
}

void RescaleReference(benchmark::State& state) {
  RunRescale(state, [](float* heights, std::int32_t count) {
    fractal::reference::RescaleAndFlatten(heights, count, 1000, 20,
                                          [](double x) { return std::exp(x); });
  });
}

#define FRACTAL_SIZES ->Arg(64)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)
BENCHMARK(Generate) FRACTAL_SIZES;
BENCHMARK(GenerateReference) FRACTAL_SIZES;
BENCHMARK_CAPTURE(GenerateWithFiller, Scalar, fractal::detail::ScalarPointFiller())
    ->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GenerateWithFiller, Sse2, fractal::detail::Sse2PointFiller())
    ->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GenerateWithFiller, Avx2, fractal::detail::Avx2PointFiller())
    ->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(Rescale) FRACTAL_SIZES;
BENCHMARK(RescaleReference) FRACTAL_SIZES;

// Keeps each run's time per iteration so that the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\nratio = production time / reference time (at most 1.0 is the target)\n");
    std::printf("%-10s %8s %18s %18s\n", "n", "", "GenerateHeightField", "RescaleAndFlatten");
    for (const int n : {64, 256, 1024, 4096}) {
      const std::string size = "/" + std::to_string(n);
      std::printf("%-10d %8s %18s %18s\n", n, "", Ratio("Generate" + size).c_str(),
                  Ratio("Rescale" + size).c_str());
    }
  }

 private:
  std::string Ratio(const std::string& name) const {
    const auto production = times_.find(name);
    const auto reference = times_.find(name.substr(0, name.find('/')) + "Reference" +
                                       name.substr(name.find('/')));
    if (production == times_.end() || reference == times_.end()) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", production->second / reference->second);
    return text;
  }

  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
