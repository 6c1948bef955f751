#include "TerrainGeneration.h"

#include <memory>
#include <new>

#include <fractal/Erosion.h>
#include <fractal/Synthesis.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace fractal::terrain {

namespace {

// The talus angle that the default talus slope stands for.
constexpr float kDefaultTalusAngle = 35.0f;

}  // namespace

bool IsAcceptedGridSize(std::int32_t size) {
  return size >= kSmallestGridSize && size <= kLargestGridSize && IsPowerOfTwo(size - 1);
}

std::int32_t SynthesisSizeFor(std::int32_t columns, std::int32_t rows) {
  const std::int32_t side = std::max(columns, rows);
  std::int32_t size = kSmallestGridSize;
  while (size < side && size < kLargestStreamedGridSize) size = (size - 1) * 2 + 1;
  return size;
}

void KeepCorner(float* heights, std::int32_t size, std::int32_t columns, std::int32_t rows) {
  // Each row moves to an earlier place (or stays), so going forward never
  // overwrites a row still to be moved.
  for (std::int32_t r = 0; r < rows; ++r) {
    std::memmove(heights + static_cast<std::size_t>(r) * static_cast<std::size_t>(columns),
                 heights + static_cast<std::size_t>(r) * static_cast<std::size_t>(size),
                 static_cast<std::size_t>(columns) * sizeof(float));
  }
}

void FlipRows(float* heights, std::int32_t columns, std::int32_t rows) {
  const std::size_t width = static_cast<std::size_t>(columns);
  for (std::int32_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(heights + top * width, heights + (top + 1) * width, heights + bottom * width);
  }
}

std::uint64_t HeightBufferBytes(std::int32_t size) {
  const std::uint64_t side = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  return side * side * sizeof(float);
}

std::uint64_t ErosionMaskBytes(std::int32_t size) { return 3 * HeightBufferBytes(size); }

std::uint64_t TerrainMemoryBytes(const TerrainEntries& entries) {
  std::uint64_t bytes = HeightBufferBytes(entries.size);
  // In 64 bits: on a 32-bit build the product of a large map's floats and
  // their size would wrap around to a small number.
  if (entries.erosion.strength > 0) {
    bytes += static_cast<std::uint64_t>(ErosionScratchFloats(entries.size - 1)) * sizeof(float);
  }
  return bytes;
}

ErosionEntries DefaultErosionEntries(std::int32_t strength) {
  const ErosionParameters defaults = ErosionForStrength(strength, 1.0f);
  ErosionEntries erosion;
  erosion.strength = strength;
  erosion.iterations = defaults.iterations;
  erosion.rain = defaults.rain;
  erosion.capacity = defaults.capacity;
  erosion.talusAngle = kDefaultTalusAngle;
  return erosion;
}

ErosionParameters ErosionParametersFor(const TerrainEntries& entries) {
  ErosionParameters parameters = ErosionForStrength(entries.erosion.strength, entries.spacing);
  parameters.iterations = entries.erosion.iterations;
  parameters.rain = entries.erosion.rain;
  parameters.capacity = entries.erosion.capacity;
  parameters.talusSlope = TalusSlopeForAngle(entries.erosion.talusAngle);
  return parameters;
}

bool GenerateTerrain(const TerrainEntries& entries, float* heights, const ParallelRunner& parallel,
                     const ErosionProgress& progress, const ErosionMasks& masks) {
  const std::int32_t count = entries.size * entries.size;
  GenerateHeightFieldParallel(heights, entries.size - 1, entries.seed, AmplitudeForMaxHeight(entries.maxHeight),
                              RoughnessExponent(entries.roughness), parallel);
  if (!entries.raw) RescaleAndFlattenParallel(heights, count, entries.maxHeight, entries.glaciation, parallel);
  if (entries.erosion.strength > 0) {
    const int n = entries.size - 1;
    const ErosionParameters parameters = ErosionParametersFor(entries);
    // A stop asked for during the synthesis need not wait for the erosion's
    // set-up and first round (seconds on the biggest maps).
    if (progress && !progress(0, parameters.iterations)) return false;
    std::unique_ptr<float[]> scratch(new float[ErosionScratchFloats(n)]);
    return ErodeHeightFieldWithMasks(heights, n, parameters, scratch.get(), parallel, masks, progress) == n;
  }
  return true;
}

}  // namespace fractal::terrain
