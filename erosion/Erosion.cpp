// Hydraulic erosion (virtual pipes) and thermal weathering on a torus.
//
// Layout: every quantity is an n x n float array with stride n (structure of
// arrays), so that a row's cells sit side by side and the compiler turns the
// interior of each row into vector code. The first and last column wrap
// around the torus; they go through the same per-cell functions one at a
// time. Vector and scalar code do the same IEEE operations in the same
// order, so they give the same bits; the AVX2 copy of the row loops only
// processes eight cells at a time instead of four.
//
// Passes of one iteration (each a pure function of the arrays the previous
// passes wrote, which is what makes the bits independent of the threads):
//   Flow:      b, d, out* -> out* (new outflows), tilt
//   Erode:     b, d, s, out*, tilt, neighbours' out* -> b, d, s (the part
//              that stays), c (sediment per unit of outflow)
//   Transport: s, neighbours' c and out* -> s
//   Talus:     b -> k (share of each excess that moves), kept in tilt
//   Slide:     b, k, neighbours' b and k -> b2 (kept in c), then b = b2
#include "fractal/Erosion.h"

#include "ErosionDetail.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace fractal {
namespace {

// Flux gained per step for each unit of difference in water level between
// two cells; below 0.25 a difference cannot overshoot in one step.
constexpr float kPipeGain = 0.2f;
// Where water is shallower than this (in spacings) the speed is taken as if
// it were this deep, which keeps a film of water from racing.
constexpr float kDepthFloor = 0.001f;
// Flat ground still carries a little sediment where water moves.
constexpr float kMinimumTilt = 0.02f;
// Keeps the divisions finite where a quantity is 0: a divisor below it
// counts as it (the quotients there are 0 or negligible either way).
constexpr float kTiny = 1e-30f;

// The parameters turned into the factors the passes use, in height units.
struct Factors {
  float rain;
  float halfPerSpacing;  // 0.5 / spacing, for central differences
  float capacity;        // capacity * spacing
  float depthFloor;
  float dissolving;
  float deposition;
  float keepWater;       // 1 - evaporation
  float talus;           // talusSlope * spacing
  float halfWeathering;  // weathering * 0.5
};

Factors FactorsFor(const ErosionParameters& p) {
  Factors f;
  f.rain = p.rain * p.spacing;
  f.halfPerSpacing = 0.5f / p.spacing;
  f.capacity = p.capacity * p.spacing;
  f.depthFloor = kDepthFloor * p.spacing;
  f.dissolving = p.dissolving;
  f.deposition = p.deposition;
  f.keepWater = 1.0f - p.evaporation;
  f.talus = p.talusSlope * p.spacing;
  f.halfWeathering = p.weathering * 0.5f;
  return f;
}

struct Fields {
  int n;
  float* b;     // terrain
  float* d;     // water depth
  float* s;     // suspended sediment
  float* c;     // sediment per unit of outflow; the slide's new terrain
  float* outL;  // outflow to the left neighbour (column - 1)
  float* outR;  // to the right one (column + 1)
  float* outU;  // to the one above (row - 1)
  float* outD;  // to the one below (row + 1)
  float* tilt;  // sine of the slope; the talus pass's shares
  Factors k;
};

// By value, so that the row loops turn them into vector minima and maxima.
inline float Max(float a, float b) { return a < b ? b : a; }
inline float Min(float a, float b) { return b < a ? b : a; }

// ---- Per-cell steps ---------------------------------------------------------
// Each takes the values it needs and returns its results; the row loops below
// call them for the vector interior and the wrapping ends alike.

struct Flow {
  float outL, outR, outU, outD, tilt;
};

inline Flow FlowCell(float b, float d, float outL, float outR, float outU, float outD, float bL, float dL,
                     float bR, float dR, float bU, float dU, float bD, float dD, const Factors& k) {
  const float level = b + (d + k.rain);
  const float newL = Max(0.0f, outL + kPipeGain * (level - (bL + (dL + k.rain))));
  const float newR = Max(0.0f, outR + kPipeGain * (level - (bR + (dR + k.rain))));
  const float newU = Max(0.0f, outU + kPipeGain * (level - (bU + (dU + k.rain))));
  const float newD = Max(0.0f, outD + kPipeGain * (level - (bD + (dD + k.rain))));
  // No more water leaves than the cell holds.
  const float total = (newL + newR) + (newU + newD);
  const float scale = Min(1.0f, (d + k.rain) / Max(total, kTiny));
  const float gx = (bR - bL) * k.halfPerSpacing;
  const float gy = (bD - bU) * k.halfPerSpacing;
  const float g2 = gx * gx + gy * gy;
  // sin(atan(|g|)) without trigonometry.
  return {newL * scale, newR * scale, newU * scale, newD * scale, std::sqrt(g2 / (1.0f + g2))};
}

struct Eroded {
  float b, d, s, c;
};

// inL, inR, inU, inD: what the left, right, upper and lower neighbours send
// this cell (the left one's outR, and so on).
inline Eroded ErodeCell(float b, float d, float s, float outL, float outR, float outU, float outD, float tilt,
                        float inL, float inR, float inU, float inD, const Factors& k) {
  const float before = d + k.rain;
  const float out = (outL + outR) + (outU + outD);
  const float in = (inL + inR) + (inU + inD);
  const float after = Max(0.0f, before + (in - out));
  const float perDepth = 1.0f / Max((before + after) * 0.5f, k.depthFloor);
  const float u = ((inL - outL) + (outR - inR)) * 0.5f * perDepth;
  const float v = ((inU - outU) + (outD - inD)) * 0.5f * perDepth;
  const float capacity = k.capacity * Max(tilt, kMinimumTilt) * std::sqrt(u * u + v * v);
  const float gap = capacity - s;
  const float rate = gap > 0.0f ? k.dissolving : k.deposition;
  const float taken = rate * gap;
  const float carried = s + taken;
  // The sediment leaves in the shares of the water; c is what one unit of
  // outflow carries.
  const float perWater = 1.0f / Max(before, kTiny);
  const float leaving = Min(1.0f, out * perWater);
  return {b - taken, after * k.keepWater, carried * (1.0f - leaving), carried * perWater};
}

inline float TransportCell(float stays, float cL, float fromL, float cR, float fromR, float cU, float fromU,
                           float cD, float fromD) {
  return stays + ((cL * fromL + cR * fromR) + (cU * fromU + cD * fromD));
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
// Written once, inlined into a plain and an AVX2 copy. x - 1 and x + 1 wrap
// only in the first and last column.

struct Rows {
  int y, up, down;
};

inline Rows RowsAround(int n, int y) { return {y, y == 0 ? n - 1 : y - 1, y == n - 1 ? 0 : y + 1}; }

template <typename Cell>
[[gnu::always_inline]] inline void ForEachColumn(int n, Cell cell) {
  cell(0, n - 1, 1);
  // The arrays a pass reads and the arrays it writes never overlap.
#pragma GCC ivdep
  for (int x = 1; x < n - 1; ++x) cell(x, x - 1, x + 1);
  cell(n - 1, n - 2, 0);
}

[[gnu::always_inline]] inline void FlowRow(const Fields& f, int y) {
  const int n = f.n;
  const Rows r = RowsAround(n, y);
  const std::size_t row = static_cast<std::size_t>(r.y) * n;
  const float* __restrict b = f.b + row;
  const float* __restrict d = f.d + row;
  const float* __restrict bUp = f.b + static_cast<std::size_t>(r.up) * n;
  const float* __restrict dUp = f.d + static_cast<std::size_t>(r.up) * n;
  const float* __restrict bDown = f.b + static_cast<std::size_t>(r.down) * n;
  const float* __restrict dDown = f.d + static_cast<std::size_t>(r.down) * n;
  float* __restrict outL = f.outL + row;
  float* __restrict outR = f.outR + row;
  float* __restrict outU = f.outU + row;
  float* __restrict outD = f.outD + row;
  float* __restrict tilt = f.tilt + row;
  const Factors k = f.k;
  ForEachColumn(n, [&](int x, int left, int right) {
    const Flow flow = FlowCell(b[x], d[x], outL[x], outR[x], outU[x], outD[x], b[left], d[left], b[right],
                               d[right], bUp[x], dUp[x], bDown[x], dDown[x], k);
    outL[x] = flow.outL;
    outR[x] = flow.outR;
    outU[x] = flow.outU;
    outD[x] = flow.outD;
    tilt[x] = flow.tilt;
  });
}

[[gnu::always_inline]] inline void ErodeRow(const Fields& f, int y) {
  const int n = f.n;
  const Rows r = RowsAround(n, y);
  const std::size_t row = static_cast<std::size_t>(r.y) * n;
  float* __restrict b = f.b + row;
  float* __restrict d = f.d + row;
  float* __restrict s = f.s + row;
  float* __restrict c = f.c + row;
  const float* __restrict outL = f.outL + row;
  const float* __restrict outR = f.outR + row;
  const float* __restrict outU = f.outU + row;
  const float* __restrict outD = f.outD + row;
  const float* __restrict tilt = f.tilt + row;
  const float* __restrict downOfUp = f.outD + static_cast<std::size_t>(r.up) * n;
  const float* __restrict upOfDown = f.outU + static_cast<std::size_t>(r.down) * n;
  const Factors k = f.k;
  ForEachColumn(n, [&](int x, int left, int right) {
    const Eroded e = ErodeCell(b[x], d[x], s[x], outL[x], outR[x], outU[x], outD[x], tilt[x], outR[left],
                               outL[right], downOfUp[x], upOfDown[x], k);
    b[x] = e.b;
    d[x] = e.d;
    s[x] = e.s;
    c[x] = e.c;
  });
}

[[gnu::always_inline]] inline void TransportRow(const Fields& f, int y) {
  const int n = f.n;
  const Rows r = RowsAround(n, y);
  const std::size_t row = static_cast<std::size_t>(r.y) * n;
  const std::size_t up = static_cast<std::size_t>(r.up) * n;
  const std::size_t down = static_cast<std::size_t>(r.down) * n;
  float* __restrict s = f.s + row;
  const float* __restrict c = f.c + row;
  const float* __restrict outL = f.outL + row;
  const float* __restrict outR = f.outR + row;
  const float* __restrict cUp = f.c + up;
  const float* __restrict downOfUp = f.outD + up;
  const float* __restrict cDown = f.c + down;
  const float* __restrict upOfDown = f.outU + down;
  ForEachColumn(n, [&](int x, int left, int right) {
    s[x] = TransportCell(s[x], c[left], outR[left], c[right], outL[right], cUp[x], downOfUp[x], cDown[x],
                         upOfDown[x]);
  });
}

[[gnu::always_inline]] inline void TalusRow(const Fields& f, int y) {
  const int n = f.n;
  const Rows r = RowsAround(n, y);
  const std::size_t row = static_cast<std::size_t>(r.y) * n;
  const float* __restrict b = f.b + row;
  const float* __restrict bUp = f.b + static_cast<std::size_t>(r.up) * n;
  const float* __restrict bDown = f.b + static_cast<std::size_t>(r.down) * n;
  float* __restrict share = f.tilt + row;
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
  const float* __restrict share = f.tilt + row;
  const float* __restrict bUp = f.b + up;
  const float* __restrict shareUp = f.tilt + up;
  const float* __restrict bDown = f.b + down;
  const float* __restrict shareDown = f.tilt + down;
  float* __restrict slid = f.c + row;
  const Factors k = f.k;
  ForEachColumn(n, [&](int x, int left, int right) {
    slid[x] = SlideCell(b[x], share[x], b[left], share[left], b[right], share[right], bUp[x], shareUp[x],
                        bDown[x], shareDown[x], k);
  });
}

using RowFunction = void (*)(const Fields&, int);

struct PassFunctions {
  RowFunction flow, erode, transport, talus, slide;
};

void FlowRowPlain(const Fields& f, int y) { FlowRow(f, y); }
void ErodeRowPlain(const Fields& f, int y) { ErodeRow(f, y); }
void TransportRowPlain(const Fields& f, int y) { TransportRow(f, y); }
void TalusRowPlain(const Fields& f, int y) { TalusRow(f, y); }
void SlideRowPlain(const Fields& f, int y) { SlideRow(f, y); }

#if defined(__x86_64__) || defined(__i386__)
#define FRACTAL_EROSION_AVX2 __attribute__((target("avx2")))
FRACTAL_EROSION_AVX2 void FlowRowAvx2(const Fields& f, int y) { FlowRow(f, y); }
FRACTAL_EROSION_AVX2 void ErodeRowAvx2(const Fields& f, int y) { ErodeRow(f, y); }
FRACTAL_EROSION_AVX2 void TransportRowAvx2(const Fields& f, int y) { TransportRow(f, y); }
FRACTAL_EROSION_AVX2 void TalusRowAvx2(const Fields& f, int y) { TalusRow(f, y); }
FRACTAL_EROSION_AVX2 void SlideRowAvx2(const Fields& f, int y) { SlideRow(f, y); }
#endif

constexpr PassFunctions kPlainRows{FlowRowPlain, ErodeRowPlain, TransportRowPlain, TalusRowPlain, SlideRowPlain};

const PassFunctions& WidestRows() {
  static const PassFunctions functions = [] {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) {
      return PassFunctions{FlowRowAvx2, ErodeRowAvx2, TransportRowAvx2, TalusRowAvx2, SlideRowAvx2};
    }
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

}  // namespace

ErosionParameters ErosionForStrength(std::int32_t strength, float spacing) {
  ErosionParameters parameters;
  parameters.spacing = spacing;
  parameters.iterations = strength <= 0 ? 0 : 2 * std::min<std::int32_t>(strength, 100);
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
         InRange(p.rain, 0.0f, 1.0f) && InRange(p.capacity, 0.0f, 1000.0f) && InRange(p.dissolving, 0.0f, 1.0f) &&
         InRange(p.deposition, 0.0f, 1.0f) && InRange(p.evaporation, 0.0f, 1.0f) &&
         InRange(p.talusSlope, 0.0f, 1e6f) && InRange(p.weathering, 0.0f, 1.0f);
}

std::size_t ErosionScratchFloats(int n) {
  return n < 2 ? 0 : 9 * static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
}

int ErodeHeightField(float* heights, int n, const ErosionParameters& parameters, float* scratch,
                     const ErosionProgress& progress) {
  return ErodeHeightFieldParallel(heights, n, parameters, scratch, ParallelRunner{RunSerially, nullptr}, progress);
}

int ErodeHeightFieldParallel(float* heights, int n, const ErosionParameters& parameters, float* scratch,
                             const ParallelRunner& parallel, const ErosionProgress& progress) {
  return detail::ErodeHeightFieldUsing(detail::ErosionRows::Widest, heights, n, parameters, scratch, parallel,
                                       progress);
}

namespace detail {

int ErodeHeightFieldUsing(ErosionRows which, float* heights, int n, const ErosionParameters& parameters,
                          float* scratch, const ParallelRunner& parallel, const ErosionProgress& progress) {
  if (n < 2 || !AreValidErosionParameters(parameters)) return 0;
  const std::size_t side = static_cast<std::size_t>(n);
  const std::size_t cells = side * side;
  const std::size_t stride = side + 1;
  Fields f;
  f.n = n;
  float* arrays[9];
  for (int i = 0; i < 9; ++i) arrays[i] = scratch + i * cells;
  f.b = arrays[0];
  f.d = arrays[1];
  f.s = arrays[2];
  f.c = arrays[3];
  f.outL = arrays[4];
  f.outR = arrays[5];
  f.outU = arrays[6];
  f.outD = arrays[7];
  f.tilt = arrays[8];
  f.k = FactorsFor(parameters);
  for (std::size_t y = 0; y < side; ++y) {
    std::copy(heights + y * stride, heights + y * stride + side, f.b + y * side);
  }
  std::fill(f.d, f.d + cells, 0.0f);
  std::fill(f.s, f.s + cells, 0.0f);
  for (float* out : {f.outL, f.outR, f.outU, f.outD}) std::fill(out, out + cells, 0.0f);

  const PassFunctions& rows = which == ErosionRows::Plain ? kPlainRows : WidestRows();
  for (std::int32_t i = 0; i < parameters.iterations; ++i) {
    RunPass(f, rows.flow, parallel);
    RunPass(f, rows.erode, parallel);
    RunPass(f, rows.transport, parallel);
    RunPass(f, rows.talus, parallel);
    RunPass(f, rows.slide, parallel);
    std::swap(f.b, f.c);
    if (progress && !progress(i + 1, parameters.iterations)) return 0;
  }
  if (f.b != arrays[0]) std::copy(f.b, f.b + cells, arrays[0]);  // where the contract says it is
  if (parameters.iterations > 0) {
    // The sediment still in the water settles where it is.
    for (std::size_t y = 0; y < side; ++y) {
      for (std::size_t x = 0; x < side; ++x) heights[y * stride + x] = arrays[0][y * side + x] + f.s[y * side + x];
    }
  }
  // Row n and column n repeat row 0 and column 0, so the map tiles.
  for (std::size_t y = 0; y < side; ++y) heights[y * stride + side] = heights[y * stride];
  std::copy(heights, heights + stride, heights + side * stride);
  return n;
}

}  // namespace detail
}  // namespace fractal
