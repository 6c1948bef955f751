// Speed of the synthesis beside the straightforward x87 reference and a plain
// float version, measured in the same run; the table at the end gives the
// ratios (production time over the other's, so below 1.0 means faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "HeightFieldDetail.h"
#include "RescaleKernels.h"
#include "RunTimes.h"
#include "StraightforwardSynthesis.h"
#include "fractal/Synthesis.h"

namespace {

// Inputs shared by every run; FindExtremes takes its H from the arguments instead of kH.
constexpr std::int32_t kSeed = 346;
constexpr float kAmplitude = 500.0f;
constexpr float kH = 0.9f;

// (n + 1)^2 floats; n = 1024 gives 1,050,625.
std::vector<float> FieldBuffer(int n) {
  return std::vector<float>(static_cast<std::size_t>(n + 1) * (n + 1));
}

// Points per iteration times iterations, so the console shows points per second.
void SetPoints(benchmark::State& state, int n) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n + 1) * (n + 1));
}

// The field is reused across iterations; each generation overwrites it.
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
  // A null filler is recorded as an error and never timed; the reporter stores only iteration runs
  // with iterations, so tables read it as missing.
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

// Same arguments as Generate, so PrintRatios can divide the times.
void GenerateReference(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<float> field = FieldBuffer(n);
  for (auto _ : state) {
    fractal::reference::GenerateHeightField(field.data(), n, kSeed, kAmplitude, kH);
    benchmark::DoNotOptimize(field.data());
  }
  SetPoints(state, n);
}

void GeneratePlain(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<float> field = FieldBuffer(n);
  for (auto _ : state) {
    fractal::plain::GenerateHeightField(field.data(), n, kSeed, kAmplitude, kH);
    benchmark::DoNotOptimize(field.data());
  }
  SetPoints(state, n);
}

// Runs tasks on a fixed number of threads, each taking the next index.
class ThreadRunner {
 public:
  explicit ThreadRunner(int threads) : threads_(threads) {}

  // The runner is a function and `this` pair; Run casts `self` back to reach `threads_`.
  fractal::ParallelRunner Runner() { return {Run, this}; }

 private:
  // Calls task(context, i) for every i in [0, count) once, shared among threads_ threads counting
  // the caller, and returns only when all are done.
  static void Run(void* self, int count, void (*task)(void*, int), void* context) {
    const int threads = static_cast<ThreadRunner*>(self)->threads_;
    // Blocks of neighbouring indices: rows next to one another stay on one
    // thread, which keeps each thread's memory accesses in long runs.
    const int block = std::max(1, count / (threads * 8));
    // Shared counter; each fetch_add claims the next block, and claims that land past count end
    // that thread's loop.
    std::atomic<int> next{0};
    const auto work = [&] {
      // For count 8193 and 2 threads, block is 8193 / 16 = 512; the claim at 8192 covers only
      // index 8192 because of the min.
      for (int start = next.fetch_add(block); start < count; start = next.fetch_add(block)) {
        for (int i = start; i < std::min(count, start + block); ++i) task(context, i);
      }
    };
    // The calling thread is the first worker, so one thread starts no helpers.
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    // Joining before returning keeps `next` and `work`, captured by reference, alive while helpers
    // use them.
    for (std::thread& helper : helpers) helper.join();
  }

  int threads_;
};

void GenerateParallel(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ThreadRunner threads(static_cast<int>(state.range(1)));
  std::vector<float> field = FieldBuffer(n);
  for (auto _ : state) {
    fractal::GenerateHeightFieldParallel(field.data(), n, kSeed, kAmplitude, kH, threads.Runner());
    benchmark::DoNotOptimize(field.data());
  }
  SetPoints(state, n);
}

// A window of side w of the map with n = 8192, computed on its own, away
// from the map's edges; and the whole map of side w + 1 through one window.
constexpr int kWindowedMap = 8192;

// Items here are window points, rows * cols, not the map's (n + 1)^2.
void RunWindow(benchmark::State& state, int n, const fractal::MapWindow& area) {
  std::vector<float> window(static_cast<std::size_t>(area.rows) * area.cols);
  std::vector<float> scratch(fractal::MapWindowScratchFloats(area.rows, area.cols));
  for (auto _ : state) {
    fractal::GenerateHeightFieldWindow(window.data(), n, kSeed, kAmplitude, kH, area,
                                       scratch.data(), scratch.size());
    benchmark::DoNotOptimize(window.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(area.rows) * area.cols);
}

void WindowOfBigMap(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  // Offsets 1000 and 3001 keep every window from 256 to 4096 inside the 8193-point map: 3001 +
  // 4096 = 7097.
  RunWindow(state, kWindowedMap, {1000, 3001, w, w});
}

void WholeMapAsWindow(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // The whole (n + 1)-square map from the origin, comparable to Generate at n = w.
  RunWindow(state, n, {0, 0, n + 1, n + 1});
}

// The first pass of a streamed map: its extremes, window by window; the
// coarse levels let it skip most windows of a smooth field (H = 0.9) and few
// of the roughest (H = 0).
void FindExtremes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // The second argument is H in tenths: 9 gives 0.9, 0 gives 0.0.
  const float H = state.range(1) / 10.0f;
  // Scratch size does not depend on n.
  std::vector<float> scratch(fractal::HeightFieldExtremesScratchFloats());
  fractal::HeightExtremes extremes;
  for (auto _ : state) {
    fractal::FindHeightFieldExtremes(n, kSeed, kAmplitude, H, &extremes, scratch.data(),
                                     scratch.size());
    benchmark::DoNotOptimize(extremes);
  }
  // Counted as the whole map's points, although no heights are stored.
  SetPoints(state, n);
}

template <typename Rescale>
void RunRescale(benchmark::State& state, Rescale rescale) {
  const int n = static_cast<int>(state.range(0));
  std::vector<float> raw = FieldBuffer(n);
  // The raw field is generated once, outside the timing.
  fractal::GenerateHeightField(raw.data(), n, kSeed, kAmplitude, kH);
  std::vector<float> field = raw;
  for (auto _ : state) {
    // Rescaling works in place, so each iteration first restores the raw heights with the clock
    // paused; rescaling rescaled heights would time other input.
    state.PauseTiming();
    field = raw;
    state.ResumeTiming();
    // The count is the total number of points as int32; at n = 16384 that is 268,468,225, inside
    // the range.
    rescale(field.data(), static_cast<std::int32_t>(field.size()));
    benchmark::DoNotOptimize(field.data());
  }
  SetPoints(state, n);
}

void RescalePlain(benchmark::State& state) {
  RunRescale(state, [](float* heights, std::int32_t count) {
    fractal::plain::RescaleAndFlatten(heights, count, 1000, 20);
  });
}

void RescaleParallel(benchmark::State& state) {
  // `threads` lives until RunRescale returns, so the lambda's reference to it stays valid.
  ThreadRunner threads(static_cast<int>(state.range(1)));
  RunRescale(state, [&](float* heights, std::int32_t count) {
    fractal::RescaleAndFlattenParallel(heights, count, 1000, 20, threads.Runner());
  });
}

// The yardstick for big maps: one pass that reads and writes every point,
// as fast as the memory allows, on the same threads.
void MemoryPass(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ThreadRunner threads(static_cast<int>(state.range(1)));
  std::vector<float> field = FieldBuffer(n);
  // Context for the row task, passed as void*; the capture-free lambda below converts to the plain
  // function pointer the runner takes.
  struct Pass {
    float* heights;
    std::size_t rows;
    std::size_t rowLength;
  } pass{field.data(), static_cast<std::size_t>(n) + 1, static_cast<std::size_t>(n) + 1};
  const fractal::ParallelRunner runner = threads.Runner();
  for (auto _ : state) {
    runner.run(runner.runner, static_cast<int>(pass.rows), [](void* context, int row) {
      const Pass& p = *static_cast<const Pass*>(context);
      float* heights = p.heights + static_cast<std::size_t>(row) * p.rowLength;
      // One read and one write per point, with almost no arithmetic.
      for (std::size_t i = 0; i < p.rowLength; ++i) heights[i] = heights[i] * 0.5f + 1.0f;
    }, &pass);
    benchmark::DoNotOptimize(field.data());
  }
  SetPoints(state, n);
}

void Rescale(benchmark::State& state) {
  RunRescale(state, [](float* heights, std::int32_t count) {
    fractal::RescaleAndFlatten(heights, count, 1000, 20);
  });
}

// One set of rescaling kernels forced, as with the fillers.
void RescaleWithKernels(benchmark::State& state, const fractal::detail::RescaleKernels* kernels) {
  // Skipped with an error in the same way as a missing filler.
  if (kernels == nullptr) {
    state.SkipWithError("kernels not available here");
    return;
  }
  RunRescale(state, [&](float* heights, std::int32_t count) {
    fractal::detail::RescaleAndFlattenWith(*kernels, heights, count, 1000, 20);
  });
}

void RescaleReference(benchmark::State& state) {
  RunRescale(state, [](float* heights, std::int32_t count) {
    // The reference takes its exponential as a function of double.
    fractal::reference::RescaleAndFlatten(heights, count, 1000, 20,
                                          [](double x) { return std::exp(x); });
  });
}

// Appended to a registration; runs get names such as "Generate/64", which PrintRatios looks up.
#define FRACTAL_SIZES \
  ->Arg(64)->Arg(256)->Arg(1024)->Arg(4096)->Arg(8192)->Unit(benchmark::kMillisecond)
BENCHMARK(Generate) FRACTAL_SIZES;
BENCHMARK(GenerateReference) FRACTAL_SIZES;
BENCHMARK(GeneratePlain) FRACTAL_SIZES;
BENCHMARK_CAPTURE(GenerateWithFiller, Scalar, fractal::detail::ScalarPointFiller())
    ->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GenerateWithFiller, Sse2, fractal::detail::Sse2PointFiller())
    ->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GenerateWithFiller, Avx2, fractal::detail::Avx2PointFiller())
    ->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(GenerateWithFiller, Avx512, fractal::detail::Avx512PointFiller())
    ->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(Rescale) FRACTAL_SIZES;
BENCHMARK_CAPTURE(RescaleWithKernels, Sse2, fractal::detail::Sse2RescaleKernels())
    ->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RescaleWithKernels, Avx2, fractal::detail::Avx2RescaleKernels())
    ->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RescaleWithKernels, Avx512, fractal::detail::Avx512RescaleKernels())
    ->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(RescaleReference) FRACTAL_SIZES;
BENCHMARK(RescalePlain) FRACTAL_SIZES;
#define FRACTAL_WINDOW_SIDES \
  ->Arg(256)->Arg(512)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)
// A second Generate registration adds the n = 512 and 2048 points that PrintWindows compares with;
// 256, 1024 and 4096 come from the first.
BENCHMARK(Generate)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(WindowOfBigMap) FRACTAL_WINDOW_SIDES;
BENCHMARK(WholeMapAsWindow) FRACTAL_WINDOW_SIDES;
// Runs named "FindExtremes/8192/9" and "FindExtremes/8192/0".
BENCHMARK(FindExtremes)->Args({kWindowedMap, 9})->Args({kWindowedMap, 0})
    ->Unit(benchmark::kMillisecond);
// UseRealTime adds "/real_time" to the names, which PrintBigMaps expects.
#define FRACTAL_BIG_MAPS                                                                 \
  ->Args({8192, 1})->Args({8192, 2})->Args({16384, 1})->Args({16384, 2})                 \
  ->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(GenerateParallel) FRACTAL_BIG_MAPS;
BENCHMARK(RescaleParallel) FRACTAL_BIG_MAPS;
BENCHMARK(MemoryPass) FRACTAL_BIG_MAPS;

// The synthesis's tables; a run filtered out reads as nan in them.
class RatioReporter : public fractal::bench::RunTimesReporter {
 public:
  // NaN passes through sums and divisions, so any cell built from a missing run prints nan.
  RatioReporter() : RunTimesReporter(std::nan("")) {}

  void PrintTables() const override {
    PrintRatios();
    PrintWindows();
    PrintBigMaps();
  }

  void PrintBigMaps() const {
    std::printf("\nbig maps on the parallel functions (memory pass: one read and write of "
                "every point)\n");
    std::printf("%6s %8s %12s %12s %16s %14s %16s\n", "n", "threads", "generate ms",
                "rescale ms", "M points per s", "memory pass ms", "vs memory pass");
    for (const int n : {8192, 16384}) {
      for (const int threads : {1, 2}) {
        // Names such as "GenerateParallel/8192/2/real_time".
        const std::string args = "/" + std::to_string(n) + "/" + std::to_string(threads) +
                                 "/real_time";
        const double generate = Time("GenerateParallel" + args);
        const double rescale = Time("RescaleParallel" + args);
        const double memory = Time("MemoryPass" + args);
        // Times are in ms; with n = 8192 (67,125,249 points) and 500 ms in all, points / (500 *
        // 1e3) gives 134.3 M points per s.
        const double points = (n + 1.0) * (n + 1.0);
        std::printf("%6d %8d %12.1f %12.1f %16.0f %14.1f %16.2f\n", n, threads, generate,
                    rescale, points / ((generate + rescale) * 1e3), memory,
                    (generate + rescale) / memory);
      }
    }
  }

  // Per point: a window of side w of the map of n = 8192 beside that whole
  // map, and the whole map of n = w computed as one window beside the
  // whole-map generator.
  void PrintWindows() const {
    std::printf("\nwindows of the map, ns per point (ratio: window path over whole-map path)\n");
    std::printf("%6s %18s %18s %8s %18s %18s %8s\n", "w", "window of n=8192", "whole n=8192",
                "ratio", "n=w as a window", "whole n=w", "ratio");
    const std::string big = "/" + std::to_string(kWindowedMap);
    const double bigPoints = (kWindowedMap + 1.0) * (kWindowedMap + 1.0);
    // Times are in ms; multiplying by 1e6 gives ns, divided by points.
    const double wholeBig = Time("Generate" + big) * 1e6 / bigPoints;
    for (const int w : {256, 512, 1024, 2048, 4096}) {
      const std::string size = "/" + std::to_string(w);
      // A window holds w × w points, while whole maps hold (w + 1)^2.
      const double window = Time("WindowOfBigMap" + size) * 1e6 / (static_cast<double>(w) * w);
      const double points = (w + 1.0) * (w + 1.0);
      const double asWindow = Time("WholeMapAsWindow" + size) * 1e6 / points;
      const double whole = Time("Generate" + size) * 1e6 / points;
      std::printf("%6d %18.2f %18.2f %8.3f %18.2f %18.2f %8.3f\n", w, window, wholeBig,
                  window / wholeBig, asWindow, whole, asWindow / whole);
    }
    for (const int H : {9, 0}) {
      const double extremes = Time("FindExtremes" + big + "/" + std::to_string(H));
      // H is printed as "0." followed by the tenths, so 9 reads 0.9 and 0 reads 0.0.
      std::printf("extremes pass of n=8192, H=0.%d: %.2f ns per point, %.3f x "
                  "GenerateHeightField (H=0.9)\n",
                  H, extremes * 1e6 / bigPoints, extremes / Time("Generate" + big));
    }
  }

  void PrintRatios() const {
    std::printf("\nratios of times measured in this run (below 1.0: production is faster)\n");
    std::printf("%6s %12s %12s %12s %14s %14s\n", "n", "generate", "rescale", "together",
                "ns per point", "vs plain float");
    for (const int n : {64, 256, 1024, 4096, 8192}) {
      const std::string size = "/" + std::to_string(n);
      const double generate = Time("Generate" + size);
      const double rescale = Time("Rescale" + size);
      // The reference's generation and rescaling, summed to compare with production's two steps.
      const double reference = Time("GenerateReference" + size) + Time("RescaleReference" + size);
      const double plain = Time("GeneratePlain" + size) + Time("RescalePlain" + size);
      const double points = (n + 1.0) * (n + 1.0);
      // Each column divides production time by the other's, so a value below 1.0 means production
      // is faster.
      std::printf("%6d %12.3f %12.3f %12.3f %14.2f %14.3f\n", n,
                  generate / Time("GenerateReference" + size),
                  rescale / Time("RescaleReference" + size), (generate + rescale) / reference,
                  (generate + rescale) * 1e6 / points, (generate + rescale) / plain);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return fractal::bench::RunBenchmarks(argc, argv, reporter);
}
