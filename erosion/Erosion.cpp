// Stream-power rivers over a priority-flood routing, with creep and rockfall,
// on a torus.
//
// Layout: every quantity is an n x n array with stride n (structure of
// arrays). The creep, rockfall and receiver passes go over rows, the
// interior of each row in vector code; the first and last column wrap
// around the torus and go through the same per-cell functions. Vector and
// scalar code do the same IEEE operations in the same order, so they give
// the same bits; the AVX2 copy of the row loops only processes eight cells
// at a time instead of four.
//
// A round:
//   Flood:      b -> filled, order (calling thread; a binary heap of keys)
//   Receivers:  filled -> receiver (rows)
//   Accumulate: receiver, order -> area (calling thread)
//   Drain:      area -> b (rivers), then sediment -> b (hollows filled)
//               (calling thread, in the flood's order and back)
//   Creep:      b -> c (new terrain), then swap; three times
//   Talus:      b -> k (share of each excess that moves), kept in filled
//   Slide:      b, k -> c, then swap
// and after the last round one more flood, whose filled surface is the
// result.
#include "fractal/Erosion.h"

#include "ErosionDetail.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

namespace fractal {
namespace {

// Keeps the divisions finite where a quantity is 0: a divisor below it
// counts as it (the quotients there are 0 or negligible either way).
constexpr float kTiny = 1e-30f;
// Creep passes per round: the creep is cheap beside the routing, and the
// rounds are few.
constexpr int kCreepPasses = 3;
// 1 / sqrt(2) rounded to float: the diagonal neighbours' distance factor.
constexpr float kDiagonal = 0.70710677f;

struct Factors {
  float talus;           // talusSlope * spacing
  float halfWeathering;  // weathering * 0.5
  float creepSixth;      // creep / 6, for the nine-point Laplacian
  float capacity;
  float rain;
};

Factors FactorsFor(const ErosionParameters& p) {
  Factors f;
  f.talus = p.talusSlope * p.spacing;
  f.halfWeathering = p.weathering * 0.5f;
  f.creepSixth = p.creep / 6.0f;
  f.capacity = p.capacity;
  f.rain = p.rain;
  return f;
}

struct Fields {
  int n;
  float* b;               // terrain
  float* c;               // the next terrain of the row passes
  float* filled;          // the terrain with its hollows filled; the talus shares
  float* sediment;        // removed by the rivers, then carried downstream
  float* before;          // the terrain at the start of the round (for the masks)
  std::int32_t* receiver; // the cell each cell drains to
  std::int32_t* order;    // cells from the base level up
  std::uint64_t* heap;    // the flood's queue, over c and sediment
  std::uint32_t* area;    // the cells each cell drains, over c
  std::int32_t base;      // the lowest cell
  float highest;          // no filled hollow rises above it
  Factors k;
};

inline float Max(float a, float b) { return a < b ? b : a; }

// The next float above a finite value, from its bits.
inline float NextUp(float value) {
  if (value == 0.0f) return std::numeric_limits<float>::denorm_min();
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  bits = (bits & 0x80000000u) != 0 ? bits - 1 : bits + 1;
  std::memcpy(&value, &bits, sizeof bits);
  return value;
}
inline float Min(float a, float b) { return b < a ? b : a; }

// ---- Per-cell steps ---------------------------------------------------------

// The nine-point Laplacian (4 * sides + corners - 20 * centre) / 6, applied
// with creep / 6 <= 1/40: every weight of the update stays positive, and
// the result is held within its neighbourhood's range, so creep never makes
// a new highest or lowest point even by a rounding.
inline float CreepCell(float b, float l, float r, float u, float d, float ul, float ur, float dl, float dr,
                       const Factors& k) {
  const float sides = (l + r) + (u + d);
  const float corners = (ul + ur) + (dl + dr);
  const float laplacian = (4.0f * sides + corners) - 20.0f * b;
  const float low = Min(Min(Min(l, r), Min(u, d)), Min(Min(ul, ur), Min(dl, dr)));
  const float high = Max(Max(Max(l, r), Max(u, d)), Max(Max(ul, ur), Max(dl, dr)));
  return Min(Max(b + k.creepSixth * laplacian, Min(low, b)), Max(high, b));
}

struct Excess {
  float sum, largest;
};

inline float ExcessOver(float b, float neighbour, const Factors& k) {
  return Max(0.0f, (b - neighbour) - k.talus);
}

inline Excess TalusExcess(float b, float bL, float bR, float bU, float bD, const Factors& k) {
  const float eL = ExcessOver(b, bL, k), eR = ExcessOver(b, bR, k);
  const float eU = ExcessOver(b, bU, k), eD = ExcessOver(b, bD, k);
  return {(eL + eR) + (eU + eD), Max(Max(eL, eR), Max(eU, eD))};
}

// The share of each excess that leaves: half the largest excess, times the
// weathering rate, spread over the lower neighbours in proportion.
inline float TalusShareCell(float b, float bL, float bR, float bU, float bD, const Factors& k) {
  const Excess e = TalusExcess(b, bL, bR, bU, bD, k);
  return k.halfWeathering * e.largest / Max(e.sum, kTiny);
}

inline float SlideCell(float b, float share, float bL, float shareL, float bR, float shareR, float bU,
                       float shareU, float bD, float shareD, const Factors& k) {
  const float leaves = share * TalusExcess(b, bL, bR, bU, bD, k).sum;
  const float arrives = (shareL * ExcessOver(bL, b, k) + shareR * ExcessOver(bR, b, k)) +
                        (shareU * ExcessOver(bU, b, k) + shareD * ExcessOver(bD, b, k));
  return (b - leaves) + arrives;
}

// ---- Row loops --------------------------------------------------------------

struct Rows {
  int y, up, down;
};

inline Rows RowsAround(int n, int y) { return {y, y == 0 ? n - 1 : y - 1, y == n - 1 ? 0 : y + 1}; }

template <typename Cell>
[[gnu::always_inline]] inline void ForEachColumn(int n, Cell cell) {
  cell(0, n - 1, 1);
  // The arrays a pass reads and the arrays it writes never overlap.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (int x = 1; x < n - 1; ++x) cell(x, x - 1, x + 1);
  cell(n - 1, n - 2, 0);
}

[[gnu::always_inline]] inline void CreepRow(const Fields& f, int y) {
  const int n = f.n;
  const Rows r = RowsAround(n, y);
  const float* __restrict b = f.b + static_cast<std::size_t>(r.y) * n;
  const float* __restrict bUp = f.b + static_cast<std::size_t>(r.up) * n;
  const float* __restrict bDown = f.b + static_cast<std::size_t>(r.down) * n;
  float* __restrict out = f.c + static_cast<std::size_t>(r.y) * n;
  const Factors k = f.k;
  ForEachColumn(n, [&](int x, int left, int right) {
    out[x] = CreepCell(b[x], b[left], b[right], bUp[x], bDown[x], bUp[left], bUp[right], bDown[left],
                       bDown[right], k);
  });
}

[[gnu::always_inline]] inline void TalusRow(const Fields& f, int y) {
  const int n = f.n;
  const Rows r = RowsAround(n, y);
  const std::size_t row = static_cast<std::size_t>(r.y) * n;
  const float* __restrict b = f.b + row;
  const float* __restrict bUp = f.b + static_cast<std::size_t>(r.up) * n;
  const float* __restrict bDown = f.b + static_cast<std::size_t>(r.down) * n;
  float* __restrict share = f.filled + row;
  const Factors k = f.k;
  ForEachColumn(n, [&](int x, int left, int right) {
    share[x] = TalusShareCell(b[x], b[left], b[right], bUp[x], bDown[x], k);
  });
}

[[gnu::always_inline]] inline void SlideRow(const Fields& f, int y) {
  const int n = f.n;
  const Rows r = RowsAround(n, y);
  const std::size_t row = static_cast<std::size_t>(r.y) * n;
  const std::size_t up = static_cast<std::size_t>(r.up) * n;
  const std::size_t down = static_cast<std::size_t>(r.down) * n;
  const float* __restrict b = f.b + row;
  const float* __restrict share = f.filled + row;
  const float* __restrict bUp = f.b + up;
  const float* __restrict shareUp = f.filled + up;
  const float* __restrict bDown = f.b + down;
  const float* __restrict shareDown = f.filled + down;
  float* __restrict slid = f.c + row;
  const Factors k = f.k;
  ForEachColumn(n, [&](int x, int left, int right) {
    slid[x] = SlideCell(b[x], share[x], b[left], share[left], b[right], share[right], bUp[x], shareUp[x],
                        bDown[x], shareDown[x], k);
  });
}

// Each cell's receiver: the neighbour of lowest filled height per distance,
// the first in the order left, right, up, down, then the corners, on ties.
// The filled surface gives every cell but the base a lower neighbour.
void ReceiverRow(const Fields& f, int y) {
  const int n = f.n;
  const Rows r = RowsAround(n, y);
  const float* h = f.filled;
  for (int x = 0; x < n; ++x) {
    const int left = x == 0 ? n - 1 : x - 1;
    const int right = x == n - 1 ? 0 : x + 1;
    const std::int32_t self = r.y * n + x;
    const std::int32_t candidates[8] = {r.y * n + left,    r.y * n + right,    r.up * n + x,
                                        r.down * n + x,    r.up * n + left,    r.up * n + right,
                                        r.down * n + left, r.down * n + right};
    const float here = h[self];
    std::int32_t best = self;
    float steepest = 0.0f;
    for (int i = 0; i < 8; ++i) {
      const float drop = here - h[candidates[i]];
      const float slope = i < 4 ? drop : drop * kDiagonal;
      if (slope > steepest) {
        steepest = slope;
        best = candidates[i];
      }
    }
    f.receiver[self] = best;
  }
}

using RowFunction = void (*)(const Fields&, int);

struct PassFunctions {
  RowFunction creep, talus, slide;
};

void CreepRowPlain(const Fields& f, int y) { CreepRow(f, y); }
void TalusRowPlain(const Fields& f, int y) { TalusRow(f, y); }
void SlideRowPlain(const Fields& f, int y) { SlideRow(f, y); }

#if defined(__x86_64__) || defined(__i386__)
#define FRACTAL_EROSION_AVX2 __attribute__((target("avx2")))
FRACTAL_EROSION_AVX2 void CreepRowAvx2(const Fields& f, int y) { CreepRow(f, y); }
FRACTAL_EROSION_AVX2 void TalusRowAvx2(const Fields& f, int y) { TalusRow(f, y); }
FRACTAL_EROSION_AVX2 void SlideRowAvx2(const Fields& f, int y) { SlideRow(f, y); }
#endif

constexpr PassFunctions kPlainRows{CreepRowPlain, TalusRowPlain, SlideRowPlain};

const PassFunctions& WidestRows() {
  static const PassFunctions functions = [] {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) return PassFunctions{CreepRowAvx2, TalusRowAvx2, SlideRowAvx2};
#endif
    return kPlainRows;
  }();
  return functions;
}

// Rows per task: enough to keep a thread busy, few enough to balance.
constexpr int kBandRows = 16;

struct PassTask {
  const Fields* fields;
  RowFunction row;
};

void RunBand(void* context, int band) {
  const PassTask& task = *static_cast<const PassTask*>(context);
  const int n = task.fields->n;
  const int end = std::min(n, (band + 1) * kBandRows);
  for (int y = band * kBandRows; y < end; ++y) task.row(*task.fields, y);
}

void RunPass(const Fields& fields, RowFunction row, const ParallelRunner& parallel) {
  PassTask task{&fields, row};
  parallel.run(parallel.runner, (fields.n + kBandRows - 1) / kBandRows, RunBand, &task);
}

void RunSerially(void*, int count, void (*task)(void*, int), void* context) {
  for (int i = 0; i < count; ++i) task(context, i);
}

// ---- Routing ----------------------------------------------------------------

// A key that sorts as (height, cell): the float's bits made to order as
// unsigned integers, the cell's index below them.
inline std::uint64_t FloodKey(float height, std::int32_t cell) {
  std::uint32_t bits;
  std::memcpy(&bits, &height, sizeof bits);
  bits = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
  return (static_cast<std::uint64_t>(bits) << 32) | static_cast<std::uint32_t>(cell);
}

inline void PushKey(std::uint64_t* heap, std::size_t& size, std::uint64_t key) {
  std::size_t i = size++;
  while (i > 0) {
    const std::size_t parent = (i - 1) / 2;
    if (heap[parent] <= key) break;
    heap[i] = heap[parent];
    i = parent;
  }
  heap[i] = key;
}

inline std::uint64_t PopKey(std::uint64_t* heap, std::size_t& size) {
  const std::uint64_t top = heap[0];
  const std::uint64_t last = heap[--size];
  std::size_t i = 0;
  for (;;) {
    std::size_t child = 2 * i + 1;
    if (child >= size) break;
    if (child + 1 < size && heap[child + 1] < heap[child]) ++child;
    if (last <= heap[child]) break;
    heap[i] = heap[child];
    i = child;
  }
  if (size > 0) heap[i] = last;
  return top;
}

// Priority flood from the lowest cell (the first of the lowest): cells are
// taken lowest first, each filled to at least one float step above the cell
// that reached it. order gets the cells as they are taken, so every cell
// comes after all cells of lower filled height, its receiver among them.
void Flood(const Fields& f) {
  const int n = f.n;
  const std::int32_t cells = n * n;
  std::int32_t* reached = f.receiver;  // -1 until reached
  std::fill(reached, reached + cells, -1);
  std::size_t size = 0;
  f.filled[f.base] = f.b[f.base];
  reached[f.base] = f.base;
  PushKey(f.heap, size, FloodKey(f.filled[f.base], f.base));
  std::int32_t taken = 0;
  while (size > 0) {
    const std::int32_t cell = static_cast<std::int32_t>(PopKey(f.heap, size) & 0xffffffffu);
    f.order[taken++] = cell;
    const int y = cell / n, x = cell - y * n;
    const int left = x == 0 ? n - 1 : x - 1, right = x == n - 1 ? 0 : x + 1;
    const int up = y == 0 ? n - 1 : y - 1, down = y == n - 1 ? 0 : y + 1;
    const std::int32_t around[8] = {y * n + left,  y * n + right,  up * n + x,     down * n + x,
                                    up * n + left, up * n + right, down * n + left, down * n + right};
    const float level = f.filled[cell];
    // A plateau at the highest height stays flat, so nothing rises above it.
    const float above = level < f.highest ? NextUp(level) : level;
    for (const std::int32_t next : around) {
      if (reached[next] >= 0) continue;
      reached[next] = cell;
      f.filled[next] = f.b[next] > level ? f.b[next] : above;
      PushKey(f.heap, size, FloodKey(f.filled[next], next));
    }
  }
}

// The cells each cell drains, itself included.
void Accumulate(const Fields& f) {
  const std::int32_t cells = f.n * f.n;
  std::uint32_t* area = f.area;
  std::fill(area, area + cells, 1u);
  for (std::int32_t i = cells - 1; i > 0; --i) {
    const std::int32_t cell = f.order[i];
    area[f.receiver[cell]] += area[cell];
  }
}

// The rivers' implicit stream-power step from the base up, and the sediment
// carried back down, filling the hollows on its way.
void Drain(const Fields& f) {
  const std::int32_t cells = f.n * f.n;
  const std::uint32_t* area = f.area;
  const std::int32_t n = f.n;
  for (std::int32_t i = 1; i < cells; ++i) {
    const std::int32_t cell = f.order[i];
    const std::int32_t to = f.receiver[cell];
    const float here = f.b[cell];
    // A river ends at the surface of the hollow it runs into, which the
    // sediment pass below fills.
    const float below = f.filled[to];
    if (here < f.filled[cell]) {
      f.sediment[cell] = 0.0f;  // a hollow: nothing flows fast enough to cut
      continue;
    }
    float lowered = here;
    if (here > below) {
      const bool diagonal = cell % n != to % n && cell / n != to / n;
      const float rate = f.k.capacity * std::sqrt(f.k.rain * static_cast<float>(area[cell]));
      const float factor = diagonal ? rate * kDiagonal : rate;
      // Never down to the receiver (the cell keeps draining to it), nor up
      // by a rounding.
      lowered = Min(here, Max(NextUp(below), (here + factor * below) / (1.0f + factor)));
    }
    f.b[cell] = lowered;
    f.filled[cell] = lowered;  // no room for sediment outside the hollows
    f.sediment[cell] = here - lowered;
  }
  f.sediment[f.base] = 0.0f;
  for (std::int32_t i = cells - 1; i > 0; --i) {
    const std::int32_t cell = f.order[i];
    float carried = f.sediment[cell];
    const float level = f.filled[cell];
    const float ground = f.b[cell];
    if (ground < level) {
      // The hollow fills up to its spill point, first with what the river
      // brings.
      f.b[cell] = level;
      carried = Max(0.0f, carried - (level - ground));
    }
    f.sediment[f.receiver[cell]] += carried;
  }
}

// The first of the lowest cells, and the highest height.
std::int32_t LowestCell(const float* b, std::int32_t cells, float& highest) {
  std::int32_t lowest = 0;
  highest = b[0];
  for (std::int32_t i = 1; i < cells; ++i) {
    if (b[i] < b[lowest]) lowest = i;
    highest = Max(highest, b[i]);
  }
  return lowest;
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

// Integer arrays carved from the float scratch: their lifetimes begin here.
template <typename T>
T* IntegersAt(float* storage, std::size_t count) {
  static_assert(sizeof(T) % sizeof(float) == 0, "whole floats");
  for (std::size_t i = 0; i < count; ++i) new (storage + i * (sizeof(T) / sizeof(float))) T;
  return std::launder(reinterpret_cast<T*>(storage));
}

}  // namespace

ErosionParameters ErosionForStrength(std::int32_t strength, float spacing) {
  ErosionParameters parameters;
  parameters.spacing = spacing;
  if (strength <= 0) return parameters;
  strength = std::min<std::int32_t>(strength, 100);
  // A round for every 8 of strength; the rivers' capacity makes up the rest.
  parameters.iterations = (strength + 7) / 8;
  parameters.capacity = static_cast<float>(strength) / static_cast<float>(8 * parameters.iterations);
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
  // One float more, to start the flood's queue of 64-bit keys on an 8-byte boundary.
  return n < 2 ? 0 : 7 * static_cast<std::size_t>(n) * static_cast<std::size_t>(n) + 1;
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
  Fields f{};
  f.n = n;
  f.b = scratch;
  f.filled = scratch + cells;
  f.before = scratch + 2 * cells;
  f.receiver = IntegersAt<std::int32_t>(scratch + 3 * cells, cells);
  f.order = IntegersAt<std::int32_t>(scratch + 4 * cells, cells);
  f.c = scratch + 5 * cells;
  f.sediment = scratch + 6 * cells;  // then the spare float
  f.k = FactorsFor(parameters);
  for (std::size_t y = 0; y < side; ++y) {
    std::copy(heights + y * stride, heights + y * stride + side, f.b + y * side);
  }
  const bool anyMask = masks.flow != nullptr || masks.deposition != nullptr || masks.wear != nullptr;
  for (float* mask : {masks.deposition, masks.wear}) {
    if (mask != nullptr) std::fill(mask, mask + stride * stride, 0.0f);
  }
  const PassFunctions& rows = which == ErosionRows::Plain ? kPlainRows : WidestRows();
  // Routes the terrain in b (at scratch, with c and sediment beside it).
  const auto route = [&] {
    // The flood's queue takes c, sediment and the spare float.
    float* queue = f.c + (reinterpret_cast<std::uintptr_t>(f.c) % alignof(std::uint64_t) == 0 ? 0 : 1);
    f.heap = IntegersAt<std::uint64_t>(queue, cells);
    f.base = LowestCell(f.b, static_cast<std::int32_t>(cells), f.highest);
    Flood(f);
    RunPass(f, ReceiverRow, parallel);
    f.area = IntegersAt<std::uint32_t>(f.c, cells);
    Accumulate(f);
  };
  for (std::int32_t round = 0; round < parameters.iterations; ++round) {
    if (anyMask) std::copy(f.b, f.b + cells, f.before);
    route();
    Drain(f);
    for (int pass = 0; parameters.creep > 0.0f && pass < kCreepPasses; ++pass) {
      RunPass(f, rows.creep, parallel);
      std::swap(f.b, f.c);
    }
    if (parameters.weathering > 0.0f) {
      RunPass(f, rows.talus, parallel);
      RunPass(f, rows.slide, parallel);
      std::swap(f.b, f.c);
    }
    if (f.b != scratch) {
      std::copy(f.b, f.b + cells, scratch);
      f.c = f.b;
      f.b = scratch;
    }
    if (round + 1 == parameters.iterations) {
      // The hollows that creep and rockfall left fill up, so that every
      // point drains to the base level.
      route();
      std::copy(f.filled, f.filled + cells, f.b);
    }
    for (std::size_t y = 0; anyMask && y < side; ++y) {
      for (std::size_t x = 0; x < side; ++x) {
        const float change = f.b[y * side + x] - f.before[y * side + x];
        if (masks.deposition != nullptr && change > 0.0f) masks.deposition[y * stride + x] += change;
        if (masks.wear != nullptr && change < 0.0f) masks.wear[y * stride + x] -= change;
      }
    }
    if (progress && !progress(round + 1, parameters.iterations)) return 0;
  }
  for (std::size_t y = 0; y < side; ++y) {
    std::copy(f.b + y * side, f.b + (y + 1) * side, heights + y * stride);
    if (masks.flow == nullptr) continue;
    for (std::size_t x = 0; x < side; ++x) {
      masks.flow[y * stride + x] = parameters.iterations > 0 ? static_cast<float>(f.area[y * side + x]) : 1.0f;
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
