// Speed of the erosion beside the synthesis of the same map on the same
// threads, measured in the same run (the uneroded run: what a user waits
// for without --erosion), and the point-rounds per second (points times
// rounds over the time) at the tool's default strength.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ErosionDetail.h"
#include "RunTimes.h"
#include "ThreadRunner.h"
#include "fractal/Erosion.h"
#include "fractal/Synthesis.h"

namespace {

using fractal::ErosionParameters;

// The tool's default strength.
constexpr int kStrength = 50;
constexpr int kSizes[] = {1024, 2048, 4096};

std::vector<float> Terrain(int n, const fractal::ParallelRunner& runner) {
  std::vector<float> map(static_cast<std::size_t>(n + 1) * (n + 1));
  fractal::GenerateHeightFieldParallel(map.data(), n, 7, fractal::AmplitudeForMaxHeight(1500),
                                       fractal::RoughnessExponent(10), runner);
  fractal::RescaleAndFlattenParallel(map.data(), static_cast<std::int32_t>(map.size()), 1500, 30, runner);
  return map;
}

ErosionParameters Strength() { return fractal::ErosionForStrength(kStrength, 90.0f); }

// The uneroded run: the synthesis and the valley flattening.
void Uneroded(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  fractal::terrain::ThreadRunner threads(static_cast<unsigned>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(Terrain(n, threads.Runner()).data());
}

// The erosion alone, with one set of row loops.
void Eroded(benchmark::State& state, fractal::detail::ErosionRows rows) {
  const int n = static_cast<int>(state.range(0));
  fractal::terrain::ThreadRunner threads(static_cast<unsigned>(state.range(1)));
  const std::vector<float> terrain = Terrain(n, threads.Runner());
  std::vector<float> scratch(fractal::ErosionScratchFloats(n));
  for (auto _ : state) {
    std::vector<float> map = terrain;
    fractal::detail::ErodeHeightFieldUsing(rows, map.data(), n, Strength(), scratch.data(), threads.Runner());
    benchmark::DoNotOptimize(map.data());
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (const int n : kSizes) b->Args({n, 1})->Args({n, 2});
}

BENCHMARK(Uneroded)->Apply(Sizes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Eroded, Widest, fractal::detail::ErosionRows::Widest)
    ->Apply(Sizes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Eroded, Plain, fractal::detail::ErosionRows::Plain)
    ->Args({1024, 1})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The erosion's table; a run filtered out reads as 0 in it.
class RatioReporter : public fractal::bench::RunTimesReporter {
 public:
  RatioReporter() : RunTimesReporter(0.0) {}

  void PrintTables() const override {
    const int rounds = Strength().iterations;
    std::printf("\n--erosion %d (%d rounds) beside the uneroded run of the same map, n + 1 points per side\n",
                kStrength, rounds);
    std::printf("%6s %8s %14s %12s %16s %20s\n", "n", "threads", "uneroded s", "erosion s", "erosion/uneroded",
                "M point-rounds/s");
    for (const int n : kSizes) {
      for (const int threads : {1, 2}) {
        const std::string args = std::to_string(n) + "/" + std::to_string(threads) + "/iterations:1/real_time";
        const double uneroded = Time("Uneroded/" + args);
        const double eroded = Time("Eroded/Widest/" + args);
        const double pointRounds = static_cast<double>(n) * n * rounds;
        std::printf("%6d %8d %14.2f %12.2f %16.1f %20.1f\n", n, threads, uneroded / 1e3, eroded / 1e3,
                    Ratio(eroded, uneroded), Ratio(pointRounds, eroded) / 1e3);
      }
    }
    const double widest = Time("Eroded/Widest/1024/1/iterations:1/real_time");
    const double plain = Time("Eroded/Plain/1024/1/iterations:1/real_time");
    std::printf("\nrow loops at 1024, one thread: widest %.2f s, plain %.2f s (plain / widest %.2f)\n",
                widest / 1e3, plain / 1e3, Ratio(plain, widest));
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return fractal::bench::RunBenchmarks(argc, argv, reporter);
}
