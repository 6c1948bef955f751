// Speed of the erosion beside the straightforward version of the same model
// (tests/support), measured in the same run, and the time of the tool's
// default strength on big maps. The tables at the end give the ratios and
// the cells per second and core (cells times rounds over the time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ErosionDetail.h"
#include "RunTimes.h"
#include "StraightforwardErosion.h"
#include "ThreadRunner.h"
#include "fractal/Erosion.h"
#include "fractal/Synthesis.h"

namespace {

using fractal::ErosionParameters;

// Rounds of the comparisons; enough for the time to be the rounds'.
constexpr int kIterations = 4;
// The tool's default strength.
constexpr int kStrength = 50;

std::vector<float> Terrain(int n) {
  std::vector<float> map(static_cast<std::size_t>(n + 1) * (n + 1));
  fractal::GenerateHeightField(map.data(), n, 346, fractal::AmplitudeForMaxHeight(1000),
                               fractal::RoughnessExponent(10));
  fractal::RescaleAndFlatten(map.data(), static_cast<std::int32_t>(map.size()), 1000, 20);
  return map;
}

ErosionParameters Comparison() {
  ErosionParameters parameters = fractal::ErosionForStrength(kStrength, 30.0f);
  parameters.iterations = kIterations;
  return parameters;
}

void SetCells(benchmark::State& state, int n, int iterations) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n) * n * iterations);
}

void Straightforward(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<float> terrain = Terrain(n);
  for (auto _ : state) {
    std::vector<float> map = terrain;
    fractal::testing::StraightforwardErosion(map.data(), n, Comparison());
    benchmark::DoNotOptimize(map.data());
  }
  SetCells(state, n, kIterations);
}

// One set of row loops, on the tool's runner with range(1) threads.
void Rows(benchmark::State& state, fractal::detail::ErosionRows rows) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<float> terrain = Terrain(n);
  std::vector<float> scratch(fractal::ErosionScratchFloats(n));
  fractal::terrain::ThreadRunner threads(static_cast<unsigned>(state.range(1)));
  for (auto _ : state) {
    std::vector<float> map = terrain;
    fractal::detail::ErodeHeightFieldUsing(rows, map.data(), n, Comparison(), scratch.data(), threads.Runner());
    benchmark::DoNotOptimize(map.data());
  }
  SetCells(state, n, kIterations);
}

// `fractal-terrain --erosion 50` on a map of n + 1 points per side.
void DefaultStrength(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<float> terrain = Terrain(n);
  std::vector<float> scratch(fractal::ErosionScratchFloats(n));
  fractal::terrain::ThreadRunner threads(static_cast<unsigned>(state.range(1)));
  const ErosionParameters parameters = fractal::ErosionForStrength(kStrength, 30.0f);
  for (auto _ : state) {
    std::vector<float> map = terrain;
    fractal::ErodeHeightFieldParallel(map.data(), n, parameters, scratch.data(), threads.Runner());
    benchmark::DoNotOptimize(map.data());
  }
  SetCells(state, n, parameters.iterations);
}

BENCHMARK(Straightforward)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Rows, Widest, fractal::detail::ErosionRows::Widest)
    ->Args({256, 1})->Args({256, 2})->Args({1024, 1})->Args({1024, 2})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Rows, Plain, fractal::detail::ErosionRows::Plain)
    ->Args({256, 1})->Args({256, 2})->Args({1024, 1})->Args({1024, 2})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DefaultStrength)
    ->Args({1024, 1})->Args({1024, 2})->Args({4096, 1})->Args({4096, 2})->Args({8192, 1})->Args({8192, 2})
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The erosion's tables; a run filtered out reads as 0 in them.
class RatioReporter : public fractal::bench::RunTimesReporter {
 public:
  RatioReporter() : RunTimesReporter(0.0) {}

  void PrintTables() const override {
    std::printf("\nerosion, %d rounds, against the straightforward model (time ratios: "
                "straightforward / this; cell-rounds per second and core on 2 threads)\n", kIterations);
    std::printf("%6s %14s %14s %14s %14s %14s %18s\n", "n", "straight ms", "widest 1t ms", "plain 1t ms",
                "vs straight 1t", "2t vs 1t", "M/s/core widest 2t");
    for (const int n : {256, 1024}) {
      const std::string size = std::to_string(n);
      const double straight = Time("Straightforward/" + size);
      const double widest = Time("Rows/Widest/" + size + "/1/real_time");
      const double plain = Time("Rows/Plain/" + size + "/1/real_time");
      const double widest2 = Time("Rows/Widest/" + size + "/2/real_time");
      const double cells = static_cast<double>(n) * n * kIterations;
      std::printf("%6d %14.1f %14.1f %14.1f %14.2f %14.2f %18.1f\n", n, straight, widest, plain,
                  Ratio(straight, widest), Ratio(widest, widest2), Ratio(cells, widest2) / 2e3);
    }
    std::printf("\n--erosion %d (%d rounds), whole erosion of a map of n + 1 points per side\n", kStrength,
                fractal::ErosionForStrength(kStrength, 30.0f).iterations);
    std::printf("%6s %8s %12s %16s\n", "n", "threads", "seconds", "M cells/s/core");
    for (const int n : {1024, 4096, 8192}) {
      for (const int threads : {1, 2}) {
        const double ms = Time("DefaultStrength/" + std::to_string(n) + "/" + std::to_string(threads) +
                               "/iterations:1/real_time");
        const double cells = static_cast<double>(n) * n * fractal::ErosionForStrength(kStrength, 30.0f).iterations;
        std::printf("%6d %8d %12.2f %16.1f\n", n, threads, ms / 1e3, Ratio(cells, ms) / 1e3 / threads);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return fractal::bench::RunBenchmarks(argc, argv, reporter);
}
