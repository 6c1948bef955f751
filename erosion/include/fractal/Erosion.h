// Erosion of a periodic height map: hydraulic erosion by shallow water and
// thermal weathering down talus slopes.
//
// Plain functions over caller-owned buffers. Nothing here allocates and
// nothing keeps state between calls; threads come only from the caller's
// runner.
//
// The map is a torus: water and sediment that leave one edge enter the
// opposite one, so an eroded map still tiles.
//
// Determinism: for the same arguments the functions give the same bits on
// every platform and compiler and for every runner, whatever its number of
// threads. Only the four operations and sqrt are used (all correctly
// rounded), in float, in an order fixed by the model; every pass reads what
// the previous pass wrote and writes each cell from its own neighbourhood
// only, so the split of the rows among threads cannot change a bit. The
// floating-point mode is never changed; it must be round to nearest.
//
// The model, for each iteration:
//  1. rain: every cell gets `rain` of water;
//  2. flow: the water runs to the four neighbours through virtual pipes whose
//     flux grows with the difference of water levels and is scaled down where
//     it would take more water than the cell holds;
//  3. erosion: the flow's speed and the slope give a sediment capacity; a
//     cell under capacity dissolves terrain, one over capacity deposits;
//  4. transport: the suspended sediment leaves each cell in the same shares
//     as its water (an upwind, mass-conserving scheme);
//  5. evaporation: the water shrinks by the share `evaporation`;
//  6. weathering: where a cell stands above a neighbour by more than the
//     talus slope allows, material slides to its lower neighbours.
// After the last iteration the water is dropped and the sediment still
// suspended settles where it is, so the terrain keeps its volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <fractal/Synthesis.h>

namespace fractal {

// The model's coefficients. Lengths are in units of the spacing between
// points, so the same parameters erode a map the same way at any scale.
struct ErosionParameters {
  std::int32_t iterations = 0;  // 0 leaves the map as it is; at most 1000000
  float spacing = 30.0f;        // distance between neighbouring points, 1e-6 to 1e12
  float rain = 0.02f;           // water per cell and iteration, in spacings, 0 to 1
  float capacity = 0.15f;       // sediment a unit of flow carries down a unit slope, 0 to 1000
  float dissolving = 0.3f;      // share of the capacity's shortfall taken from the terrain, 0 to 1
  float deposition = 0.3f;      // share of the excess sediment laid down, 0 to 1
  float evaporation = 0.02f;    // share of the water lost each iteration, 0 to 1
  float talusSlope = 0.70020753f;  // steepest stable slope, rise over run (tan 35 degrees), 0 to 1e6
  float weathering = 0.1f;      // share of a slope's excess moved each iteration, 0 to 1
};

// Told the iterations done after each one; returns false to stop the
// erosion early (see ErodeHeightField).
using ErosionProgress = std::function<bool(std::int32_t roundsDone, std::int32_t rounds)>;

// The parameters for a strength from 1 (a light touch) to 100 (deep valleys)
// on a map whose points are spacing apart: more iterations for more
// strength, the other coefficients at their defaults. Strength 0 or less
// gives 0 iterations.
ErosionParameters ErosionForStrength(std::int32_t strength, float spacing);

// The talus slope of an angle in degrees, tan(degrees), computed with this
// library's own series (the four operations only), so every build gets the
// same float. Angles are clamped to [0, 89].
float TalusSlopeForAngle(double degrees);

// True when every parameter lies within its range above (NaN does not).
// The ranges keep every intermediate value finite for heights within
// +-2^31 and maps up to 32768 points per side.
bool AreValidErosionParameters(const ErosionParameters& parameters);

// Floats of scratch memory that eroding a torus of n x n cells needs:
// 9 n^2. 0 for n < 2.
std::size_t ErosionScratchFloats(int n);

// Erodes the (n + 1) x (n + 1) periodic map heights (the point at row r,
// column c is heights[c + r * (n + 1)]; row n and column n repeat row 0 and
// column 0). The n x n torus of rows and columns 0..n-1 is eroded, and row n
// and column n are then copied from row 0 and column 0, so the map still
// tiles. scratch holds at least ErosionScratchFloats(n) floats; what it
// holds before does not matter. Afterwards its first 3 n^2 floats hold the
// torus's terrain before the suspended sediment settled, the water depth and
// the suspended sediment, each n x n row by row (all 0 but the terrain with
// 0 iterations); the rest is undefined.
//
// Returns n. Returns 0 and touches nothing when n < 2 or the parameters are
// not valid. With 0 iterations heights keep their bits except row n and
// column n, which become copies of row 0 and column 0. Heights must be
// finite; a NaN or infinite height spreads to its surroundings.
//
// progress, when not empty, is called on the calling thread after each
// iteration, with the iterations done so far (1, 2, ... in order) and
// parameters.iterations, and never while a pass runs on the runner's
// threads. Returning true goes on; returning false stops the erosion
// there: it returns 0 at once, and what heights and scratch then hold is
// unspecified (a caller that stops discards them). A progress that always
// returns true changes no bit of the result.
int ErodeHeightField(float* heights, int n, const ErosionParameters& parameters, float* scratch,
                     const ErosionProgress& progress = {});

// ErodeHeightField with each pass's rows spread over the runner in bands;
// the same bits whatever the runner.
int ErodeHeightFieldParallel(float* heights, int n, const ErosionParameters& parameters, float* scratch,
                             const ParallelRunner& parallel, const ErosionProgress& progress = {});

}  // namespace fractal
