/*
 * Derives each cell's river power and uplift for the current routes, then uses them in two walks
 * from the outlets up, each cell handled after its receiver's new value. SteadyRelief gives the
 * relief at rest, and StreamPowerStep does one implicit round. PrepareRivers must run after each
 * routing.
 */
#include "Rivers.h"

#include <cmath>
#include <cstddef>

#include "Torus.h"

namespace fractal::erosion {
namespace {

struct PreparePass {
  RiverArrays a;
  Uplift uplift;
  float capacity, rain;
};

void PrepareRow(const PreparePass& p, int y) {
  const int n = p.a.n;
  const Rows r = RowsAround(n, y);
  const float* start = p.uplift.start + static_cast<std::size_t>(y) * (n + 1);
  for (int x = 0; x < n; ++x) {
    const std::int32_t c = y * n + x;
    const std::int32_t to = p.a.receiver[c];
    const Neighbourhood around = NeighboursInRows(n, r, x);
    // Corners 4 to 7 lie sqrt 2 away, so the power per unit of drop scales by 1 / sqrt 2.
    const bool diagonal = to == around.cell[4] || to == around.cell[5] || to == around.cell[6] || to == around.cell[7];
    const float power = p.capacity * std::sqrt(p.rain * static_cast<float>(p.a.area[c]));
    p.a.power[c] = diagonal ? power * kDiagonal : power;
    // The lowest start maps to floor and the highest to 1: with floor 0.5, a point halfway up gets
    // 0.75.
    p.a.uplift[c] = p.uplift.floor + (1.0f - p.uplift.floor) * ((start[x] - p.uplift.lowest) * p.uplift.inverseRelief);
  }
}

// Keeps a quotient finite where the rivers have no power.
constexpr float kTiny = 1e-30f;

}  // namespace

void PrepareRivers(const RiverArrays& a, const Uplift& uplift, float capacity, float rain,
                   const ParallelRunner& parallel) {
  ForEachRow(a.n, parallel, PreparePass{a, uplift, capacity, rain}, PrepareRow);
}

float SteadyRelief(const RiverArrays& a, float* steady, const ParallelRunner& parallel) {
  ForEachCellFromTheOutlets(a.drainage, parallel, [&](std::int32_t c) {
    const std::int32_t to = a.receiver[c];
    // Outlets stand at 0; every other cell stands at its receiver's height plus its uplift over
    // its power.
    steady[c] = to == c ? 0.0f : steady[to] + a.uplift[c] / Max(a.power[c], kTiny);
  });
  float relief = 0.0f;
  for (std::int32_t c = 0; c < a.n * a.n; ++c) relief = Max(relief, steady[c]);
  return relief;
}

void StreamPowerStep(const RiverArrays& a, float upliftRate, const ParallelRunner& parallel) {
  float* h = a.ground;
  ForEachCellFromTheOutlets(a.drainage, parallel, [&](std::int32_t c) {
    const std::int32_t to = a.receiver[c];
    if (to == c) return;
    const float power = a.power[c];
    const float rise = upliftRate * a.uplift[c];
    const float raised = h[c] + rise;
    if (raised > h[to]) {
      // Solves h' = raised - power (h' - h[to]): raised 10, receiver 4 and power 2 give 6.
      h[c] = (raised + power * h[to]) / (1.0f + power);
    } else {
      // In a carved depression: filled at once to its steady slope, as a
      // lake silts up, so no hollow outlasts the round.
      h[c] = h[to] + rise / Max(power, kTiny);
    }
  });
}

}  // namespace fractal::erosion
