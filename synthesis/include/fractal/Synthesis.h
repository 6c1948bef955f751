// Terrain synthesis: the random source, the periodic diamond-square height
// field and the rescaling with its valley-flattening curve.
//
// Plain functions over caller-owned buffers. Nothing here allocates, and the
// only state is the random source's, one word per thread.
//
// Determinism: for the same arguments every function gives the same bits on
// every platform and compiler, whatever the x87 precision control of the
// calling thread. Sums that are specified in extended precision (64-bit
// significand, round to nearest even) are computed exactly as such without
// relying on `long double`; the exponentials are this library's own and
// correctly rounded. The floating-point mode is never changed; it must be
// round to nearest, as it is by default everywhere.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace fractal {

// A number with a 64-bit significand, held exactly as the unevaluated sum
// hi + lo of two doubles: hi is the value rounded to the nearest double and
// lo the exact remainder (0 when the value is itself a double).
struct Extended {
  double hi;
  double lo;
};

// ---- Random source ---------------------------------------------------------
// A 32-bit linear congruential generator with 15-bit outputs. Each thread has
// its own state, which starts at 1 on that thread's first use.

// Sets the calling thread's state to the 32-bit pattern of seed (a negative
// seed gives its two's-complement pattern). Draws nothing.
void SeedRandom(std::int32_t seed);

// Advances the state (state = state * 22695477 + 1 mod 2^32) and returns bits
// 16..30 of the new state: a value in 0..32767.
int NextRandom();

// Draws k = NextRandom(), forms u = k / 32767 rounded to float, and returns
// ((high - low) * u) + low evaluated with a 64-bit significand, unrounded to
// float. For low = -0.5 and high = 0.5 the result is exactly u - 0.5.
Extended UniformRandom(float low, float high);

// ---- Periodic diamond-square height field -----------------------------------

// True when exactly one of the 32 bits of value is set. The most negative
// int passes this test; callers that need a positive power of two must also
// check value > 0.
bool IsPowerOfTwo(std::int32_t value);

// Mean of the four diagonal neighbours of (r, c) at distance h, summed left
// to right with a 64-bit significand and multiplied by 0.25. stride = n + 1.
// Needs 0 <= r - h and r + h, c + h <= n.
Extended SquareAverage(int r, int c, int h, int stride, const float* buffer);

// Mean of the four axis neighbours of (r, c) at distance h, wrapping across
// row 0 and column 0 (row n - h stands in for row -h, column n - h for column
// -h), summed left to right with a 64-bit significand and multiplied by 0.25.
Extended DiamondAverage(int r, int c, int h, int stride, int n, const float* buffer);

// Fills buffer[0 .. (n+1)^2) with a periodic fractal field: the point at row r,
// column c is buffer[c + r * (n + 1)]. Row n repeats row 0 and column n repeats
// column 0 bit for bit; the four corners are 0. The heights depend only on
// (n, seed, amplitude, H).
//
// n must be a power of two and at least 2: then the function seeds the
// calling thread's random source with seed, draws n^2 - 1 values and returns
// n. For any other n (1, 0, negative, not a power of two) it returns 0 and
// touches neither the buffer nor the random source.
//
// The caller provides at least (n + 1)^2 floats; their contents do not matter.
int GenerateHeightField(float* buffer, int n, std::int32_t seed, float amplitude, float H);

// ---- Running on several threads ---------------------------------------------
// The library starts no threads. A caller that has them (the command-line
// generator does; the plug-in does not) passes a runner, and gets the same
// bits as from the serial functions.

// run(runner, count, task, context) must call task(context, i) once for every
// i in [0, count), on any threads and in any order, and return when all calls
// have returned. count may be 0.
struct ParallelRunner {
  void (*run)(void* runner, int count, void (*task)(void* context, int index), void* context);
  void* runner;
};

// GenerateHeightField with the rows of each pass spread over the runner; each
// row's draws start where the serial order would have them (the generator is
// a linear congruential one, so that state is reached in O(log n) steps).
// Leaves the calling thread's random source as GenerateHeightField does.
int GenerateHeightFieldParallel(float* buffer, int n, std::int32_t seed, float amplitude, float H,
                                const ParallelRunner& parallel);

// ---- Rescaling and valley flattening ---------------------------------------

// e^((x - 1) * k) with x clamped to [0, 1] and k to (0, 10] (k <= 0 or NaN
// acts as 0.1; x < 0 or NaN acts as 0). Exactly: a = ((x - 1) * k) + 1 with
// each step rounded to double, then exp(a) * (1/e) rounded to double, with
// this library's correctly rounded exp and 1/e held as the double nearest to
// it. Never raises; FlatteningCurve(1, k) == 1.0 and FlatteningCurve(0, k) is
// e^-k.
double FlatteningCurve(double x, double k);

// Rewrites heights[0 .. count) in place with
//   maxHeight * FlatteningCurve(1 - t, flattening / 10),
// where t = (h - min) / (max - min) and min, max are the lowest and highest
// heights truncated toward zero (starting from 65536 and -65536). The lowest
// points become maxHeight, the highest maxHeight * e^-k. count <= 0 does
// nothing.
//
// Defined for every input: truncations that do not fit 32 bits saturate,
// NaN heights are skipped by the extremes scan, and a flat field (max == min)
// maps points below min to maxHeight and all others to maxHeight * e^-k,
// without dividing by zero.
void RescaleAndFlatten(float* heights, std::int32_t count, std::int32_t maxHeight,
                       std::int32_t flattening);

// RescaleAndFlatten with the points spread over the runner in blocks. The
// extremes do not depend on the order of the points, so the result is the same.
void RescaleAndFlattenParallel(float* heights, std::int32_t count, std::int32_t maxHeight,
                               std::int32_t flattening, const ParallelRunner& parallel);

// ---- Windows of the map -------------------------------------------------------
// Any rectangle of the (n + 1) x (n + 1) map, computed without the rest of it
// and bit for bit what the whole-map functions store there: each point's draw
// is found by its place in the drawing order and the generator's jump-ahead,
// and its ancestors come from a margin of a few points per level around the
// window. Maps far beyond memory are built window by window this way; the
// rescaling takes the whole map's extremes, found window by window first.
//
// None of these functions reads or advances the thread's random source, and
// each works only on the buffers passed: several threads may compute windows
// of one map at once, each with its own buffers.

// Rows row0 .. row0 + rows - 1 and columns col0 .. col0 + cols - 1 of the
// map; for a map of side n + 1 all of them lie within 0..n.
struct MapWindow {
  std::int32_t row0;
  std::int32_t col0;
  std::int32_t rows;
  std::int32_t cols;
};

// The largest n the window functions take: 2^30, a map of 2^30 + 1 points
// per side.
constexpr int kLargestWindowedMap = 1 << 30;

// The floats of scratch that a window of rows x cols needs, wherever it lies
// and whatever n: about 1.25 * (rows + 4) * (cols + 4). 0 when rows or cols
// is not positive or the count does not fit a size_t.
std::size_t MapWindowScratchFloats(std::int32_t rows, std::int32_t cols);

// Fills window[c + r * cols] for r < rows, c < cols with the point
// (row0 + r, col0 + c) of the field GenerateHeightField(buffer, n, seed,
// amplitude, H) fills: the same bits on every build. Row n and column n hold
// the copies of row 0 and column 0, as in the whole map.
//
// Returns n. Returns 0 and writes nothing when n is not a power of two in
// [2, kLargestWindowedMap], when the window is empty or leaves the map, when
// window or scratch is null, or when scratchFloats is less than
// MapWindowScratchFloats(rows, cols). The caller provides rows * cols floats
// for the window; the scratch's contents do not matter and are overwritten.
int GenerateHeightFieldWindow(float* window, int n, std::int32_t seed, float amplitude, float H,
                              const MapWindow& area, float* scratch, std::size_t scratchFloats);

// The extremes that RescaleAndFlatten finds in a field: its lowest and highest
// heights truncated toward zero, starting from 65536 and -65536 (NaNs
// skipped, truncations that do not fit 32 bits saturated). They do not depend
// on the order of the points, so a map's extremes are those of its windows
// folded together.
struct HeightExtremes {
  std::int32_t min = 65536;
  std::int32_t max = -65536;
};

// The extremes of heights[0 .. count) folded with `found`: the extremes of
// the points seen before and these together.
HeightExtremes FoldHeightExtremes(const float* heights, std::size_t count, HeightExtremes found);

// Rewrites heights[0 .. count) as RescaleAndFlatten does, but with the given
// extremes instead of those of these points: with the whole map's extremes,
// a window of the raw field becomes that window of the rescaled map, bit for
// bit. count 0 does nothing.
void RescaleWithExtremes(float* heights, std::size_t count, HeightExtremes extremes,
                         std::int32_t maxHeight, std::int32_t flattening);

// The floats of scratch FindHeightFieldExtremes needs: a fixed amount (about
// 600,000 floats, 2.4 MB), whatever n.
std::size_t HeightFieldExtremesScratchFloats();

// The extremes of the whole field GenerateHeightField(buffer, n, seed,
// amplitude, H) fills, computed window by window in the fixed scratch: it
// costs about one generation of the map, in bounded memory. Stores them in
// *extremes and returns n; returns 0 and stores nothing for the n that
// GenerateHeightFieldWindow refuses, for null pointers, or for scratchFloats
// below HeightFieldExtremesScratchFloats().
int FindHeightFieldExtremes(int n, std::int32_t seed, float amplitude, float H,
                            HeightExtremes* extremes, float* scratch, std::size_t scratchFloats);

// FindHeightFieldExtremes with the windows spread over the runner: scratch
// holds `slots` * HeightFieldExtremesScratchFloats() floats, one share for
// each task in flight, and the runner gets `slots` tasks (give it one slot
// per thread). Refuses as the serial version does, and for slots < 1.
int FindHeightFieldExtremesParallel(int n, std::int32_t seed, float amplitude, float H,
                                    HeightExtremes* extremes, float* scratch,
                                    std::size_t scratchFloats, int slots,
                                    const ParallelRunner& parallel);

// The lowest and highest finite heights of a part of a field (NaN and
// infinities skipped), exactly as floats; min > max when it has none.
struct HeightFieldRange {
  float min = HUGE_VALF;
  float max = -HUGE_VALF;
};

// FindHeightFieldExtremesParallel that also stores in *range the exact range
// of the raw heights within `part`, rows and columns of the torus (within
// 0 .. n - 1), skipping the tiles that cannot widen it as it skips those
// that cannot change the extremes: on smooth fields a small part of a
// generation. A part of no rows and no columns asks for no range (range may
// then be null). Refuses as FindHeightFieldExtremesParallel does, and for a
// part that is empty on one side only or leaves the torus.
int FindHeightFieldExtremesAndRangeParallel(int n, std::int32_t seed, float amplitude, float H,
                                            const MapWindow& part, HeightExtremes* extremes,
                                            HeightFieldRange* range, float* scratch,
                                            std::size_t scratchFloats, int slots,
                                            const ParallelRunner& parallel);

// A window of the rescaled map: GenerateHeightFieldWindow, then
// RescaleWithExtremes with `extremes`. With the whole field's extremes (from
// FindHeightFieldExtremes) it is bit for bit that window of
//   GenerateHeightField(buffer, n, seed, amplitude, H);
//   RescaleAndFlatten(buffer, (n + 1)^2, maxHeight, flattening);
// Returns and refuses as GenerateHeightFieldWindow.
int GenerateRescaledWindow(float* window, int n, std::int32_t seed, float amplitude, float H,
                           HeightExtremes extremes, std::int32_t maxHeight,
                           std::int32_t flattening, const MapWindow& area, float* scratch,
                           std::size_t scratchFloats);

// ---- Parameters derived from the user's entries -----------------------------

// The field's amplitude for a maximum height: maxHeight / 2 in integer
// division truncating toward zero, as a float (1001 gives 500, -3 gives -1).
float AmplitudeForMaxHeight(std::int32_t maxHeight);

// The roughness exponent H for a roughness: the float nearest to
// 1 - roughness / 100 (10 gives 0.9f, 0 gives 1, 100 gives 0).
float RoughnessExponent(std::int32_t roughness);

}  // namespace fractal
