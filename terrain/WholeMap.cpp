/*
 * Sizes and takes the memory for a map made whole, then builds the terrain in it. Allocate must
 * come before Make, which fills the heights and, when masks are kept, the erosion's masks. Make
 * then cuts both to the kept corner and puts their rows in the files' order. The masks go through
 * the same KeepCorner and FlipRows steps as the heights, so each mask point lines up with its
 * height.
 */
#include "WholeMap.h"

#include <new>

#include "TerrainGeneration.h"
#include "TerrainRequest.h"

namespace fractal::terrain {

using namespace fractal::heightmaps;
namespace {

std::uint64_t TileBytes(const TileLayout& layout) {
  // One tile at a time is copied out of the map; a single tile is the map.
  return layout.count > 1
             ? static_cast<std::uint64_t>(layout.tileColumns) * static_cast<std::uint64_t>(layout.tileRows) *
                   sizeof(float)
             : 0;
}

// The masks are kept for their files, and for a splat map's rules that look at them.
bool KeepsMasks(const TerrainRequest& request) {
  // Without erosion there are no masks, so a splat map alone keeps them only when the run erodes.
  return request.erosionMasksStem ||
         (request.splatPath && request.entries.erosion.strength > 0 && request.splatRules.UsesMasks());
}

std::uint64_t MaskBytes(const TerrainRequest& request) {
  return KeepsMasks(request) ? ErosionMaskBytes(request.entries.size) : 0;
}

}  // namespace

bool MaskMaps::Allocate(std::int32_t size) {
  for (std::unique_ptr<float[]>& mask : values) {
    // HeightBufferBytes / sizeof(float) is size^2 floats. Allocation stops at the first failure,
    // and masks already taken stay held.
    mask.reset(new (std::nothrow) float[HeightBufferBytes(size) / sizeof(float)]);
    if (!mask) return false;
  }
  return true;
}

ErosionMasks MaskMaps::Pointers() const {
  return {Values(ErosionMask::Flow), Values(ErosionMask::Deposition), Values(ErosionMask::Wear)};
}

void MaskMaps::Finish(const TerrainEntries& entries, RowOrder rowOrder, const ParallelRunner& parallel) {
  const std::int32_t columns = KeptColumns(entries);
  const std::int32_t rows = KeptRows(entries);
  for (const ErosionMask mask : kErosionMasks) {
    float* map = Values(mask);
    // Cut before flipping: FlipRows works on the compact columns x rows grid that KeepCorner
    // leaves.
    if (!IsWholeSynthesis(entries)) KeepCorner(map, entries.size, columns, rows);
    if (rowOrder == RowOrder::SouthUp) FlipRows(map, columns, rows);
    const HeightGrid grid{map, columns, rows, entries.spacing};
    if (mask == ErosionMask::Flow) {
      // flowMax is the raw flow's maximum, read before LogScaleFlow replaces the values.
      flowMax = FindHeightRange(grid, parallel).max;
      LogScaleFlow(map, static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), parallel);
    }
    // The range is taken after scaling, so flow's is the range of its logarithm.
    ranges[static_cast<int>(mask)] = ErosionMaskRange(grid, parallel);
  }
}

std::uint64_t WholeMap::AllocatedBytes(const TerrainRequest& request, const TileLayout& layout) {
  return HeightBufferBytes(request.entries.size) + MaskBytes(request) + TileBytes(layout);
}

std::uint64_t WholeMap::PeakBytes(const TerrainRequest& request, const TileLayout& layout) {
  // Unlike AllocatedBytes, this adds the erosion's scratch arrays through TerrainMemoryBytes.
  return TerrainMemoryBytes(request.entries) + MaskBytes(request) + TileBytes(layout);
}

bool WholeMap::Allocate(const TerrainRequest& request, const TileLayout& layout) {
  heights_.reset(new (std::nothrow) float[HeightBufferBytes(request.entries.size) / sizeof(float)]);
  const std::uint64_t tileBytes = TileBytes(layout);
  tile_.reset(tileBytes > 0 ? new (std::nothrow) float[tileBytes / sizeof(float)] : nullptr);
  masks_ = KeepsMasks(request);
  // Masks are allocated only after the heights and the tile buffer have both been had.
  return heights_ && (tileBytes == 0 || tile_) && (!masks_ || maskMaps_.Allocate(request.entries.size));
}

void WholeMap::Make(const TerrainRequest& request, const ParallelRunner& parallel, const ErosionProgress& progress) {
  const TerrainEntries& entries = request.entries;
  const std::int32_t columns = KeptColumns(entries);
  const std::int32_t rows = KeptRows(entries);
  // When masks are not kept, their pointers are null, so the erosion writes no masks.
  GenerateTerrain(entries, heights_.get(), parallel, progress, maskMaps_.Pointers());
  // Other sizes are the corner of the whole map, every kept height the same bits.
  if (!IsWholeSynthesis(entries)) KeepCorner(heights_.get(), entries.size, columns, rows);
  if (request.rowOrder == RowOrder::SouthUp) FlipRows(heights_.get(), columns, rows);
  // masks_ is set by Allocate, so the masks are finished only when they were asked for.
  if (masks_) maskMaps_.Finish(entries, request.rowOrder, parallel);
}

}  // namespace fractal::terrain
