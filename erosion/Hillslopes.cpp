/*
 * Computes the hillslope row passes: one step of creep, and rockfall as a talus pass that writes
 * each cell's leaving share followed by a slide pass that reads those shares, so the talus pass
 * must finish over the whole torus before the slide starts. Each pass body is written once as an
 * always-inline row loop and compiled twice: at the build's baseline and, on x86, under the AVX2
 * target.
 */
#include "Hillslopes.h"

#include <cstddef>

namespace fractal::erosion {
namespace {

// Keeps the divisions finite where a quantity is 0: a divisor below it
// counts as it (the quotients there are 0 or negligible either way).
constexpr float kTiny = 1e-30f;

// The nine-point Laplacian (4 * sides + corners - 20 * centre) / 6, applied
// with creep / 6 <= 1/40: every weight of the update stays positive, and
// the result is held within its neighbourhood's range, so creep never makes
// a new highest or lowest point even by a rounding.
inline float CreepCell(float b, float l, float r, float u, float d, float ul, float ur, float dl, float dr,
                       const HillslopeFactors& k) {
  const float sides = (l + r) + (u + d);
  const float corners = (ul + ur) + (dl + dr);
  const float laplacian = (4.0f * sides + corners) - 20.0f * b;
  const float low = Min(Min(Min(l, r), Min(u, d)), Min(Min(ul, ur), Min(dl, dr)));
  const float high = Max(Max(Max(l, r), Max(u, d)), Max(Max(ul, ur), Max(dl, dr)));
  // With creepSixth at its limit of 1/40, the weights are 0.5 on the centre, 0.1 on each side and
  // 0.025 on each corner, summing to 1. The clamp to the neighbours' range, widened to include b,
  // only catches rounding.
  return Min(Max(b + k.creepSixth * laplacian, Min(low, b)), Max(high, b));
}

struct Excess {
  float sum, largest;
};

// The drop to a neighbour beyond the talus, or 0 where the slope is stable: b 10, neighbour 8 and
// talus 0.7 give 1.3.
inline float ExcessOver(float b, float neighbour, const HillslopeFactors& k) {
  return Max(0.0f, (b - neighbour) - k.talus);
}

// Only the four side neighbours take part; the corners neither give nor receive in rockfall.
inline Excess TalusExcess(float b, float bL, float bR, float bU, float bD, const HillslopeFactors& k) {
  const float eL = ExcessOver(b, bL, k), eR = ExcessOver(b, bR, k);
  const float eU = ExcessOver(b, bU, k), eD = ExcessOver(b, bD, k);
  return {(eL + eR) + (eU + eD), Max(Max(eL, eR), Max(eU, eD))};
}

// The share of each excess that leaves: half the largest excess, times the
// weathering rate, spread over the lower neighbours in proportion.
inline float TalusShareCell(float b, float bL, float bR, float bU, float bD, const HillslopeFactors& k) {
  const Excess e = TalusExcess(b, bL, bR, bU, bD, k);
  // Multiplied back by each excess, the ground leaving totals halfWeathering times the largest
  // excess. Excesses 2 and 1 with halfWeathering 0.05 give a share of 0.05 * 2 / 3, which moves
  // 0.067 and 0.033. With no excess, largest is 0 and kTiny makes the share 0.
  return k.halfWeathering * e.largest / Max(e.sum, kTiny);
}

inline float SlideCell(float b, float share, float bL, float shareL, float bR, float shareR, float bU,
                       float shareU, float bD, float shareD, const HillslopeFactors& k) {
  const float leaves = share * TalusExcess(b, bL, bR, bU, bD, k).sum;
  // Each neighbour sends its share times its excess over this cell, the amount it counted as
  // leaving towards this cell, so rockfall moves ground without creating any, up to rounding.
  const float arrives = (shareL * ExcessOver(bL, b, k) + shareR * ExcessOver(bR, b, k)) +
                        (shareU * ExcessOver(bU, b, k) + shareD * ExcessOver(bD, b, k));
  return (b - leaves) + arrives;
}

struct RowPointers {
  const float* __restrict here;
  const float* __restrict up;
  const float* __restrict down;
  std::size_t row;
};

// The row offset serves every array laid out as the n x n torus: out, area and shares all index
// with it.
inline RowPointers PointersAt(const float* field, int n, int y) {
  const Rows r = RowsAround(n, y);
  return {field + static_cast<std::size_t>(r.y) * n, field + static_cast<std::size_t>(r.up) * n,
          field + static_cast<std::size_t>(r.down) * n, static_cast<std::size_t>(r.y) * n};
}

[[gnu::always_inline]] inline void CreepRow(const HillslopeArrays& a, int y) {
  const RowPointers b = PointersAt(a.ground, a.n, y);
  float* __restrict out = a.out + b.row;
  const std::uint32_t* __restrict area = a.area + b.row;
  const std::uint32_t channel = a.channelArea;
  const HillslopeFactors k = a.k;
  ForEachColumn(a.n, [&](int x, int left, int right) __attribute__((always_inline)) {
    const float crept = CreepCell(b.here[x], b.here[left], b.here[right], b.up[x], b.down[x], b.up[left],
                                  b.up[right], b.down[left], b.down[right], k);
    // Cells draining channelArea or more keep their height, leaving them to the rivers.
    out[x] = area[x] < channel ? crept : b.here[x];
  });
}

[[gnu::always_inline]] inline void TalusRow(const HillslopeArrays& a, int y) {
  const RowPointers b = PointersAt(a.ground, a.n, y);
  float* __restrict share = a.out + b.row;
  const HillslopeFactors k = a.k;
  ForEachColumn(a.n, [&](int x, int left, int right) __attribute__((always_inline)) {
    share[x] = TalusShareCell(b.here[x], b.here[left], b.here[right], b.up[x], b.down[x], k);
  });
}

[[gnu::always_inline]] inline void SlideRow(const HillslopeArrays& a, int y) {
  const RowPointers b = PointersAt(a.ground, a.n, y);
  // a.shares must hold the talus pass's output for this same ground.
  const RowPointers s = PointersAt(a.shares, a.n, y);
  float* __restrict slid = a.out + b.row;
  const HillslopeFactors k = a.k;
  ForEachColumn(a.n, [&](int x, int left, int right) __attribute__((always_inline)) {
    slid[x] = SlideCell(b.here[x], s.here[x], b.here[left], s.here[left], b.here[right], s.here[right], b.up[x],
                        s.up[x], b.down[x], s.down[x], k);
  });
}

void CreepRowPlain(const HillslopeArrays& a, int y) { CreepRow(a, y); }
void TalusRowPlain(const HillslopeArrays& a, int y) { TalusRow(a, y); }
void SlideRowPlain(const HillslopeArrays& a, int y) { SlideRow(a, y); }

#if defined(FRACTAL_EROSION_AVX2)
// The same bodies inlined under the AVX2 target, so only the vector width differs.
FRACTAL_EROSION_AVX2 void CreepRowAvx2(const HillslopeArrays& a, int y) { CreepRow(a, y); }
FRACTAL_EROSION_AVX2 void TalusRowAvx2(const HillslopeArrays& a, int y) { TalusRow(a, y); }
FRACTAL_EROSION_AVX2 void SlideRowAvx2(const HillslopeArrays& a, int y) { SlideRow(a, y); }
#endif

constexpr HillslopeRows kPlainRows{CreepRowPlain, TalusRowPlain, SlideRowPlain};

}  // namespace

const HillslopeRows& PlainHillslopeRows() { return kPlainRows; }

const HillslopeRows& WidestHillslopeRows() {
  // Initialised once, on the first call, as a function-local static, so the processor is queried
  // only once.
  static const HillslopeRows rows = [] {
#if defined(FRACTAL_EROSION_AVX2)
    if (ProcessorHasAvx2()) return HillslopeRows{CreepRowAvx2, TalusRowAvx2, SlideRowAvx2};
#endif
    return kPlainRows;
  }();
  return rows;
}

}  // namespace fractal::erosion
