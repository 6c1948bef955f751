// The erosion model written the plain way: one struct per cell, every
// neighbour found by wrapping its indices, each pass computing a whole new
// grid from the old one. The production code must give the same bits, and
// the benchmark measures it against this.
#pragma once

#include <fractal/Erosion.h>

namespace fractal::testing {

// Erodes the (n + 1) x (n + 1) periodic map heights as ErodeHeightField
// does (same parameters, same result), allocating what it needs. Returns n,
// or 0 for n < 2 or invalid parameters.
int StraightforwardErosion(float* heights, int n, const ErosionParameters& parameters);

}  // namespace fractal::testing
