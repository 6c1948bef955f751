// The per-point steps of the rescaling: inline scalar versions shared with
// Utility.cpp, and sets of kernels that run them over whole arrays, in a
// portable version and in SSE2, AVX2 and AVX-512 versions that give the same
// bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExactArithmetic.h"

namespace fractal::detail {

// 1/e held as the double nearest to it. exp(1) * this rounds to exactly 1.0.
constexpr double kInverseE = 0.36787944117144233;

// The curve's exponent ((x - 1) * k) + 1 for x clamped to [0, 1] (NaN as 0),
// each step rounded to double. It lies in [-9, 1], where exp can neither
// overflow nor underflow: nothing can raise.
inline double CurveExponent(double x, double clampedK) {
  if (!(x >= 0)) x = 0;
  if (x > 1) x = 1;
  double a = x - 1;
  a = a * clampedK;
  return a + 1;
}

// What mapping a height needs. span must be nonzero; clampedK lies in (0, 10].
struct RescaleFrame {
  double min;       // the field's lowest height, truncated
  double span;      // its highest minus its lowest, truncated
  double clampedK;  // the flattening
  double top;       // the height the lowest point takes
};

// The exponent of one height: t = (h - min) / span rounded to float, then
// the curve's exponent at 1 - t.
inline double ExponentOfHeight(float h, const RescaleFrame& frame) {
  const float t = exact::NarrowToFloat((static_cast<double>(h) - frame.min) / frame.span);
  return CurveExponent(1.0 - static_cast<double>(t), frame.clampedK);
}

// The height for e^exponent: top * (e^exponent / e), rounded once to float.
inline float HeightOfExponential(double exponential, double top) {
  return exact::NarrowToFloat(top * (exponential * kInverseE));
}

// The whole mapping of one height: ExponentOfHeight, the correctly rounded
// exponential, HeightOfExponential.
float MapHeightExactly(float h, const RescaleFrame& frame);

// Array versions of the rescaling's two passes. Every set gives the same bits.
struct RescaleKernels {
  // *lowest = the least of *lowest and heights[0 .. size), *highest the
  // greatest; NaNs are skipped. Of equal values (+0 and -0) either may be kept.
  void (*scan)(const float* heights, std::size_t size, float* lowest, float* highest);
  // heights[i] = MapHeightExactly(heights[i], frame) for i < size.
  void (*map)(float* heights, std::size_t size, const RescaleFrame& frame);
};

// The widest set this processor runs.
const RescaleKernels& SelectRescaleKernels();

// Each set on its own, for the tests and the benchmarks; null where this
// build or processor lacks it.
const RescaleKernels* ScalarRescaleKernels();
const RescaleKernels* Sse2RescaleKernels();
const RescaleKernels* Avx2RescaleKernels();
const RescaleKernels* Avx512RescaleKernels();

// RescaleAndFlatten with the given kernels.
void RescaleAndFlattenWith(const RescaleKernels& kernels, float* heights, std::int32_t count,
                           std::int32_t maxHeight, std::int32_t flattening);

}  // namespace fractal::detail
