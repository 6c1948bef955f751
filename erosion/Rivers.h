// Rivers: the stream-power law with uplift, dh/dt = U - K sqrt(rain A) S,
// solved implicitly from the outlets up (Braun and Willett 2013, "A very
// efficient O(n), implicit and parallel method to solve the stream power
// equation governing fluvial incision and landscape evolution").
//
// The uplift follows the map the erosion started from (Schott, Paris, Lavedrine,
// Galin and Guerin 2023, "Large-scale terrain authoring through interactive
// erosion simulation"): high ground rises fastest, so the map keeps its large
// shapes while the rivers give it ridges and branching valleys. Towards the
// steady state every cell stands above its receiver by its uplift over its
// rivers' power; a cell in a carved depression is raised towards that, so
// depressions fill with a slope to their outlet rather than a flat.
#pragma once

#include <cstdint>

#include <fractal/Synthesis.h>

#include "Drainage.h"

namespace fractal::erosion {

// The uplift of a cell: at least floor, up to 1 on the map's highest ground,
// in proportion to its height in the map the erosion started from.
struct Uplift {
  const float* start;  // the starting map, (n + 1) x (n + 1) points
  float lowest;
  float inverseRelief;  // 1 / (highest - lowest)
  float floor;
};

struct RiverArrays {
  int n;
  float* ground;
  const std::int32_t* receiver;
  DrainageOrder drainage;  // receivers first
  const std::uint32_t* area;
  float* power;   // per cell: the rivers' power per unit of drop to the receiver
  float* uplift;  // per cell: its uplift at a rate of 1
};

// power and uplift for the current routes, in rows spread over the runner.
void PrepareRivers(const RiverArrays& a, const Uplift& uplift, float capacity, float rain,
                   const ParallelRunner& parallel);

// The relief (the largest height above its outlet) of the steady state of
// the current routes at an uplift rate of 1; steady is work space (n x n).
float SteadyRelief(const RiverArrays& a, float* steady, const ParallelRunner& parallel);

// One implicit step at the given uplift per round: every cell but the
// outlets, receivers first. A cell's new height depends only on its
// receiver's, so after the trunk the branches run on the runner's threads
// in any order.
void StreamPowerStep(const RiverArrays& a, float upliftRate, const ParallelRunner& parallel);

}  // namespace fractal::erosion
