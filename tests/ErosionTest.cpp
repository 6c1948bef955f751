#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "ErosionDetail.h"
#include "FieldHash.h"
#include "StraightforwardErosion.h"
#include "fractal/Erosion.h"
#include "fractal/Synthesis.h"

namespace fractal {
namespace {

std::size_t MapPoints(int n) { return static_cast<std::size_t>(n + 1) * (n + 1); }

// A finished terrain as the tool makes it before erosion.
std::vector<float> Terrain(int n, std::int32_t seed, std::int32_t roughness = 10) {
  std::vector<float> map(MapPoints(n));
  GenerateHeightField(map.data(), n, seed, AmplitudeForMaxHeight(1000), RoughnessExponent(roughness));
  RescaleAndFlatten(map.data(), static_cast<std::int32_t>(map.size()), 1000, 20);
  return map;
}

std::uint64_t Hash(const std::vector<float>& values) { return testing::HashFloats(values.data(), values.size()); }

// Hands the tasks to `threads` threads that take the next index as they
// go, so the rows of a pass run in an order that changes from run to run.
struct ThreadedRunner {
  int threads;
  static void Run(void* self, int count, void (*task)(void*, int), void* context) {
    std::atomic<int> next{0};
    const auto work = [&] {
      for (int i = next++; i < count; i = next++) task(context, i);
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < static_cast<ThreadedRunner*>(self)->threads; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
  }
  ParallelRunner Runner() { return {Run, this}; }
};

void RunBackwards(void*, int count, void (*task)(void*, int), void* context) {
  for (int i = count - 1; i >= 0; --i) task(context, i);
}

std::vector<float> Eroded(std::vector<float> map, int n, const ErosionParameters& parameters) {
  std::vector<float> scratch(ErosionScratchFloats(n));
  EXPECT_EQ(ErodeHeightField(map.data(), n, parameters, scratch.data()), n);
  return map;
}

ErosionParameters Parameters(std::int32_t iterations) {
  ErosionParameters parameters;
  parameters.iterations = iterations;
  return parameters;
}

// Cases that reach every branch of the model: steep and gentle ground, no
// rain, no evaporation, heavy deposition, sizes that are not powers of two
// and tori too small for a vector.
struct ModelCase {
  const char* name;
  int n;
  ErosionParameters parameters;
};

std::vector<ModelCase> ModelCases() {
  std::vector<ModelCase> cases;
  cases.push_back({"defaults", 64, Parameters(30)});
  ErosionParameters wet = Parameters(25);
  wet.rain = 0.2f;
  wet.evaporation = 0.0f;
  wet.capacity = 2.0f;
  cases.push_back({"wet and strong", 48, wet});
  ErosionParameters dry = Parameters(10);
  dry.rain = 0.0f;
  dry.talusSlope = 0.1f;
  dry.weathering = 1.0f;
  cases.push_back({"only weathering", 37, dry});
  ErosionParameters settling = Parameters(12);
  settling.dissolving = 1.0f;
  settling.deposition = 1.0f;
  settling.evaporation = 1.0f;
  settling.spacing = 2.5f;
  cases.push_back({"full exchange", 20, settling});
  cases.push_back({"two cells", 2, Parameters(8)});
  cases.push_back({"three cells", 3, Parameters(8)});
  cases.push_back({"odd width", 9, Parameters(15)});
  return cases;
}

// The map of a case: a slice of a real terrain, resampled to any size.
std::vector<float> MapFor(int n) {
  const std::vector<float> terrain = Terrain(64, 2026);
  std::vector<float> map(MapPoints(n));
  for (int y = 0; y <= n; ++y) {
    for (int x = 0; x <= n; ++x) map[y * (n + 1) + x] = terrain[(y % 64) * 65 + (x % 64)];
  }
  return map;
}

TEST(Erosion, EveryRowLoopGivesTheStraightforwardModelsBits) {
  for (const ModelCase& c : ModelCases()) {
    std::vector<float> expected = MapFor(c.n);
    ASSERT_EQ(testing::StraightforwardErosion(expected.data(), c.n, c.parameters), c.n) << c.name;
    for (const detail::ErosionRows rows : {detail::ErosionRows::Widest, detail::ErosionRows::Plain}) {
      std::vector<float> map = MapFor(c.n);
      std::vector<float> scratch(ErosionScratchFloats(c.n));
      ASSERT_EQ(detail::ErodeHeightFieldUsing(rows, map.data(), c.n, c.parameters, scratch.data(),
                                              {RunBackwards, nullptr}),
                c.n);
      for (std::size_t i = 0; i < map.size(); ++i) {
        ASSERT_EQ(testing::FloatBits(map[i]), testing::FloatBits(expected[i]))
            << c.name << ", rows " << static_cast<int>(rows) << ", point " << i;
      }
    }
  }
}

TEST(Erosion, TheBitsDoNotDependOnTheThreads) {
  const int n = 128;  // 8 bands of rows
  const std::vector<float> terrain = Terrain(n, 346);
  const ErosionParameters parameters = ErosionForStrength(10, 30.0f);
  const std::uint64_t serial = Hash(Eroded(terrain, n, parameters));
  for (const int threads : {1, 2, 3, 7}) {
    std::vector<float> map = terrain;
    std::vector<float> scratch(ErosionScratchFloats(n));
    ThreadedRunner runner{threads};
    ASSERT_EQ(ErodeHeightFieldParallel(map.data(), n, parameters, scratch.data(), runner.Runner()), n);
    EXPECT_EQ(Hash(map), serial) << threads << " threads";
  }
}

// Told after every iteration, in order, on the calling thread whichever
// runner spreads the passes; watching changes no bit.
TEST(Erosion, ProgressIsToldEveryIterationInOrderOnTheCallingThread) {
  const int n = 64;
  const std::vector<float> terrain = Terrain(n, 7);
  const ErosionParameters parameters = Parameters(12);
  const std::uint64_t unwatched = Hash(Eroded(terrain, n, parameters));
  std::vector<std::pair<std::int32_t, std::int32_t>> expected;
  for (std::int32_t i = 1; i <= parameters.iterations; ++i) expected.emplace_back(i, parameters.iterations);
  ThreadedRunner threads{3};
  const struct {
    const char* name;
    std::optional<ParallelRunner> runner;  // none: ErodeHeightField
  } cases[] = {{"serial", std::nullopt}, {"backwards", ParallelRunner{RunBackwards, nullptr}},
               {"3 threads", threads.Runner()}};
  for (const auto& c : cases) {
    std::vector<std::pair<std::int32_t, std::int32_t>> calls;
    bool elsewhere = false;
    const std::thread::id caller = std::this_thread::get_id();
    const ErosionProgress progress = [&](std::int32_t done, std::int32_t rounds) {
      calls.emplace_back(done, rounds);
      elsewhere = elsewhere || std::this_thread::get_id() != caller;
      return true;
    };
    std::vector<float> map = terrain;
    std::vector<float> scratch(ErosionScratchFloats(n));
    const int result = c.runner ? ErodeHeightFieldParallel(map.data(), n, parameters, scratch.data(), *c.runner, progress)
                                : ErodeHeightField(map.data(), n, parameters, scratch.data(), progress);
    EXPECT_EQ(result, n) << c.name;
    EXPECT_EQ(Hash(map), unwatched) << c.name;
    EXPECT_EQ(calls, expected) << c.name;
    EXPECT_FALSE(elsewhere) << c.name;
  }
}

TEST(Erosion, ProgressThatSaysStopEndsTheErosionThere) {
  const int n = 64;
  const std::vector<float> terrain = Terrain(n, 7);
  ThreadedRunner threads{2};
  for (const std::int32_t stopAt : {1, 5, 12}) {
    std::vector<std::int32_t> told;
    std::vector<float> map = terrain;
    std::vector<float> scratch(ErosionScratchFloats(n));
    EXPECT_EQ(ErodeHeightFieldParallel(map.data(), n, Parameters(12), scratch.data(), threads.Runner(),
                                       [&](std::int32_t done, std::int32_t) {
                                         told.push_back(done);
                                         return done < stopAt;
                                       }),
              0)
        << "stopped at " << stopAt;
    EXPECT_EQ(told.size(), static_cast<std::size_t>(stopAt));
    EXPECT_EQ(told.back(), stopAt);
  }
  // Without iterations there is nothing to tell.
  std::vector<float> map = terrain;
  std::vector<float> scratch(ErosionScratchFloats(n));
  bool told = false;
  EXPECT_EQ(ErodeHeightField(map.data(), n, Parameters(0), scratch.data(),
                             [&](std::int32_t, std::int32_t) { return told = true, false; }),
            n);
  EXPECT_FALSE(told);
}

TEST(Erosion, TheErodedMapStillTilesAndChanged) {
  const int n = 128;
  const std::vector<float> terrain = Terrain(n, 7);
  const std::vector<float> map = Eroded(terrain, n, ErosionForStrength(20, 30.0f));
  for (int i = 0; i <= n; ++i) {
    ASSERT_EQ(testing::FloatBits(map[i * (n + 1) + n]), testing::FloatBits(map[i * (n + 1)])) << "row " << i;
    ASSERT_EQ(testing::FloatBits(map[n * (n + 1) + i]), testing::FloatBits(map[i])) << "column " << i;
  }
  std::size_t changed = 0;
  for (std::size_t i = 0; i < map.size(); ++i) changed += map[i] != terrain[i];
  EXPECT_GT(changed, map.size() / 2);
}

TEST(Erosion, AFlatFieldStaysFlat) {
  for (const float height : {0.0f, 437.25f, -12.5f}) {
    const std::vector<float> flat(MapPoints(32), height);
    ErosionParameters parameters = Parameters(40);
    parameters.talusSlope = 0.0f;
    const std::vector<float> map = Eroded(flat, 32, parameters);
    for (const float value : map) ASSERT_EQ(testing::FloatBits(value), testing::FloatBits(height));
  }
}

// A cone centred on a corner of the map lies across all four edges of the
// torus; with the centre's mirror images and the diagonal as its
// symmetries, every wrap of an index shows up as a broken symmetry.
TEST(Erosion, AConeErodesSymmetricallyOnTheTorus) {
  const int n = 64;
  for (const int centre : {0, n / 2}) {
    std::vector<float> cone(MapPoints(n));
    for (int y = 0; y <= n; ++y) {
      for (int x = 0; x <= n; ++x) {
        const int dx = std::min((x - centre + n) % n, (centre - x + n) % n);
        const int dy = std::min((y - centre + n) % n, (centre - y + n) % n);
        cone[y * (n + 1) + x] = std::max(0.0f, 600.0f - 30.0f * std::sqrt(static_cast<float>(dx * dx + dy * dy)));
      }
    }
    const std::vector<float> map = Eroded(cone, n, Parameters(60));
    const auto at = [&](int x, int y) { return map[((y % n + n) % n) * (n + 1) + ((x % n + n) % n)]; };
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        const float value = at(x, y);
        ASSERT_EQ(testing::FloatBits(value), testing::FloatBits(at(2 * centre - x, y))) << x << ", " << y;
        ASSERT_EQ(testing::FloatBits(value), testing::FloatBits(at(x, 2 * centre - y))) << x << ", " << y;
        ASSERT_EQ(testing::FloatBits(value), testing::FloatBits(at(y, x))) << x << ", " << y;
      }
    }
    EXPECT_LT(at(centre, centre), 600.0f) << "the peak wears down";
  }
}

double Sum(const float* values, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += values[i];
  return sum;
}

// The water left after k iterations is what the rain brought minus what
// evaporated; the terrain and the sediment together keep their volume, and
// the terrain alone once the sediment has settled.
TEST(Erosion, WaterAndSedimentAreConserved) {
  const int n = 128;
  const std::size_t cells = static_cast<std::size_t>(n) * n;
  const std::vector<float> terrain = Terrain(n, 99, 40);
  double before = 0.0;
  for (int y = 0; y < n; ++y) before += Sum(&terrain[y * (n + 1)], n);
  for (const float evaporation : {0.0f, 0.02f, 0.5f}) {
    ErosionParameters parameters = Parameters(50);
    parameters.evaporation = evaporation;
    parameters.capacity = 1.0f;
    std::vector<float> map = terrain;
    std::vector<float> scratch(ErosionScratchFloats(n));
    ASSERT_EQ(ErodeHeightField(map.data(), n, parameters, scratch.data()), n);
    double water = 0.0;
    for (int i = 0; i < parameters.iterations; ++i) {
      water = (water + static_cast<double>(parameters.rain) * parameters.spacing * cells) * (1.0 - evaporation);
    }
    EXPECT_NEAR(Sum(&scratch[cells], cells), water, 1e-4 * water + 1e-3) << "evaporation " << evaporation;
    const double sediment = Sum(&scratch[2 * cells], cells);
    EXPECT_GT(sediment, 0.0);
    EXPECT_NEAR(Sum(scratch.data(), cells) + sediment, before, 1e-6 * before);
    double after = 0.0;
    for (int y = 0; y < n; ++y) after += Sum(&map[y * (n + 1)], n);
    EXPECT_NEAR(after, before, 1e-6 * before);
    EXPECT_NE(Hash(map), Hash(terrain));
  }
}

TEST(Erosion, RefusedEntriesTouchNothing) {
  const auto invalid = [](auto change) {
    ErosionParameters parameters = Parameters(5);
    change(parameters);
    return parameters;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    int n;
    ErosionParameters parameters;
  } cases[] = {
      {"n 1", 1, Parameters(5)},
      {"n 0", 0, Parameters(5)},
      {"n negative", -4, Parameters(5)},
      {"negative iterations", 8, Parameters(-1)},
      {"spacing 0", 8, invalid([](ErosionParameters& p) { p.spacing = 0.0f; })},
      {"spacing infinite", 8, invalid([&](ErosionParameters& p) { p.spacing = inf; })},
      {"rain NaN", 8, invalid([&](ErosionParameters& p) { p.rain = nan; })},
      {"rain negative", 8, invalid([](ErosionParameters& p) { p.rain = -0.1f; })},
      {"capacity infinite", 8, invalid([&](ErosionParameters& p) { p.capacity = inf; })},
      {"spacing too small", 8, invalid([](ErosionParameters& p) { p.spacing = 1e-7f; })},
      {"rain above 1", 8, invalid([](ErosionParameters& p) { p.rain = 1.5f; })},
      {"too many iterations", 8, Parameters(1000001)},
      {"dissolving above 1", 8, invalid([](ErosionParameters& p) { p.dissolving = 1.5f; })},
      {"deposition negative", 8, invalid([](ErosionParameters& p) { p.deposition = -0.5f; })},
      {"evaporation NaN", 8, invalid([&](ErosionParameters& p) { p.evaporation = nan; })},
      {"talus negative", 8, invalid([](ErosionParameters& p) { p.talusSlope = -1.0f; })},
      {"weathering above 1", 8, invalid([](ErosionParameters& p) { p.weathering = 2.0f; })},
  };
  for (const auto& c : cases) {
    std::vector<float> map(81, 3.0f);
    map[5] = 100.0f;
    const std::vector<float> before = map;
    std::vector<float> scratch(ErosionScratchFloats(8), -1.0f);
    EXPECT_EQ(ErodeHeightField(map.data(), c.n, c.parameters, scratch.data()), 0) << c.name;
    EXPECT_EQ(map, before) << c.name;
    EXPECT_EQ(scratch, std::vector<float>(ErosionScratchFloats(8), -1.0f)) << c.name;
  }
  EXPECT_EQ(ErosionScratchFloats(1), 0u);
  EXPECT_EQ(ErosionScratchFloats(4), 144u);
}

// The ends of every range on the tallest terrain the tool makes: the heights
// stay finite.
TEST(Erosion, ExtremeEntriesKeepEveryHeightFinite) {
  const int n = 32;
  std::vector<float> tall(MapPoints(n));
  GenerateHeightField(tall.data(), n, 3, AmplitudeForMaxHeight(INT32_MAX), RoughnessExponent(100));
  RescaleAndFlatten(tall.data(), static_cast<std::int32_t>(tall.size()), INT32_MAX, 1);
  for (const float spacing : {1e-6f, 1e12f}) {
    for (const float scale : {1.0f, -1.0f}) {
      ErosionParameters parameters = Parameters(40);
      parameters.spacing = spacing;
      parameters.rain = 1.0f;
      parameters.capacity = 1000.0f;
      parameters.dissolving = 1.0f;
      parameters.evaporation = 0.0f;
      parameters.weathering = 1.0f;
      std::vector<float> map = tall;
      for (float& value : map) value *= scale;
      map = Eroded(map, n, parameters);
      for (const float value : map) ASSERT_TRUE(std::isfinite(value)) << "spacing " << spacing;
    }
  }
}

TEST(Erosion, NoIterationsOnlyMakesTheMapTile) {
  std::vector<float> map = Terrain(32, 5);
  map[32] = 1.0f;                // column n of row 0
  map[32 * 33 + 7] = -0.0f;      // row n
  map[33] = -0.0f;               // a negative zero inside keeps its sign
  std::vector<float> expected = map;
  for (int y = 0; y <= 32; ++y) expected[y * 33 + 32] = expected[y * 33];
  for (int x = 0; x <= 32; ++x) expected[32 * 33 + x] = expected[x];
  const std::vector<float> result = Eroded(map, 32, Parameters(0));
  EXPECT_EQ(Hash(result), Hash(expected));
}

TEST(Erosion, StrengthAndTalusAngle) {
  EXPECT_EQ(ErosionForStrength(0, 30.0f).iterations, 0);
  EXPECT_EQ(ErosionForStrength(-5, 30.0f).iterations, 0);
  EXPECT_LT(ErosionForStrength(1, 30.0f).iterations, ErosionForStrength(50, 30.0f).iterations);
  EXPECT_EQ(ErosionForStrength(100, 30.0f).iterations, ErosionForStrength(1000, 30.0f).iterations);
  EXPECT_EQ(ErosionForStrength(50, 2.5f).spacing, 2.5f);
  EXPECT_TRUE(AreValidErosionParameters(ErosionForStrength(50, 30.0f)));
  EXPECT_EQ(ErosionParameters().talusSlope, TalusSlopeForAngle(35.0));

  // tan rounded to float, from the exact values.
  const struct {
    double degrees;
    float tangent;
  } angles[] = {{0.0, 0.0f},         {-3.0, 0.0f},        {1.0, 0.017455066f}, {30.0, 0.57735026f},
                {33.0, 0.64940757f}, {45.0, 1.0f},        {60.0, 1.7320508f},  {89.0, 57.289963f},
                {120.0, 57.289963f}, {std::nan(""), 0.0f}};
  for (const auto& a : angles) EXPECT_EQ(TalusSlopeForAngle(a.degrees), a.tangent) << a.degrees;
}

// Eroded terrains made on the reference machine; every build, 32-bit and
// Windows included, must reproduce them bit for bit.
TEST(Erosion, EveryBuildReproducesTheGoldenBits) {
  const struct {
    int n;
    std::int32_t seed;
    std::int32_t strength;
    float spacing;
    std::uint64_t hash;
  } cases[] = {
      {64, 346, 50, 30.0f, 0x5c746e456a1a2882u},
      {128, 2026, 20, 30.0f, 0x87c11e6eb3ebac88u},
      {256, -1, 5, 7.5f, 0x990e16edb9a47bbau},
  };
  for (const auto& c : cases) {
    const std::vector<float> map = Eroded(Terrain(c.n, c.seed), c.n, ErosionForStrength(c.strength, c.spacing));
    EXPECT_EQ(Hash(map), c.hash) << "n " << c.n << " seed " << c.seed << ": 0x" << std::hex << Hash(map);
  }
}

}  // namespace
}  // namespace fractal
