// The erosion's round, stage by stage, over one scratch buffer.
//
// Once: the outlets, from the starting map (Drainage.h).
// A round:
//   Receivers:   ground -> receiver (rows)
//   Ponds:       ground, receiver -> ground, receiver (small hollows silted
//                up to their spill; the silt into the deposition mask)
//   Depressions: ground, receiver -> receiver (pits carved to the outlets)
//   Order:       receiver -> area, order (counts in rows, walks down from
//                the sources, the trunk listed, then its branches)
//   Rivers:      receiver, area -> power, uplift (rows); then ground ->
//                ground, receivers first (Rivers.h); the first round sets
//                the uplift rate from the steady state of its routes
//   Creep:       ground -> next, swapped, three times (rows; not where rivers run)
//   Rockfall:    ground -> shares in next, then ground, shares -> slid
// At the end the map is brought back to the heights it started with.
//
// Scratch regions of n x n floats or integers, and what each holds when:
//   0 ground
//   1 next: creep's output and the rockfall's shares; the depressions'
//     lowest passes; the branches' roots while ordering; the rivers' power
//   2 receiver
//   3 order; the depressions' pass cells inside their basins
//   4 area; the depressions' basin members, then pass cells outside
//   5 basin; the donor counts while ordering, then the branches' starts
//     until the rivers are done; the slide's output
//   6 parent (the depressions' union-find); the cells waiting to be
//     ordered; the rivers' uplift
//   7 border (the depressions'); the branches' starts while ordering; the
//     first steady state; the ground before the rivers, for the masks
//   then MaxOutlets(n) integers: the outlets.
#include "fractal/Erosion.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "Drainage.h"
#include "ErosionDetail.h"
#include "Hillslopes.h"
#include "Rivers.h"
#include "Torus.h"

namespace fractal {
namespace {

using namespace erosion;

// Where the rivers run: creep leaves cells that drain this many cells or
// more to them, so it never fills a channel into a pit.
constexpr std::uint32_t kChannelArea = 64;
// The largest hollow that silts up in a round rather than being routed
// through: the one-point pits the rockfall leaves in the rivers and the
// small ponds, which would otherwise cost the walk of their whole upstream
// area every round.
constexpr int kShallowLakeCells = 32;
// Creep passes per round: as much creep as the rivers' default round of
// three units of cutting wants (the explicit creep cannot take longer steps).
constexpr int kCreepPasses = 3;
// The least uplift, on the map's lowest ground: half the highest, so that
// every valley floor keeps a slope to its outlet and the slopes stay as
// even as real hillsides (lower floors make the low ground flat and the
// high ground steep).
constexpr float kUpliftFloor = 0.5f;

void RunSerially(void*, int count, void (*task)(void*, int), void* context) {
  for (int i = 0; i < count; ++i) task(context, i);
}

bool InRange(float value, float low, float high) { return value >= low && value <= high; }

// tan of an angle in radians in [0, pi/2), from series in the four
// operations. The angle is halved until below 1/64, where sin and cos
// converge in a few terms, and doubled back with the double-angle formulas.
double TangentOf(double radians) {
  int halvings = 0;
  while (radians > 1.0 / 64) {
    radians *= 0.5;
    ++halvings;
  }
  const double x2 = radians * radians;
  double sine = radians * (1.0 - x2 / 6.0 * (1.0 - x2 / 20.0 * (1.0 - x2 / 42.0)));
  double cosine = 1.0 - x2 / 2.0 * (1.0 - x2 / 12.0 * (1.0 - x2 / 30.0 * (1.0 - x2 / 56.0)));
  for (int i = 0; i < halvings; ++i) {
    const double doubledSine = 2.0 * sine * cosine;
    cosine = (cosine - sine) * (cosine + sine);
    sine = doubledSine;
  }
  return sine / cosine;
}

// What the rivers laid down and took away beyond the uplift, added to the
// masks where rivers run: deposition on valley floors, fans and silted
// hollows, wear in the channels (the creep's shuffling on hillsides is left
// out of both).
void AddRiversToMasks(int n, const float* ground, const float* before, const float* uplift, float upliftRate,
                      const std::uint32_t* area, const ErosionMasks& masks) {
  const std::size_t side = static_cast<std::size_t>(n), stride = side + 1;
  for (std::size_t y = 0; y < side; ++y) {
    for (std::size_t x = 0; x < side; ++x) {
      const std::size_t c = y * side + x;
      if (area[c] < kChannelArea) continue;
      const float change = ground[c] - (before[c] + upliftRate * uplift[c]);
      if (masks.deposition != nullptr) masks.deposition[y * stride + x] += Max(0.0f, change);
      if (masks.wear != nullptr) masks.wear[y * stride + x] += Max(0.0f, -change);
    }
  }
}

// The rock that fell from cliffs (ground that stood above its talus slope
// at the start of the round, away from the rivers) added to the wear: the
// bare faces, not the even lowering of every steep hillside.
void AddRockfallToWear(int n, const float* ground, const float* slid, const float* before,
                       const std::int32_t* receiver, const std::uint32_t* area, float talus, float* wear) {
  const std::size_t side = static_cast<std::size_t>(n), stride = side + 1;
  for (std::size_t y = 0; y < side; ++y) {
    for (std::size_t x = 0; x < side; ++x) {
      const std::size_t c = y * side + x;
      if (area[c] >= kChannelArea || !(before[c] - before[receiver[c]] > talus)) continue;
      wear[y * stride + x] += Max(0.0f, ground[c] - slid[c]);
    }
  }
}

}  // namespace

ErosionParameters ErosionForStrength(std::int32_t strength, float spacing) {
  ErosionParameters parameters;
  parameters.spacing = spacing;
  if (strength <= 0) return parameters;
  strength = std::min<std::int32_t>(strength, 100);
  // A round for every 3 of strength, the rivers' capacity making up the rest.
  parameters.iterations = (strength + 2) / 3;
  parameters.capacity = static_cast<float>(strength) / static_cast<float>(parameters.iterations);
  return parameters;
}

float TalusSlopeForAngle(double degrees) {
  if (!(degrees > 0.0)) return 0.0f;
  if (degrees > 89.0) degrees = 89.0;
  constexpr double kPi = 3.141592653589793;  // the double nearest to pi
  return static_cast<float>(TangentOf(degrees * (kPi / 180.0)));
}

bool AreValidErosionParameters(const ErosionParameters& p) {
  return p.iterations >= 0 && p.iterations <= 1000000 && InRange(p.spacing, 1e-6f, 1e12f) &&
         InRange(p.rain, 0.0f, 1.0f) && InRange(p.capacity, 0.0f, 1000.0f) && InRange(p.creep, 0.0f, 0.15f) &&
         InRange(p.talusSlope, 0.0f, 1e6f) && InRange(p.weathering, 0.0f, 1.0f);
}

std::size_t ErosionScratchFloats(int n) {
  if (n < 2) return 0;
  const std::uint64_t side = static_cast<std::uint64_t>(n);
  const std::uint64_t floats = 8 * side * side + static_cast<std::uint64_t>(MaxOutlets(n));
  // A 32-bit build cannot count the floats of the largest maps, let alone hold them.
  return floats > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                          : static_cast<std::size_t>(floats);
}

int ErodeHeightField(float* heights, int n, const ErosionParameters& parameters, float* scratch,
                     const ErosionProgress& progress) {
  return ErodeHeightFieldParallel(heights, n, parameters, scratch, ParallelRunner{RunSerially, nullptr}, progress);
}

int ErodeHeightFieldParallel(float* heights, int n, const ErosionParameters& parameters, float* scratch,
                             const ParallelRunner& parallel, const ErosionProgress& progress) {
  return detail::ErodeHeightFieldUsing(detail::ErosionRows::Widest, heights, n, parameters, scratch, parallel,
                                       ErosionMasks{}, progress);
}

int ErodeHeightFieldWithMasks(float* heights, int n, const ErosionParameters& parameters, float* scratch,
                              const ParallelRunner& parallel, const ErosionMasks& masks,
                              const ErosionProgress& progress) {
  return detail::ErodeHeightFieldUsing(detail::ErosionRows::Widest, heights, n, parameters, scratch, parallel,
                                       masks, progress);
}

namespace detail {

int ErodeHeightFieldUsing(ErosionRows which, float* heights, int n, const ErosionParameters& parameters,
                          float* scratch, const ParallelRunner& parallel, const ErosionMasks& masks,
                          const ErosionProgress& progress) {
  if (n < 2 || !AreValidErosionParameters(parameters)) return 0;
  const std::size_t side = static_cast<std::size_t>(n);
  const std::size_t cells = side * side;
  const std::size_t stride = side + 1;
  float* ground = scratch;
  float* next = scratch + cells;
  std::int32_t* receiver = IntegersAt<std::int32_t>(scratch + 2 * cells, cells);
  std::int32_t* order = IntegersAt<std::int32_t>(scratch + 3 * cells, cells);
  std::uint32_t* area = IntegersAt<std::uint32_t>(scratch + 4 * cells, cells);
  std::int32_t* basin = IntegersAt<std::int32_t>(scratch + 5 * cells, cells);
  std::int32_t* parent = IntegersAt<std::int32_t>(scratch + 6 * cells, cells);
  std::int32_t* border = IntegersAt<std::int32_t>(scratch + 7 * cells, cells);
  std::int32_t* outlets = IntegersAt<std::int32_t>(scratch + 8 * cells, static_cast<std::size_t>(MaxOutlets(n)));
  float lowest = heights[0], highest = heights[0];
  for (std::size_t y = 0; y < side; ++y) {
    std::copy(heights + y * stride, heights + y * stride + side, ground + y * side);
    for (std::size_t x = 0; x < side; ++x) {
      lowest = Min(lowest, heights[y * stride + x]);
      highest = Max(highest, heights[y * stride + x]);
    }
  }
  const HillslopeRows& rows = which == ErosionRows::Plain ? PlainHillslopeRows() : WidestHillslopeRows();
  const HillslopeFactors hillslope{parameters.talusSlope * parameters.spacing, parameters.weathering * 0.5f,
                                   parameters.creep / 6.0f};
  const std::int32_t outletCount = FindOutlets(ground, n, outlets);
  const float relief = highest - lowest;
  const Uplift uplift{heights, lowest, relief > 0.0f ? 1.0f / relief : 0.0f, kUpliftFloor};
  float upliftRate = 0.0f;
  const DepressionScratch depressions{basin, parent, border, next, order, reinterpret_cast<std::int32_t*>(area)};
  const OrderScratch ordering{basin, parent, reinterpret_cast<std::int32_t*>(next), border};
  // The rivers' per-cell factors take regions 1 and 6, the steady state region 7.
  RiverArrays rivers{n, ground, receiver, DrainageOrder{}, area, next, scratch + 6 * cells};
  const bool flat = !(relief > 0.0f);
  const bool anyMask = masks.deposition != nullptr || masks.wear != nullptr;
  for (float* mask : {masks.deposition, masks.wear}) {
    if (mask != nullptr) std::fill(mask, mask + stride * stride, 0.0f);
  }
  for (std::int32_t round = 0; round < parameters.iterations && !flat; ++round) {
    FindReceivers(ground, n, receiver, outlets, outletCount, which == ErosionRows::Widest, parallel);
    FillShallowPits(ground, n, receiver, outlets, outletCount, kShallowLakeCells, SiltMap{masks.deposition, stride});
    RouteDepressions(ground, n, receiver, outlets, outletCount, depressions, parallel);
    rivers.drainage = OrderAndAccumulate(n, receiver, outlets, outletCount, order, area, ordering, parallel);
    PrepareRivers(rivers, uplift, parameters.capacity, parameters.rain, parallel);
    if (round == 0) {
      // The uplift that gives the first routes' steady state the map's relief.
      const float steady = SteadyRelief(rivers, scratch + 7 * cells, parallel);
      upliftRate = steady > 0.0f ? relief / steady : 0.0f;
    }
    float* before = scratch + 7 * cells;
    if (anyMask) std::copy(ground, ground + cells, before);
    StreamPowerStep(rivers, upliftRate, parallel);
    for (int pass = 0; parameters.creep > 0.0f && pass < kCreepPasses; ++pass) {
      ForEachRow(n, parallel, HillslopeArrays{n, hillslope, ground, next, nullptr, area, kChannelArea}, rows.creep);
      std::swap(ground, next);
    }
    if (parameters.weathering > 0.0f) {
      float* slid = scratch + 5 * cells;
      ForEachRow(n, parallel, HillslopeArrays{n, hillslope, ground, next, nullptr, nullptr, 0}, rows.talus);
      ForEachRow(n, parallel, HillslopeArrays{n, hillslope, ground, slid, next, nullptr, 0}, rows.slide);
      if (masks.wear != nullptr) {
        AddRockfallToWear(n, ground, slid, scratch + 7 * cells, receiver, area, hillslope.talus, masks.wear);
      }
      std::copy(slid, slid + cells, ground);
    }
    if (ground != scratch) {
      std::copy(ground, ground + cells, scratch);
      next = ground;
      ground = scratch;
    }
    if (anyMask) AddRiversToMasks(n, ground, before, rivers.uplift, upliftRate, area, masks);
    if (progress && !progress(round + 1, parameters.iterations)) return 0;
  }
  // The uplift raises the high ground as the rivers cut: the result is
  // brought back to the heights the map started with.
  float top = lowest;
  for (std::size_t c = 0; c < cells; ++c) top = Max(top, ground[c]);
  const float scale = top > lowest ? relief / (top - lowest) : 1.0f;
  const bool rounds = !flat && parameters.iterations > 0;
  for (std::size_t y = 0; y < side; ++y) {
    for (std::size_t x = 0; x < side; ++x) {
      if (masks.flow != nullptr) masks.flow[y * stride + x] = rounds ? static_cast<float>(area[y * side + x]) : 1.0f;
      const float h = ground[y * side + x];
      heights[y * stride + x] = rounds ? Min(highest, lowest + (h - lowest) * scale) : h;
    }
  }
  // Row n and column n repeat row 0 and column 0, so the map tiles.
  for (float* map : {heights, masks.flow, masks.deposition, masks.wear}) {
    if (map == nullptr) continue;
    for (std::size_t y = 0; y < side; ++y) map[y * stride + side] = map[y * stride];
    std::copy(map, map + stride, map + side * stride);
  }
  return n;
}

}  // namespace detail
}  // namespace fractal
