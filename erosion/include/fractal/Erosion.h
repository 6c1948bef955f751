// Erosion of a periodic height map into land shaped by rivers: branching
// valleys about as far apart as on real land, sharp ridges and even
// hillsides, while the map keeps its large shapes and its height range.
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
// The model. Outlets are chosen once: the lowest point of each large basin
// of the starting map (a lake or a sea would take the water there); they
// keep their heights. Each round:
//  1. routing: every point drains to its steepest-descent neighbour; a
//     hollow drains across its lowest pass to the basin beyond, on a path
//     carved from its bottom to the pass, so all water reaches an outlet;
//  2. rivers: the stream-power law with uplift, rise - capacity *
//     sqrt(rain * points drained) * slope, solved implicitly from the
//     outlets up. The uplift follows the starting map (its high ground
//     rises twice as fast as its lowest), its rate set so that the first
//     round's routes would come to rest at the map's relief; a point in a
//     carved hollow is raised to the slope of its river, as a lake silts up;
//  3. creep: hillslope diffusion, away from the rivers;
//  4. rockfall: where ground stands above a neighbour by more than the talus
//     slope allows, part of the excess slides down.
// Many rounds take the map towards the steady state where every river cuts
// as fast as the ground rises. At the end the map is brought back linearly
// to the heights it started with: the lowest point stays, the highest
// height is reached again, and no point goes beyond either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <fractal/Synthesis.h>

namespace fractal {

// The model's coefficients. Slopes of the rivers are per spacing between
// points, so the same parameters erode a map the same way at any scale; the
// talus slope is a real slope (rise over run in the map's units).
struct ErosionParameters {
  std::int32_t iterations = 0;  // rounds; 0 leaves the map as it is; at most 1000000
  float spacing = 30.0f;        // distance between neighbouring points, 1e-6 to 1e12
  float rain = 0.02f;           // water per cell and round; a river's flow is rain times the cells it drains, 0 to 1
  float capacity = 1.0f;        // the rivers' cutting per round, per unit of slope and sqrt(flow), 0 to 1000;
                                // how fast the map nears its steady state (any value is stable)
  float creep = 0.15f;          // hillslope diffusion per round, 0 to 0.15
  float talusSlope = 0.70020753f;  // steepest stable slope, rise over run (tan 35 degrees), 0 to 1e6
  float weathering = 0.1f;      // share of a slope's excess moved each round, 0 to 1
};

// The parameters for a strength from 1 (a light touch) to 100 (near the
// steady state) on a map whose points are spacing apart: a round for every
// 3 of strength (at least one), the rivers' capacity strength / rounds, the
// other coefficients at their defaults. Strength 0 or less gives 0
// iterations.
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
// 8 n^2 and one per possible outlet (an outlet per block of
// max(16, n / 8) cells square). 0 for n < 2; SIZE_MAX where the count does
// not fit in size_t (32-bit builds, above 16384 x 16384 cells).
std::size_t ErosionScratchFloats(int n);

// Called on the calling thread after each round with the rounds done and
// the rounds in all; returning false stops the erosion.
using ErosionProgress = std::function<bool(std::int32_t roundsDone, std::int32_t rounds)>;

// What the erosion did where, for painting textures: (n + 1) x (n + 1)
// periodic maps laid out like the heights, owned by the caller; any may be
// null. flow: the cells each point drains in the last round (1 or more);
// deposition: the height laid down beyond the uplift where rivers run
// (valley floors, fans, silted hollows); wear: the height taken away below
// the uplift where rivers run, and the rock that fell from ground standing
// above its talus slope (channels and cliffs); each the total over all
// rounds, before the final rescaling.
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
