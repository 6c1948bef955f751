// Erosion of a periodic height map: rivers that carve a branching network
// (stream power along steepest-descent routes), sediment that fills the
// hollows it reaches, hillslope creep and rockfall down talus slopes.
//
// Plain functions over caller-owned buffers. Nothing here allocates and
// nothing keeps state between calls; threads come only from the caller's
// runner.
//
// The map is a torus: water that leaves one edge enters the opposite one,
// so an eroded map still tiles.
//
// Determinism: for the same arguments the functions give the same bits on
// every platform and compiler and for every runner, whatever its number of
// threads. Only the four operations and sqrt are used (all correctly
// rounded), in float, in an order fixed by the model: the passes over rows
// write each cell from its own neighbourhood only, and the routing is done
// on the calling thread in an order set by the heights and the cells'
// indices alone. The floating-point mode is never changed; it must be round
// to nearest.
//
// The model, for each round:
//  1. creep: the ground diffuses a little (hillslope transport);
//  2. rockfall: where a cell stands above a neighbour by more than the
//     talus slope allows, part of the excess slides to its lower neighbours;
//  3. routing: every cell drains to its steepest-descent neighbour on the
//     surface whose hollows are filled up to their spill points (each
//     filled cell a float step above the one it drains to, so a filled
//     hollow slopes to its outlet); the whole torus drains to its lowest
//     point, the base level;
//  4. rivers: each cell is lowered toward the cell it drains to by the
//     stream-power law, capacity * sqrt(rain * drained cells) * slope,
//     solved implicitly from the base level up, so no strength can lower a
//     cell below its receiver or make the map oscillate;
//  5. sediment: what the rivers remove goes downstream and fills the
//     hollows it passes up to their spill points; what reaches the base
//     level leaves the map.
// Erosion only moves material down: it never raises the highest point nor
// lowers the lowest one, and the mean height falls by what left the map at
// the base level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <fractal/Synthesis.h>

namespace fractal {

// The model's coefficients. Lengths are in units of the spacing between
// points, so the same parameters erode a map the same way at any scale.
struct ErosionParameters {
  std::int32_t iterations = 0;  // rounds; 0 leaves the map as it is; at most 1000000
  float spacing = 30.0f;        // distance between neighbouring points, 1e-6 to 1e12
  float rain = 0.02f;           // water per cell and round; a river's flow is rain times the cells it drains, 0 to 1
  float capacity = 1.0f;        // the rivers' cutting: drop per round per unit of slope and sqrt(flow), 0 to 1000
  float creep = 0.15f;          // hillslope diffusion per round, 0 to 0.15
  float talusSlope = 0.70020753f;  // steepest stable slope, rise over run (tan 35 degrees), 0 to 1e6
  float weathering = 0.1f;      // share of a slope's excess moved each round, 0 to 1
};

// The parameters for a strength from 1 (a light touch) to 100 (deep valleys)
// on a map whose points are spacing apart: a round for every 8 of strength
// (at least one), the rivers' capacity strength / 8 / rounds (1 at most),
// the other coefficients at their defaults. Strength 0 or less gives 0 iterations.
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
// 7 n^2 + 1. 0 for n < 2.
std::size_t ErosionScratchFloats(int n);

// Called on the calling thread after each round with the rounds done and
// the rounds in all; returning false stops the erosion.
using ErosionProgress = std::function<bool(std::int32_t roundsDone, std::int32_t rounds)>;

// What the erosion did where, for painting textures: (n + 1) x (n + 1)
// periodic maps laid out like the heights, owned by the caller; any may be
// null. flow: the cells each point drains in the last round (1 or more);
// deposition: the height of sediment laid down; wear: the height removed by
// the rivers, the creep and the rockfall (each the total over all rounds).
struct ErosionMasks {
  float* flow = nullptr;
  float* deposition = nullptr;
  float* wear = nullptr;
};

// Erodes the (n + 1) x (n + 1) periodic map heights (the point at row r,
// column c is heights[c + r * (n + 1)]; row n and column n repeat row 0 and
// column 0). The n x n torus of rows and columns 0..n-1 is eroded, and row n
// and column n are then copied from row 0 and column 0, so the map still
// tiles. scratch holds at least ErosionScratchFloats(n) floats; what it
// holds before and after does not matter.
//
// Returns n. Returns 0 and touches nothing when n < 2 or the parameters are
// not valid. With 0 iterations heights keep their bits except row n and
// column n, which become copies of row 0 and column 0. Heights must be
// finite; a NaN or infinite height spreads to its surroundings.
//
// progress, when not empty, is called on the calling thread after each
// round, with the rounds done so far (1, 2, ... in order) and
// parameters.iterations, and never while a pass runs on the runner's
// threads. Returning true goes on; returning false stops the erosion there:
// it returns 0 at once, and what heights and scratch then hold is
// unspecified (a caller that stops discards them; today heights are left
// as they were). A progress that always returns true changes no bit of the
// result.
int ErodeHeightField(float* heights, int n, const ErosionParameters& parameters, float* scratch,
                     const ErosionProgress& progress = {});

// ErodeHeightField with each pass's rows spread over the runner in bands;
// the same bits whatever the runner.
int ErodeHeightFieldParallel(float* heights, int n, const ErosionParameters& parameters, float* scratch,
                             const ParallelRunner& parallel, const ErosionProgress& progress = {});

// ErodeHeightFieldParallel that also fills the masks given (those not null).
// With 0 iterations flow is 1, deposition and wear 0 everywhere.
int ErodeHeightFieldWithMasks(float* heights, int n, const ErosionParameters& parameters, float* scratch,
                              const ParallelRunner& parallel, const ErosionMasks& masks,
                              const ErosionProgress& progress = {});

}  // namespace fractal
