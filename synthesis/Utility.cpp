// The valley-flattening curve and the rescaling pass beside it.
//
// The rescaling computes in IEEE double, each operation rounded to double,
// and narrows to float only at t and at each stored height.

#include <cstdint>
#include <limits>

#include "ExactArithmetic.h"
#include "ExactExp.h"
#include "fractal/Synthesis.h"

namespace fractal {
namespace {

// 1/e held as the double nearest to it. exp(1) * this rounds to exactly 1.0.
constexpr double kInverseE = 0.36787944117144233;

// h truncated toward zero, saturating at the 32-bit limits instead of the
// undefined conversion of an out-of-range float.
std::int32_t TruncateToInt32(float h) {
  if (h >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (h <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(h);
}

// k clamped to (0, 10]: zero, negative or NaN act as 0.1.
double ClampedFlattening(double k) {
  if (!(k > 0)) k = 0.1;
  if (k > 10) k = 10;
  return k;
}

// The curve's exponent ((x - 1) * k) + 1 for x clamped to [0, 1], each step
// rounded to double. It lies in [-9, 1], where exp can neither overflow nor
// underflow: nothing can raise.
double CurveExponent(double x, double clampedK) {
  if (!(x >= 0)) x = 0;
  if (x > 1) x = 1;
  double a = x - 1;
  a = a * clampedK;
  return a + 1;
}

}  // namespace

double FlatteningCurve(double x, double k) {
  return ExpCorrectlyRounded(CurveExponent(x, ClampedFlattening(k))) * kInverseE;
}

void RescaleAndFlatten(float* heights, std::int32_t count, std::int32_t maxHeight,
                       std::int32_t flattening) {
  if (count <= 0) return;
  const std::size_t size = static_cast<std::size_t>(count);

  // Extremes, truncated toward zero; NaNs fail both comparisons and are skipped.
  std::int32_t min = 65536;
  std::int32_t max = -65536;
  for (std::size_t i = 0; i < size; ++i) {
    const float h = heights[i];
    if (static_cast<double>(min) > h) min = TruncateToInt32(h);
    if (static_cast<double>(max) < h) max = TruncateToInt32(h);
  }
  // In 64 bits: saturated extremes may lie up to 2^32 apart.
  const std::int64_t range = static_cast<std::int64_t>(max) - min;
  const double k = static_cast<double>(flattening) / 10.0;
  const double top = static_cast<double>(maxHeight);

  if (range == 0) {
    // A flat field has no spread to divide by. Points below min take the top
    // height and all others the bottom one, as an infinite t would give them.
    const float highest = exact::NarrowToFloat(top * FlatteningCurve(1.0, k));
    const float lowest = exact::NarrowToFloat(top * FlatteningCurve(0.0, k));
    for (std::size_t i = 0; i < size; ++i) {
      heights[i] = static_cast<double>(heights[i]) < min ? highest : lowest;
    }
    return;
  }

  // The exponentials go in batches, which lets them run several at a time.
  const double span = static_cast<double>(range);
  const double clampedK = ClampedFlattening(k);
  constexpr std::size_t kBatch = 256;
  double exponents[kBatch];
  for (std::size_t start = 0; start < size; start += kBatch) {
    const std::size_t length = size - start < kBatch ? size - start : kBatch;
    float* batch = heights + start;
    for (std::size_t i = 0; i < length; ++i) {
      const float t = exact::NarrowToFloat((static_cast<double>(batch[i]) - min) / span);
      exponents[i] = CurveExponent(1.0 - static_cast<double>(t), clampedK);
    }
    ExpCorrectlyRoundedBatch(exponents, exponents, length);
    for (std::size_t i = 0; i < length; ++i) {
      batch[i] = exact::NarrowToFloat(top * (exponents[i] * kInverseE));
    }
  }
}

}  // namespace fractal
