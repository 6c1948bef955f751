// Exact arithmetic helpers for the synthesis: error-free transformations in
// double, correct narrowing to float, and a small software number with a
// 64-bit significand for the rare sums that double cannot hold exactly.
//
// Everything here uses only IEEE-754 double operations in round to nearest
// and integer operations, so it gives the same bits on every platform.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "fractal/Synthesis.h"

namespace fractal::exact {

inline std::uint64_t BitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline double DoubleFromBits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// s + error == a + b exactly, with s = a + b rounded (Knuth's TwoSum).
struct SumWithError {
  double sum;
  double error;
};

inline SumWithError TwoSum(double a, double b) {
  const double sum = a + b;
  const double bVirtual = sum - a;
  const double aVirtual = sum - bVirtual;
  return {sum, (a - aVirtual) + (b - bVirtual)};
}

// product + error == a * b exactly (Dekker's product with Veltkamp splitting;
// no fused multiply-add, which not every target has). Needs |a|, |b| well
// inside the double range.
inline SumWithError TwoProduct(double a, double b) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  const double product = a * b;
  const double aScaled = kSplitter * a;
  const double aHigh = aScaled - (aScaled - a);
  const double aLow = a - aHigh;
  const double bScaled = kSplitter * b;
  const double bHigh = bScaled - (bScaled - b);
  const double bLow = b - bHigh;
  const double error = ((aHigh * bHigh - product) + aHigh * bLow + aLow * bHigh) + aLow * bLow;
  return {product, error};
}

// The float nearest to value (ties to even), with overflow to infinity as
// IEEE-754 prescribes, and no undefined conversion for out-of-range values.
inline float NarrowToFloat(double value) {
  constexpr double kFloatMax = static_cast<double>(std::numeric_limits<float>::max());
  if (value <= kFloatMax && value >= -kFloatMax) return static_cast<float>(value);
  if (value != value) return std::numeric_limits<float>::quiet_NaN();
  // Halfway between FLT_MAX and 2^128: from there on, round to nearest overflows.
  constexpr double kOverflowThreshold = 340282356779733661637539395458142568448.0;
  const float limit = value >= kOverflowThreshold || value <= -kOverflowThreshold
                          ? std::numeric_limits<float>::infinity()
                          : std::numeric_limits<float>::max();
  return value > 0 ? limit : -limit;
}

// The float nearest to the exact value hi + tail, where hi is that value
// rounded to the nearest double; only the sign of tail matters. Rounding to
// odd at 53 bits and then to nearest at 24 bits is the same as rounding to
// nearest once, because 53 >= 24 + 2.
inline float NarrowToFloat(double hi, double tail) {
  if (tail != 0) {
    std::uint64_t bits = BitsOf(hi);
    if ((bits & 1) == 0) {
      const bool awayFromZero = (tail > 0) == (hi > 0);
      bits = awayFromZero ? bits + 1 : bits - 1;
      hi = DoubleFromBits(bits);
    }
  }
  return NarrowToFloat(hi);
}

// A software number with a 64-bit significand and an unbounded exponent, for
// the rare sums whose exact value a double cannot hold.
// value = (-1)^negative * significand * 2^exponent; a nonzero significand has
// its top bit set.
struct SoftExtended {
  std::uint64_t significand;
  std::int32_t exponent;
  bool negative;
};

SoftExtended SoftFromDouble(double value);  // exact; value must be finite
SoftExtended SoftFromExtended(Extended value);  // exact
// a + b rounded to a 64-bit significand, ties to even.
SoftExtended SoftAdd(SoftExtended a, SoftExtended b);
// a * b rounded to a 64-bit significand, ties to even.
SoftExtended SoftMultiply(SoftExtended a, SoftExtended b);
SoftExtended SoftScaleByPowerOfTwo(SoftExtended a, int power);  // exact
Extended SoftToExtended(SoftExtended value);  // exact
float SoftToFloat(SoftExtended value);  // nearest float, ties to even

// Sum of four floats, left to right, each step rounded to a 64-bit
// significand, times 0.25. Almost always the sums are exact in double and
// cost a few additions; the rest go through SoftExtended.
Extended AverageOfFourSlow(float a, float b, float c, float d);

inline Extended AverageOfFour(float a, float b, float c, float d) {
  const SumWithError first = TwoSum(a, b);
  const SumWithError second = TwoSum(first.sum, c);
  const SumWithError third = TwoSum(second.sum, d);
  // Exact at each step means the 64-bit sums are these very doubles.
  if (first.error == 0 && second.error == 0 && third.error == 0) {
    return {third.sum * 0.25, 0.0};
  }
  return AverageOfFourSlow(a, b, c, d);
}

// (average + offset) rounded to a 64-bit significand, then to float.
float AddAndNarrowSlow(Extended average, float offset);

inline float AddAndNarrow(Extended average, float offset) {
  if (average.lo == 0) {
    const SumWithError sum = TwoSum(average.hi, offset);
    if (sum.error == 0) return NarrowToFloat(sum.sum);
  }
  return AddAndNarrowSlow(average, offset);
}

}  // namespace fractal::exact
