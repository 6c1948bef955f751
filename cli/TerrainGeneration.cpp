/*
 * Rules for grid sizes and the height-buffer steps around the synthesis. SynthesisSizeFor finds
 * the 2^k + 1 grid to synthesise for a map. GenerateTerrain fills that grid in place, and
 * KeepCorner and FlipRows rearrange the same buffer without a copy.
 */
#include "TerrainGeneration.h"

#include <fractal/Synthesis.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace fractal::cli {

bool IsAcceptedGridSize(std::int32_t size) {
  // 1025 is accepted because 1024 is a power of two; 1000 is not, because 999 is not.
  return size >= kSmallestGridSize && size <= kLargestGridSize && IsPowerOfTwo(size - 1);
}

std::int32_t SynthesisSizeFor(std::int32_t columns, std::int32_t rows) {
  const std::int32_t side = std::max(columns, rows);
  std::int32_t size = kSmallestGridSize;
  while (size < side && size < kLargestGridSize) size = (size - 1) * 2 + 1;
  return size;
}

void KeepCorner(float* heights, std::int32_t size, std::int32_t columns, std::int32_t rows) {
  // Each row moves to an earlier place (or stays), so going forward never
  // overwrites a row still to be moved.
  for (std::int32_t r = 0; r < rows; ++r) {
    // Row 0 stays where it is. Later rows may overlap their own old place, hence memmove.
    std::memmove(heights + static_cast<std::size_t>(r) * static_cast<std::size_t>(columns),
                 heights + static_cast<std::size_t>(r) * static_cast<std::size_t>(size),
                 static_cast<std::size_t>(columns) * sizeof(float));
  }
}

void FlipRows(float* heights, std::int32_t columns, std::int32_t rows) {
  const std::size_t width = static_cast<std::size_t>(columns);
  for (std::int32_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    // Rows are swapped in pairs from the outside in; the middle row of an odd count stays.
    std::swap_ranges(heights + top * width, heights + (top + 1) * width, heights + bottom * width);
  }
}

std::uint64_t HeightBufferBytes(std::int32_t size) {
  // Zero or negative sizes give 0. The 64-bit product holds 32769^2 * 4 = 4,295,229,444.
  const std::uint64_t side = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  return side * side * sizeof(float);
}

void GenerateTerrain(const TerrainEntries& entries, float* heights, const ParallelRunner& parallel) {
  const std::int32_t count = entries.size * entries.size;
  GenerateHeightFieldParallel(heights, entries.size - 1, entries.seed, AmplitudeForMaxHeight(entries.maxHeight),
                              RoughnessExponent(entries.roughness), parallel);
  // With entries.raw the field is kept as synthesised, with no rescaling or valley flattening.
  if (!entries.raw) RescaleAndFlattenParallel(heights, count, entries.maxHeight, entries.glaciation, parallel);
}

}  // namespace fractal::cli
