// Inline building blocks of the height field, shared by the public
// functions and the generator's loops.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExactArithmetic.h"

namespace fractal::detail {

inline int NextFromState(std::uint32_t& state) {
  state = state * 22695477u + 1u;
  return static_cast<int>((state >> 16) & 0x7FFF);
}

// The generator's step f(state) = state * 22695477 + 1 applied `steps`
// times, as one affine map state * multiplier + increment (mod 2^32), found
// in O(log steps) by squaring.
struct LcgJump {
  std::uint32_t multiplier;
  std::uint32_t increment;

  std::uint32_t operator()(std::uint32_t state) const { return multiplier * state + increment; }
};

inline LcgJump JumpOf(std::uint64_t steps) {
  LcgJump jump{1u, 0u};
  std::uint32_t stepMultiplier = 22695477u;
  std::uint32_t stepIncrement = 1u;
  while (steps != 0) {
    if ((steps & 1) != 0) {
      jump.multiplier *= stepMultiplier;
      jump.increment = jump.increment * stepMultiplier + stepIncrement;
    }
    stepIncrement = (stepMultiplier + 1) * stepIncrement;
    stepMultiplier *= stepMultiplier;
    steps >>= 1;
  }
  return jump;
}

// The state `steps` draws on from state.
inline std::uint32_t JumpAhead(std::uint32_t state, std::uint64_t steps) {
  return JumpOf(steps)(state);
}

// 1/32767 as a double. k times it, rounded to float, is the float nearest to
// k / 32767 for every k in 0..32767 (checked exhaustively by the tests); a
// multiplication is much cheaper than a division.
constexpr double kInverse32767 = 1.0 / 32767.0;

inline float UnitFraction(int k) { return static_cast<float>(k * kInverse32767); }

// t = (u - 0.5) * sigma rounded once to float. The exact product has at most
// 61 bits, so it is what a 64-bit significand holds; u * sigma and 0.5 * sigma
// are exact in double, and their difference is exact as a sum with error.
inline float Offset(int k, float sigma) {
  const float u = UnitFraction(k);
  const double scaled = static_cast<double>(u) * sigma;
  const double half = 0.5 * static_cast<double>(sigma);
  if (scaled - scaled != 0) {  // infinite or NaN sigma
    return exact::NarrowToFloat((static_cast<double>(u) - 0.5) * sigma);
  }
  const exact::SumWithError difference = exact::TwoSum(scaled, -half);
  return exact::NarrowToFloat(difference.sum, difference.error);
}

// One run of points of a pass: point j is written to out[j * step] and is
// the mean of a[j * step], b[j * step], c[j * step], d[j * step], summed in
// that order, plus its offset.
struct PointRun {
  float* out;
  const float* a;
  const float* b;
  const float* c;
  const float* d;
};

inline float ComputePoint(const PointRun& run, std::size_t at, int k, float sigma) {
  return exact::AddAndNarrow(exact::AverageOfFour(run.a[at], run.b[at], run.c[at], run.d[at]),
                             Offset(k, sigma));
}

// Fills a run of count points, drawing their offsets in order from state.
using PointFiller = void (*)(const PointRun& run, int count, std::size_t step,
                             std::uint32_t& state, float sigma);

// The widest filler this processor runs. Every filler gives the same bits.
PointFiller SelectPointFiller();

// Each filler on its own, for the tests and the benchmarks; null where this
// build or processor lacks it.
PointFiller ScalarPointFiller();
PointFiller Sse2PointFiller();
PointFiller Avx2PointFiller();
PointFiller Avx512PointFiller();

// The displacement scales: the ratio 2^-H rounded to float, the first
// level's sigma = amplitude * ratio and each next level's ratio * sigma, each
// rounded to float.
float DisplacementRatio(float H);
float FirstSigma(float amplitude, float ratio);
float NextSigma(float ratio, float sigma);

// GenerateHeightField with the given filler.
int GenerateHeightFieldWith(PointFiller fill, float* buffer, int n, std::int32_t seed,
                            float amplitude, float H);

}  // namespace fractal::detail
