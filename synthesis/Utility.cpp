// The valley-flattening curve and the rescaling pass beside it.
//
// The rescaling computes in IEEE double, each operation rounded to double,
// and narrows to float only at t and at each stored height. The per-point
// loops run in RescaleKernels.cpp, vectorised where the processor allows.

#include <cstdint>
#include <limits>

#include "ExactArithmetic.h"
#include "ExactExp.h"
#include "RescaleKernels.h"
#include "fractal/Synthesis.h"

namespace fractal {
namespace {

using detail::CurveExponent;
using detail::kInverseE;
using detail::RescaleKernels;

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

}  // namespace

double FlatteningCurve(double x, double k) {
  return ExpCorrectlyRounded(CurveExponent(x, ClampedFlattening(k))) * kInverseE;
}

namespace {

struct Extremes {
  std::int32_t min;
  std::int32_t max;
};

// Lowest and highest heights truncated toward zero, from 65536 and -65536.
// NaNs are skipped. Truncation never reverses an order, so the truncated
// extremes are the extremes truncated: the scan keeps plain float minima and
// maxima, which vectorises, and its result does not depend on the order of
// the points, which lets blocks be scanned separately.
// The kernels may keep either of +0 and -0, which truncate alike.
Extremes ScanExtremes(const RescaleKernels& kernels, const float* heights, std::size_t size) {
  float lowest = 65536.0f;
  float highest = -65536.0f;
  kernels.scan(heights, size, &lowest, &highest);
  return {TruncateToInt32(lowest), TruncateToInt32(highest)};
}

// Rewrites heights[0 .. size) from the extremes of the whole field.
void MapHeights(const RescaleKernels& kernels, float* heights, std::size_t size,
                Extremes extremes, std::int32_t maxHeight, std::int32_t flattening) {
  // In 64 bits: saturated extremes may lie up to 2^32 apart.
  const std::int64_t range = static_cast<std::int64_t>(extremes.max) - extremes.min;
  const double k = static_cast<double>(flattening) / 10.0;
  const double top = static_cast<double>(maxHeight);
  const std::int32_t min = extremes.min;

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

  kernels.map(heights, size,
              {static_cast<double>(min), static_cast<double>(range), ClampedFlattening(k), top});
}

}  // namespace

void detail::RescaleAndFlattenWith(const RescaleKernels& kernels, float* heights,
                                   std::int32_t count, std::int32_t maxHeight,
                                   std::int32_t flattening) {
  if (count <= 0) return;
  const std::size_t size = static_cast<std::size_t>(count);
  MapHeights(kernels, heights, size, ScanExtremes(kernels, heights, size), maxHeight,
             flattening);
}

void RescaleAndFlatten(float* heights, std::int32_t count, std::int32_t maxHeight,
                       std::int32_t flattening) {
  detail::RescaleAndFlattenWith(detail::SelectRescaleKernels(), heights, count, maxHeight,
                                flattening);
}

HeightExtremes FoldHeightExtremes(const float* heights, std::size_t count, HeightExtremes found) {
  if (count == 0) return found;
  // Truncation keeps order, so the least truncation is the truncated least.
  const Extremes these = ScanExtremes(detail::SelectRescaleKernels(), heights, count);
  if (these.min < found.min) found.min = these.min;
  if (these.max > found.max) found.max = these.max;
  return found;
}

void RescaleWithExtremes(float* heights, std::size_t count, HeightExtremes extremes,
                         std::int32_t maxHeight, std::int32_t flattening) {
  if (count == 0) return;
  MapHeights(detail::SelectRescaleKernels(), heights, count, {extremes.min, extremes.max},
             maxHeight, flattening);
}

void RescaleAndFlattenParallel(float* heights, std::int32_t count, std::int32_t maxHeight,
                               std::int32_t flattening, const ParallelRunner& parallel) {
  if (count <= 0) return;
  constexpr int kMaxBlocks = 64;
  struct Blocks {
    float* heights;
    std::size_t size;
    std::size_t blockSize;
    Extremes found[kMaxBlocks];
    Extremes whole;
    std::int32_t maxHeight;
    std::int32_t flattening;
    std::size_t Start(int index) const { return static_cast<std::size_t>(index) * blockSize; }
    std::size_t Length(int index) const {
      const std::size_t start = Start(index);
      return start >= size ? 0 : (size - start < blockSize ? size - start : blockSize);
    }
  };
  Blocks blocks{};
  blocks.heights = heights;
  blocks.size = static_cast<std::size_t>(count);
  blocks.blockSize = (blocks.size + kMaxBlocks - 1) / kMaxBlocks;
  blocks.maxHeight = maxHeight;
  blocks.flattening = flattening;

  parallel.run(parallel.runner, kMaxBlocks, [](void* context, int index) {
    Blocks& b = *static_cast<Blocks*>(context);
    b.found[index] =
        ScanExtremes(detail::SelectRescaleKernels(), b.heights + b.Start(index), b.Length(index));
  }, &blocks);
  blocks.whole = {65536, -65536};
  for (const Extremes& found : blocks.found) {
    if (found.min < blocks.whole.min) blocks.whole.min = found.min;
    if (found.max > blocks.whole.max) blocks.whole.max = found.max;
  }
  parallel.run(parallel.runner, kMaxBlocks, [](void* context, int index) {
    Blocks& b = *static_cast<Blocks*>(context);
    MapHeights(detail::SelectRescaleKernels(), b.heights + b.Start(index), b.Length(index),
               b.whole, b.maxHeight, b.flattening);
  }, &blocks);
}

}  // namespace fractal
