#include "TerrainGeneration.h"

#include <fractal/Synthesis.h>

namespace fractal::cli {

bool IsAcceptedGridSize(std::int32_t size) {
  return size >= kSmallestGridSize && size <= kLargestGridSize && IsPowerOfTwo(size - 1);
}

std::uint64_t HeightBufferBytes(std::int32_t size) {
  const std::uint64_t side = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  return side * side * sizeof(float);
}

void GenerateTerrain(const TerrainEntries& entries, float* heights, const ParallelRunner& parallel) {
  const std::int32_t count = entries.size * entries.size;
  GenerateHeightFieldParallel(heights, entries.size - 1, entries.seed, AmplitudeForMaxHeight(entries.maxHeight),
                              RoughnessExponent(entries.roughness), parallel);
  if (!entries.raw) RescaleAndFlattenParallel(heights, count, entries.maxHeight, entries.glaciation, parallel);
}

}  // namespace fractal::cli
