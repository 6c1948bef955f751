// Hillslopes: creep (linear diffusion) and rockfall (ground above the talus
// slope slides to its lower neighbours), as passes over rows that write each
// cell from its own neighbourhood only.
//
// Vector and scalar code do the same IEEE operations in the same order, so
// they give the same bits; the AVX2 copy of the row loops only processes
// eight cells at a time instead of four.
#pragma once

#include <cstdint>

#include "Torus.h"

namespace fractal::erosion {

struct HillslopeFactors {
  float talus;           // talus slope * spacing: the largest stable drop to a side neighbour
  float halfWeathering;  // half the share of a slope's excess that moves in a round
  float creepSixth;      // creep / 6, for the nine-point Laplacian
};

// The heights a pass reads, the array it writes and, for the slide, the
// shares the talus pass wrote; none overlaps another.
struct HillslopeArrays {
  int n;
  HillslopeFactors k;
  const float* ground;
  float* out;
  const float* shares;
  const std::uint32_t* area;  // for the creep: the cells each cell drains
  std::uint32_t channelArea;  // where the rivers run, creep leaves the ground to them
};

using HillslopeRow = void (*)(const HillslopeArrays&, int);

struct HillslopeRows {
  HillslopeRow creep;  // ground -> out: one step of creep
  HillslopeRow talus;  // ground -> out: the share of each cell's excess that leaves it
  HillslopeRow slide;  // ground, shares -> out: the ground after the slides
};

// The row loops the build's baseline compiles, and the widest the processor runs.
const HillslopeRows& PlainHillslopeRows();
const HillslopeRows& WidestHillslopeRows();

}  // namespace fractal::erosion
