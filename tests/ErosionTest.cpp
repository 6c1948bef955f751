/*
 * Tests the height-field erosion by building fractal terrains with GenerateHeightField and
 * RescaleAndFlatten, then eroding them through ErodeHeightField and its parallel, progress, mask
 * and row-loop variants. Maps hold (n+1) x (n+1) points whose last row and column repeat the
 * first, so the n x n interior is a torus. Most checks compare float bits or hashes of them:
 * across row loops, row orders, thread counts and watched or unwatched runs, and against fixed
 * golden hashes. Other tests check the drainage routing's invariants, tiling, the kept height
 * range, drainage measures, refused inputs and the strength and talus helpers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ErosionDetail.h"
#include "FieldHash.h"
#include "Drainage.h"
#include "fractal/Erosion.h"
#include "fractal/Synthesis.h"

namespace fractal {
namespace {

// The cast comes before the multiply so a large n cannot overflow int; n = 64 gives 65 * 65 = 4225
// points.
std::size_t MapPoints(int n) { return static_cast<std::size_t>(n + 1) * (n + 1); }

// A finished terrain as the tool makes it before erosion.
std::vector<float> Terrain(int n, std::int32_t seed, std::int32_t roughness = 10) {
  // Heights are scaled for a highest point of 1000, and RescaleAndFlatten gets the same 1000 with
  // 20 as the glaciation, which the drainage test varies.
  std::vector<float> map(MapPoints(n));
  GenerateHeightField(map.data(), n, seed, AmplitudeForMaxHeight(1000), RoughnessExponent(roughness));
  RescaleAndFlatten(map.data(), static_cast<std::int32_t>(map.size()), 1000, 20);
  return map;
}

// Hashes the float bits, so a negative zero or a changed last bit gives a different hash.
std::uint64_t Hash(const std::vector<float>& values) { return testing::HashFloats(values.data(), values.size()); }

// Hands the tasks to `threads` threads that take the next index as they
// go, so the rows of a pass run in an order that changes from run to run.
struct ThreadedRunner {
  // Counts the calling thread, which works too, so `threads` = 1 runs everything on the caller
  // with no helper threads.
  int threads;
  // Matches the ParallelRunner callback, with `self` being the ThreadedRunner. Every worker takes
  // indexes from one shared atomic counter, so each index in [0, count) runs exactly once on
  // whichever thread grabbed it. All helpers are joined before returning, so a pass is finished
  // when Run returns.
  static void Run(void* self, int count, void (*task)(void*, int), void* context) {
    std::atomic<int> next{0};
    const auto work = [&] {
      // The post-increment hands out each index once; a worker stops at the first index at or past
      // `count`.
      for (int i = next++; i < count; i = next++) task(context, i);
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < static_cast<ThreadedRunner*>(self)->threads; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
  }
  // Pairs the static Run with this object, which must outlive every use of the returned runner.
  ParallelRunner Runner() { return {Run, this}; }
};

// A serial runner that visits the indexes from last to first, so a result that depended on row
// order would differ from the default. It ignores its `self`, so it is paired with nullptr.
void RunBackwards(void*, int count, void (*task)(void*, int), void* context) {
  for (int i = count - 1; i >= 0; --i) task(context, i);
}

// Takes the map by value and erodes the copy. A successful call returns n; the refused and stopped
// tests expect 0 instead.
std::vector<float> Eroded(std::vector<float> map, int n, const ErosionParameters& parameters) {
  std::vector<float> scratch(ErosionScratchFloats(n));
  EXPECT_EQ(ErodeHeightField(map.data(), n, parameters, scratch.data()), n);
  return map;
}

// Default parameters with only the iteration count changed.
ErosionParameters Parameters(std::int32_t iterations) {
  ErosionParameters parameters;
  parameters.iterations = iterations;
  return parameters;
}

// Cases that reach every branch of the model: each pass alone and together,
// a dry map, the largest capacity, sizes that are not powers of two.
struct ModelCase {
  // Printed with every failure of the case.
  const char* name;
  int n;
  ErosionParameters parameters;
};

// Strength 50 at spacing 30 enables every pass. `riversOnly` turns off creep and weathering.
// `noRivers` sets capacity to 0 and uses a low talus slope, so slope collapse does the work. The
// wild case uses the largest rain, capacity and weathering the validity checks accept. `dry` uses
// no rain on a 2-cell map. The last case runs the full model on n = 3.
std::vector<ModelCase> ModelCases() {
  ErosionParameters strong = ErosionForStrength(50, 30.0f);
  ErosionParameters riversOnly = Parameters(3);
  riversOnly.creep = 0.0f;
  riversOnly.weathering = 0.0f;
  ErosionParameters noRivers = Parameters(3);
  noRivers.capacity = 0.0f;
  noRivers.talusSlope = 0.1f;
  ErosionParameters wild = Parameters(4);
  wild.rain = 1.0f;
  wild.capacity = 1000.0f;
  wild.weathering = 1.0f;
  ErosionParameters dry = Parameters(2);
  dry.rain = 0.0f;
  return {{"strength 50", 64, strong}, {"rivers only", 37, riversOnly}, {"no rivers", 20, noRivers},
          {"largest capacity", 33, wild}, {"dry", 2, dry}, {"three points", 3, strong}};
}

// Tiles one 64-wide terrain to any n through coordinates taken modulo 64. For n = 64, row and
// column 64 read back row and column 0, so the map tiles. Smaller sizes such as 37 are crops whose
// last row and column do not repeat the first.
std::vector<float> MapFor(int n) {
  const std::vector<float> terrain = Terrain(64, 2026);
  std::vector<float> map(MapPoints(n));
  for (int y = 0; y <= n; ++y) {
    for (int x = 0; x <= n; ++x) map[y * (n + 1) + x] = terrain[(y % 64) * 65 + (x % 64)];
  }
  return map;
}

// The vector row loops and the plain ones, with the rows in any order, give
// the same bits for every branch of the model.
TEST(Erosion, EveryRowLoopAndRowOrderGivesTheSameBits) {
  // The expectation uses the plain row loops run serially backwards, and the result uses the
  // default ErodeHeightField. The same scratch serves both runs, so whatever the first run left in
  // it must not change the second run's bits.
  for (const ModelCase& c : ModelCases()) {
    std::vector<float> expected = MapFor(c.n);
    std::vector<float> scratch(ErosionScratchFloats(c.n));
    ASSERT_EQ(detail::ErodeHeightFieldUsing(detail::ErosionRows::Plain, expected.data(), c.n, c.parameters,
                                            scratch.data(), {RunBackwards, nullptr}),
              c.n)
        << c.name;
    std::vector<float> map = MapFor(c.n);
    ASSERT_EQ(ErodeHeightField(map.data(), c.n, c.parameters, scratch.data()), c.n) << c.name;
    for (std::size_t i = 0; i < map.size(); ++i) {
      // Compares bits rather than floats, so -0 against 0 would also fail.
      ASSERT_EQ(testing::FloatBits(map[i]), testing::FloatBits(expected[i])) << c.name << ", point " << i;
    }
  }
}

// The routing as a unit: on terrains with many pits and on flats, with the
// shallow pits silted up first or not, every cell drains to an outlet along
// neighbours, each outlet's tree lists it first and every cell after its
// receiver, and the outlets gather every cell.
TEST(Erosion, EveryCellDrainsToAnOutlet) {
  // Copies only the n x n interior and drops the repeated last row and column, because the routing
  // functions work on n * n cells that wrap.
  const auto pitted = [](int n) {
    std::vector<float> map = Terrain(n, 99, 60);  // rough: many pits
    std::vector<float> torus(static_cast<std::size_t>(n) * n);
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) torus[y * n + x] = map[y * (n + 1) + x];
    }
    return torus;
  };
  std::vector<float> steps(static_cast<std::size_t>(40) * 40);
  // Column x gets height x / 8, giving five flat terraces 8 columns wide at heights 0 to 4. Across
  // the wrap, column 39 (height 4) meets column 0 (height 0).
  for (int i = 0; i < 1600; ++i) steps[i] = static_cast<float>((i % 40) / 8);  // terraces of flats
  const struct {
    const char* name;
    int n;
    std::vector<float> ground;
  } terrains[] = {{"pitted 64", 64, pitted(64)}, {"pitted 200", 200, pitted(200)},
                  {"flat", 16, std::vector<float>(256, 5.0f)}, {"terraces", 40, steps}, {"two points", 2, {1, 2, 3, 0}}};
  ThreadedRunner threads{3};
  // Runs with shallow-pit filling off, at its smallest, and with a larger limit.
  for (const int lakeCells : {0, 1, 256}) {
    // Takes each terrain by copy, because FillShallowPits raises `c.ground`. Each lake limit
    // therefore starts from the unfilled ground.
    for (auto c : terrains) {
      SCOPED_TRACE(::testing::Message() << "shallow lakes up to " << lakeCells << " cells");
      const std::size_t cells = static_cast<std::size_t>(c.n) * c.n;
      // One `work` buffer of five n * n slices serves both stages. Depression routing uses these
      // slices plus `passes`, and ordering reuses four of them once routing has finished.
      std::vector<std::int32_t> receiver(cells), order(cells), work(5 * cells), outlets(erosion::MaxOutlets(c.n));
      std::vector<std::uint32_t> area(cells);
      std::vector<float> passes(cells);
      const std::int32_t outletCount = erosion::FindOutlets(c.ground.data(), c.n, outlets.data());
      ASSERT_GE(outletCount, 1) << c.name;
      const ParallelRunner serial{RunBackwards, nullptr};
      // Finds receivers serially and backwards, while the later stages use three threads.
      erosion::FindReceivers(c.ground.data(), c.n, receiver.data(), outlets.data(), outletCount, true, serial);
      const std::vector<float> unfilled = c.ground;
      erosion::FillShallowPits(c.ground.data(), c.n, receiver.data(), outlets.data(), outletCount, lakeCells);
      // Filling may only raise points, never lower them.
      for (std::size_t i = 0; i < cells; ++i) ASSERT_GE(c.ground[i], unfilled[i]) << c.name << ": lowered " << i;
      const erosion::DepressionScratch scratch{work.data(), work.data() + cells, work.data() + 2 * cells,
                                               passes.data(), work.data() + 3 * cells, work.data() + 4 * cells};
      erosion::RouteDepressions(c.ground.data(), c.n, receiver.data(), outlets.data(), outletCount, scratch,
                                threads.Runner());
      const erosion::OrderScratch ordering{work.data(), work.data() + cells, work.data() + 2 * cells,
                                           work.data() + 3 * cells};
      const erosion::DrainageOrder drainage = erosion::OrderAndAccumulate(
          c.n, receiver.data(), outlets.data(), outletCount, order.data(), area.data(), ordering, threads.Runner());
      // `cells` marks a cell not yet seen. An order of `cells` entries, all in range and none
      // twice, is therefore a permutation of the cells.
      std::vector<std::size_t> position(cells, cells);
      for (std::size_t i = 0; i < cells; ++i) {
        ASSERT_TRUE(order[i] >= 0 && static_cast<std::size_t>(order[i]) < cells) << c.name << ": order " << i;
        ASSERT_EQ(position[order[i]], cells) << c.name << ": cell " << order[i] << " twice in the order";
        position[order[i]] = i;
      }
      std::uint64_t gathered = 0;
      for (std::int32_t cell = 0; cell < static_cast<std::int32_t>(cells); ++cell) {
        const std::int32_t to = receiver[cell];
        const bool outlet = erosion::IsOutletCell(outlets.data(), outletCount, cell);
        // A cell is its own receiver exactly when it is an outlet.
        ASSERT_EQ(to == cell, outlet) << c.name << ": cell " << cell;
        if (outlet) {
          gathered += area[cell];
          continue;
        }
        // Distances are wrapped on the torus: a step from x = 0 to x = n - 1 gives dx = n - 1,
        // which still counts as a neighbour. For n = 64 that is dx = 63.
        const int dy = std::abs(to / c.n - cell / c.n), dx = std::abs(to % c.n - cell % c.n);
        ASSERT_TRUE((dy <= 1 || dy == c.n - 1) && (dx <= 1 || dx == c.n - 1)) << c.name << ": not a neighbour";
        // Each receiver comes earlier in the order than its donors. Walking the order backwards
        // can therefore pass flow downhill in one sweep.
        ASSERT_GT(position[cell], position[to]) << c.name << ": cell " << cell << " before its receiver";
      }
      // The outlets' areas add up to every cell, so each cell is counted in exactly one outlet's
      // area.
      EXPECT_EQ(gathered, cells) << c.name;
      // Each branch is its root's whole drainage, and the trunk is all the rest.
      std::uint64_t branched = 0;
      // `branchStart` holds branches + 1 offsets into the order, and the first cell of each span
      // is the branch's root. The span's length equals the root's area, so a branch holds its
      // root's whole drainage.
      for (std::int32_t i = 0; i < drainage.branches; ++i) {
        const std::int32_t root = order[drainage.branchStart[i]];
        ASSERT_EQ(drainage.branchStart[i + 1] - drainage.branchStart[i], static_cast<std::int32_t>(area[root]))
            << c.name << ": branch " << i;
        // For n = 200, cells / 64 is 625; on small maps kLeastLargestBranch sets the bound
        // instead.
        const std::size_t largest = std::max<std::size_t>(erosion::kLeastLargestBranch, cells / 64);
        ASSERT_LE(area[root], largest) << c.name << ": branch " << i;
        branched += area[root];
        if (receiver[root] != root) {
          // A branch whose root is not an outlet drains into a cell placed before `trunkEnd`,
          // which lies in the trunk.
          ASSERT_LT(position[receiver[root]], static_cast<std::size_t>(drainage.trunkEnd)) << c.name;
        }
      }
      // The trunk is the prefix of the order up to `trunkEnd`, and the branches fill the rest
      // exactly.
      EXPECT_EQ(drainage.trunkEnd + branched, cells) << c.name;
    }
  }
}

TEST(Erosion, TheBitsDoNotDependOnTheThreads) {
  // A thread count of 7 does not divide the 8 bands, so the bands are spread unevenly across the
  // threads.
  const int n = 128;  // 8 bands of rows
  const std::vector<float> terrain = Terrain(n, 346);
  const ErosionParameters parameters = ErosionForStrength(10, 30.0f);
  // The serial ErodeHeightField is the reference for every thread count, including one thread
  // through the parallel entry.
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
  // Expects calls (1, 12), (2, 12) up to (12, 12): the count done so far and the total.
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
    // Records each call and flags any call made off the thread that started the erosion; returning
    // true lets the erosion go on.
    const ErosionProgress progress = [&](std::int32_t done, std::int32_t rounds) {
      calls.emplace_back(done, rounds);
      elsewhere = elsewhere || std::this_thread::get_id() != caller;
      return true;
    };
    std::vector<float> map = terrain;
    std::vector<float> scratch(ErosionScratchFloats(n));
    // An empty runner selects ErodeHeightField; otherwise the parallel entry runs with that
    // runner.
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
  // The callback returns false exactly when done equals `stopAt`. The call then returns 0 after
  // exactly `stopAt` calls, even when `stopAt` is the last iteration.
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

// The masks tile like the heights and do not depend on the threads.
TEST(Erosion, MasksTileAndDoNotDependOnTheThreads) {
  const int n = 128;
  const std::vector<float> terrain = Terrain(n, 12);
  std::vector<std::uint64_t> first;
  for (const int threads : {1, 3}) {
    // Flow starts at -1 in every point, so any point the erosion left unwritten would pull the
    // minimum below the 1.0 checked later.
    std::vector<float> map = terrain, flow(MapPoints(n), -1.0f), deposition(MapPoints(n)), wear(MapPoints(n));
    std::vector<float> scratch(ErosionScratchFloats(n));
    ThreadedRunner runner{threads};
    ASSERT_EQ(ErodeHeightFieldWithMasks(map.data(), n, ErosionForStrength(30, 30.0f), scratch.data(),
                                        runner.Runner(), {flow.data(), deposition.data(), wear.data()}),
              n);
    std::vector<std::uint64_t> hashes;
    // The heights and all three masks must tile exactly: column n repeats column 0, and row n
    // repeats row 0.
    for (const std::vector<float>* mask : {&map, &flow, &deposition, &wear}) {
      for (int i = 0; i <= n; ++i) {
        ASSERT_EQ((*mask)[i * (n + 1) + n], (*mask)[i * (n + 1)]);
        ASSERT_EQ((*mask)[n * (n + 1) + i], (*mask)[i]);
      }
      hashes.push_back(Hash(*mask));
    }
    EXPECT_EQ(*std::min_element(flow.begin(), flow.end()), 1.0f);
    // For n = 128 the largest flow must exceed 16384 / 100 = 163 points.
    EXPECT_GT(*std::max_element(flow.begin(), flow.end()), static_cast<float>(n * n / 100)) << "rivers gather";
    EXPECT_GT(*std::max_element(deposition.begin(), deposition.end()), 0.0f);
    EXPECT_GT(*std::max_element(wear.begin(), wear.end()), 0.0f);
    // Wear is a channel and cliff mask, not every steep hillside's lowering:
    // most of it lies where rivers run.
    double wornChannels = 0.0, worn = 0.0;
    for (std::size_t i = 0; i < wear.size(); ++i) {
      worn += wear[i];
      // Points gathering flow from 64 or more points count as channels.
      if (flow[i] >= 64.0f) wornChannels += wear[i];
    }
    EXPECT_GT(wornChannels, 0.5 * worn) << threads << " threads";
    if (first.empty()) first = hashes;
    // The first thread count's hashes become the reference for the later ones.
    EXPECT_EQ(hashes, first) << threads << " threads";
  }
  std::vector<float> plain = terrain;
  std::vector<float> scratch(ErosionScratchFloats(n));
  ErodeHeightField(plain.data(), n, ErosionForStrength(30, 30.0f), scratch.data());
  // `first[0]` is the height map's hash, so asking for masks must leave the heights as the plain
  // call makes them.
  EXPECT_EQ(Hash(plain), first[0]) << "the masks do not change the heights";
}

// The progress hears of every round on the calling thread, and stops the
// erosion with the map untouched when it says so.
TEST(Erosion, ProgressSeesEveryRoundAndCanStop) {
  const int n = 32;
  const std::vector<float> terrain = Terrain(n, 4);
  std::vector<float> scratch(ErosionScratchFloats(n));
  std::vector<std::int32_t> seen;
  std::vector<float> map = terrain;
  ThreadedRunner runner{2};
  const auto caller = std::this_thread::get_id();
  EXPECT_EQ(ErodeHeightFieldParallel(map.data(), n, Parameters(5), scratch.data(), runner.Runner(),
                                     [&](std::int32_t done, std::int32_t rounds) {
                                       EXPECT_EQ(rounds, 5);
                                       EXPECT_EQ(std::this_thread::get_id(), caller);
                                       seen.push_back(done);
                                       return true;
                                     }),
            n);
  EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  map = terrain;
  // The callback lets the first iteration finish and stops at the second. Even so, the map must
  // hash like the starting terrain.
  EXPECT_EQ(ErodeHeightFieldParallel(map.data(), n, Parameters(5), scratch.data(), runner.Runner(),
                                     [](std::int32_t done, std::int32_t) { return done < 2; }),
            0);
  EXPECT_EQ(Hash(map), Hash(terrain));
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
  // Counts points whose height differs. For n = 128 more than 8320 of the 16641 points must have
  // changed.
  for (std::size_t i = 0; i < map.size(); ++i) changed += map[i] != terrain[i];
  EXPECT_GT(changed, map.size() / 2);
}

TEST(Erosion, AFlatFieldStaysFlat) {
  for (const float height : {0.0f, 437.25f, -12.5f}) {
    const std::vector<float> flat(MapPoints(32), height);
    ErosionParameters parameters = Parameters(40);
    // A talus slope of 0 is accepted, and the 40 iterations must still leave every point's bits,
    // sign included, as they were.
    parameters.talusSlope = 0.0f;
    const std::vector<float> map = Eroded(flat, 32, parameters);
    for (const float value : map) ASSERT_EQ(testing::FloatBits(value), testing::FloatBits(height));
  }
}

struct Extremes {
  float low, high;
  double mean;
};

// Reads only the n x n interior, skipping the repeated last row and column. The sum is kept in
// double so that it does not lose precision.
Extremes TorusExtremes(const std::vector<float>& map, int n) {
  Extremes e{map[0], map[0], 0.0};
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const float value = map[y * (n + 1) + x];
      e.low = std::min(e.low, value);
      e.high = std::max(e.high, value);
      e.mean += value;
    }
  }
  e.mean /= static_cast<double>(n) * n;
  return e;
}

// Whatever the options, the eroded map keeps the starting map's height
// range: the highest point never rises (and is reached again), the lowest
// never falls, nothing explodes.
TEST(Erosion, NeverRaisesTheHighestPointNorExplodes) {
  const int n = 64;
  const std::vector<float> terrain = Terrain(n, 346);
  const Extremes before = TorusExtremes(terrain, n);
  ErosionParameters longRain = Parameters(500);
  longRain.rain = 1.0f;
  ErosionParameters largest = ErosionForStrength(50, 30.0f);
  largest.capacity = 1000.0f;
  largest.rain = 1.0f;
  ErosionParameters steepCapacity = ErosionForStrength(100, 30.0f);
  steepCapacity.capacity = 20.0f;
  // Covers 500 iterations of full rain, the largest capacity with full rain, a steep capacity at
  // full strength, and plain full strength.
  for (const ErosionParameters& parameters : {longRain, largest, steepCapacity, ErosionForStrength(100, 30.0f)}) {
    const Extremes after = TorusExtremes(Eroded(terrain, n, parameters), n);
    EXPECT_LE(after.high, before.high) << parameters.capacity << " " << parameters.iterations;
    EXPECT_GE(after.low, before.low) << parameters.capacity << " " << parameters.iterations;
    // The highest point may fall by at most 1e-4 of the range; a range of 1000 allows 0.1.
    EXPECT_GE(after.high, before.high - 1e-4f * (before.high - before.low)) << "the height range is kept";
  }
}

// The drainage and grid-artefact measures of a map's n x n torus.
struct Drainage {
  double pits;      // share of points lower than all 8 neighbours
  double basin;     // the largest steepest-descent basin's share
  double channels;  // share of points draining 1000 points or more
  double fine;      // energy at both frequencies above 3/8 cycle per point
  double checker;   // mean |a - b - c + d| over 2 x 2 cells
  double drop;      // the median drop to the steepest-descent neighbour
  double flat;      // share of points whose slope is under 0.5 degrees, the median slope scaled to 12.7 (a real model's)
  double straight;  // share of channel points (100 drained) whose next 8 steps go the same way
};

// Measures the map with its own steepest-descent routing over the 8 neighbours on the torus,
// independent of the erosion's routing. `at` wraps coordinates, so -1 reads n - 1.
Drainage Measure(const std::vector<float>& map, int n) {
  const auto at = [&](int x, int y) { return static_cast<double>(map[((y + n) % n) * (n + 1) + (x + n) % n]); };
  // The first four offsets are axial and the last four diagonal, so index 4 and above divides the
  // height difference by sqrt(2) to give a slope.
  const int dx[8] = {-1, 1, 0, 0, -1, 1, -1, 1}, dy[8] = {0, 0, -1, 1, -1, -1, 1, 1};
  const std::size_t cells = static_cast<std::size_t>(n) * n;
  std::vector<std::size_t> receiver(cells);
  std::size_t pits = 0;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const std::size_t self = static_cast<std::size_t>(y) * n + x;
      bool pit = true;
      double steepest = 0.0;
      receiver[self] = self;
      for (int i = 0; i < 8; ++i) {
        const double drop = (at(x, y) - at(x + dx[i], y + dy[i])) / (i < 4 ? 1.0 : std::sqrt(2.0));
        // A pit needs all 8 drops strictly negative, so a point level with any neighbour is not a
        // pit.
        pit = pit && drop < 0.0;
        // Only a positive drop sets a receiver, so flat points and pits keep themselves as
        // receivers.
        if (drop > steepest) {
          steepest = drop;
          receiver[self] = static_cast<std::size_t>((y + dy[i] + n) % n) * n + (x + dx[i] + n) % n;
        }
      }
      pits += pit;
    }
  }
  std::vector<std::size_t> order(cells);
  for (std::size_t i = 0; i < cells; ++i) order[i] = i;
  // Receivers are strictly lower than their donors, so sorting from highest to lowest visits every
  // donor before its receiver. The flow sweep after the sort then needs one pass.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return map[(a / n) * (n + 1) + a % n] > map[(b / n) * (n + 1) + b % n];
  });
  std::vector<double> flow(cells, 1.0);
  for (const std::size_t i : order) {
    if (receiver[i] != i) flow[receiver[i]] += flow[i];
  }
  Drainage d{};
  std::vector<double> drops(cells);
  for (std::size_t i = 0; i < cells; ++i) {
    // Only self-draining points end a basin, and the largest basin's flow is taken as a share of
    // all cells.
    if (receiver[i] == i) d.basin = std::max(d.basin, flow[i] / cells);
    d.channels += flow[i] >= 1000.0;
    drops[i] = map[(i / n) * (n + 1) + i % n] - map[(receiver[i] / n) * (n + 1) + receiver[i] % n];
  }
  std::vector<double> sorted = drops;
  // Takes the element at cells / 2, the upper median for an even count. Points that drain to
  // themselves contribute a drop of 0.
  std::nth_element(sorted.begin(), sorted.begin() + cells / 2, sorted.end());
  d.drop = sorted[cells / 2];
  std::vector<double> slopes(cells);
  for (std::size_t i = 0; i < cells; ++i) {
    const int x = static_cast<int>(i % n), y = static_cast<int>(i / n);
    // Central differences over two points, not divided by the spacing; only their median-relative
    // size matters below.
    slopes[i] = std::hypot(at(x + 1, y) - at(x - 1, y), at(x, y + 1) - at(x, y - 1));
  }
  sorted = slopes;
  std::nth_element(sorted.begin(), sorted.begin() + cells / 2, sorted.end());
  // Scales the median slope by tan(0.5°)/tan(12.7°), about 0.0387. A map whose median slope stood
  // at 12.7° would then count slopes under 0.5° as flat. A median of 10 gives a threshold of about
  // 0.39.
  const double flatSlope = sorted[cells / 2] * (std::tan(0.5 * 3.141592653589793 / 180.0) /
                                                std::tan(12.7 * 3.141592653589793 / 180.0));
  std::size_t channelPoints = 0;
  for (std::size_t i = 0; i < cells; ++i) {
    d.flat += slopes[i] < flatSlope;
    if (flow[i] < 100.0 || receiver[i] == i) continue;
    ++channelPoints;
    // The index difference of the first step. A channel counts as straight when the next 8
    // receivers all repeat the same difference; a wrap across the torus or a self-draining point
    // breaks the run.
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(receiver[i]) - static_cast<std::ptrdiff_t>(i);
    std::size_t at = receiver[i];
    bool same = true;
    for (int k = 0; k < 8 && same; ++k) {
      same = receiver[at] != at && static_cast<std::ptrdiff_t>(receiver[at]) - static_cast<std::ptrdiff_t>(at) == step;
      at = receiver[at];
    }
    d.straight += same;
  }
  d.flat /= cells;
  d.straight /= std::max<std::size_t>(channelPoints, 1);
  d.pits = static_cast<double>(pits) / cells;
  d.channels /= cells;
  // The finest scales by a discrete Fourier transform of the rows, then of
  // the columns at the fine frequencies only.
  double mean = 0.0;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) mean += at(x, y);
  }
  mean /= cells;
  std::vector<int> fine;
  for (int k = 0; k < n; ++k) {
    // Keeps the frequencies above 3/8 cycle per point. For n = 256 these are k = 97 to 159.
    if (std::min(k, n - k) * 8 > 3 * n) fine.push_back(k);
  }
  const double pi = 3.141592653589793;
  std::vector<double> cosine(n), sine(n);
  for (int i = 0; i < n; ++i) {
    cosine[i] = std::cos(-2.0 * pi * i / n);
    sine[i] = std::sin(-2.0 * pi * i / n);
  }
  std::vector<double> re(static_cast<std::size_t>(n) * fine.size()), im(re.size());
  for (int y = 0; y < n; ++y) {
    for (std::size_t j = 0; j < fine.size(); ++j) {
      double r = 0.0, m = 0.0;
      for (int x = 0; x < n; ++x) {
        // `turn` is k * x modulo n, so one table of n twiddle factors serves every frequency; the
        // 64-bit product keeps k * x from overflowing.
        const int turn = static_cast<int>((static_cast<long long>(fine[j]) * x) % n);
        r += (at(x, y) - mean) * cosine[turn];
        m += (at(x, y) - mean) * sine[turn];
      }
      re[y * fine.size() + j] = r;
      im[y * fine.size() + j] = m;
    }
  }
  for (std::size_t j = 0; j < fine.size(); ++j) {
    for (const int k : fine) {
      double r = 0.0, m = 0.0;
      for (int y = 0; y < n; ++y) {
        const int turn = static_cast<int>((static_cast<long long>(k) * y) % n);
        const double a = re[y * fine.size() + j], b = im[y * fine.size() + j];
        // Multiplies the row transform's complex value by the column twiddle, which gives the 2-D
        // transform at the pair (k, fine[j]).
        r += a * cosine[turn] - b * sine[turn];
        m += a * sine[turn] + b * cosine[turn];
      }
      d.fine += (r * r + m * m) / cells;
    }
  }
  // Steps by 2 over disjoint 2 x 2 blocks; for even n there are cells / 4 blocks, 16384 when n =
  // 256.
  for (int y = 0; y + 1 < n; y += 2) {
    for (int x = 0; x + 1 < n; x += 2) d.checker += std::abs(at(x, y) - at(x + 1, y) - at(x, y + 1) + at(x + 1, y + 1));
  }
  d.checker /= cells / 4;
  return d;
}

// Land shaped by rivers on terrains of several seeds and glaciations: no
// pits, basins and channels, few flat points and no ruled channels, and
// less grid-scale energy and checkerboard for the slopes' size than the map
// had before, at every strength. (scripts/erosion_measures.py measures the
// look of bigger maps beside real elevation models.)
TEST(Erosion, CarvesADrainageNetworkWithoutGridArtefacts) {
  const int n = 256;
  const struct {
    std::int32_t seed, glaciation;
  } entries[] = {{346, 20}, {7, 60}, {2026, 5}};
  for (const auto& e : entries) {
    std::vector<float> terrain(MapPoints(n));
    GenerateHeightField(terrain.data(), n, e.seed, AmplitudeForMaxHeight(1000), RoughnessExponent(10));
    RescaleAndFlatten(terrain.data(), static_cast<std::int32_t>(terrain.size()), 1000, e.glaciation);
    const Drainage before = Measure(terrain, n);
    for (const std::int32_t strength : {10, 50, 100}) {
      const Drainage after = Measure(Eroded(terrain, n, ErosionForStrength(strength, 30.0f)), n);
      const std::string name =
          "seed " + std::to_string(e.seed) + " glaciation " + std::to_string(e.glaciation) + " strength " +
          std::to_string(strength);
      // Dividing the fine energy by the squared median drop, and the checker measure by the drop,
      // compares artefacts against the map's relief. Eroded maps are smoother overall and would
      // otherwise pass too easily.
      EXPECT_LE(after.fine / (after.drop * after.drop), before.fine / (before.drop * before.drop)) << name;
      EXPECT_LE(after.checker / after.drop, before.checker / before.drop) << name;
      EXPECT_LE(after.flat, 0.015) << name;
      EXPECT_LE(after.straight, 0.02) << name;
      // Pits, basins and channels are only required from strength 50 up.
      if (strength < 50) continue;
      EXPECT_LE(after.pits, 0.001) << name;
      EXPECT_GE(after.basin, 0.02) << name;
      EXPECT_GE(after.channels, 0.01) << name;
    }
  }
}

TEST(Erosion, RefusedEntriesTouchNothing) {
  // Starts from five iterations of the defaults and applies one bad change.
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
      {"capacity above 1000", 8, invalid([](ErosionParameters& p) { p.capacity = 1001.0f; })},
      {"creep above 0.15", 8, invalid([](ErosionParameters& p) { p.creep = 0.2f; })},
      {"creep NaN", 8, invalid([&](ErosionParameters& p) { p.creep = nan; })},
      {"talus negative", 8, invalid([](ErosionParameters& p) { p.talusSlope = -1.0f; })},
      {"weathering above 1", 8, invalid([](ErosionParameters& p) { p.weathering = 2.0f; })},
  };
  for (const auto& c : cases) {
    // 81 points is a 9 x 9 map for n = 8, with one raised point so that any erosion would show.
    std::vector<float> map(81, 3.0f);
    map[5] = 100.0f;
    const std::vector<float> before = map;
    // Filled with -1 so any write to the scratch shows up, even for refused sizes below 8.
    std::vector<float> scratch(ErosionScratchFloats(8), -1.0f);
    EXPECT_EQ(ErodeHeightField(map.data(), c.n, c.parameters, scratch.data()), 0) << c.name;
    EXPECT_EQ(map, before) << c.name;
    EXPECT_EQ(scratch, std::vector<float>(ErosionScratchFloats(8), -1.0f)) << c.name;
  }
  EXPECT_EQ(ErosionScratchFloats(1), 0u);
  EXPECT_EQ(ErosionScratchFloats(4), 129u);
  // The largest maps: exact, or on a 32-bit build the most size_t holds,
  // never a count that wrapped around to a small one.
  const std::uint64_t largest = ErosionScratchFloats(32768);
  // 8 * 2^30 + 64 does not fit a 32-bit size_t, so there the size must saturate at its largest
  // value.
  EXPECT_TRUE(largest == (std::uint64_t{8} << 30) + 64 || largest == std::numeric_limits<std::size_t>::max()) << largest;
}

// The ends of every range on the tallest terrain the tool makes: the heights
// stay finite.
TEST(Erosion, ExtremeEntriesKeepEveryHeightFinite) {
  const int n = 32;
  std::vector<float> tall(MapPoints(n));
  // The tallest amplitude and height the tool allows, with roughness 100 and glaciation 1.
  GenerateHeightField(tall.data(), n, 3, AmplitudeForMaxHeight(INT32_MAX), RoughnessExponent(100));
  RescaleAndFlatten(tall.data(), static_cast<std::int32_t>(tall.size()), INT32_MAX, 1);
  // 1e-6 is just above the refused 1e-7 spacing, and 1e12 is very large. Negating the heights
  // tests the lowest terrain too, and every other option sits at the top of its accepted range.
  for (const float spacing : {1e-6f, 1e12f}) {
    for (const float scale : {1.0f, -1.0f}) {
      ErosionParameters parameters = Parameters(40);
      parameters.spacing = spacing;
      parameters.rain = 1.0f;
      parameters.capacity = 1000.0f;
      parameters.creep = 0.15f;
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
  // Puts values into the repeated column and row that differ from column 0 and row 0.
  map[32] = 1.0f;                // column n of row 0
  map[32 * 33 + 7] = -0.0f;      // row n
  map[33] = -0.0f;               // a negative zero inside keeps its sign
  std::vector<float> expected = map;
  // Columns are copied before rows, so the corner at row n, column n ends up holding point 0.
  for (int y = 0; y <= 32; ++y) expected[y * 33 + 32] = expected[y * 33];
  for (int x = 0; x <= 32; ++x) expected[32 * 33 + x] = expected[x];
  const std::vector<float> result = Eroded(map, 32, Parameters(0));
  // Hashing compares bits, so the negative zero copied from point 33 into the last column must
  // keep its sign.
  EXPECT_EQ(Hash(result), Hash(expected));
}

TEST(Erosion, StrengthAndTalusAngle) {
  // Strength 0 or below gives no iterations, and strengths above 100 give as many as 100.
  EXPECT_EQ(ErosionForStrength(0, 30.0f).iterations, 0);
  EXPECT_EQ(ErosionForStrength(-5, 30.0f).iterations, 0);
  EXPECT_LT(ErosionForStrength(1, 30.0f).iterations, ErosionForStrength(50, 30.0f).iterations);
  EXPECT_EQ(ErosionForStrength(100, 30.0f).iterations, ErosionForStrength(1000, 30.0f).iterations);
  EXPECT_EQ(ErosionForStrength(50, 2.5f).spacing, 2.5f);
  EXPECT_TRUE(AreValidErosionParameters(ErosionForStrength(50, 30.0f)));
  // The default talus slope is the tangent of 35°.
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
      {64, 346, 50, 30.0f, 0x4542ca52ee897b0eu},
      {128, 2026, 20, 30.0f, 0xecb54e72c1891164u},
      {256, -1, 5, 7.5f, 0x2c4ea7ea93474aa2u},
  };
  for (const auto& c : cases) {
    const std::vector<float> map = Eroded(Terrain(c.n, c.seed), c.n, ErosionForStrength(c.strength, c.spacing));
    // On a mismatch, prints the hash this build produced, in hex.
    EXPECT_EQ(Hash(map), c.hash) << "n " << c.n << " seed " << c.seed << ": 0x" << std::hex << Hash(map);
  }
}

}  // namespace
}  // namespace fractal
