// The map made whole in memory, as its files hold it: the kept corner of
// the synthesised map, rows in the files' order, and, when asked, the
// erosion's masks laid out the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>

#include <fractal/Erosion.h>
#include <fractal/Synthesis.h>

#include "ErosionMaskFiles.h"
#include "HeightMap.h"
#include "Tiles.h"

namespace fractal::terrain {

struct TerrainRequest;

// The erosion's masks of a map, each laid out as the heights, and what
// their pictures record.
struct MaskMaps {
  std::unique_ptr<float[]> values[std::size(heightmaps::kErosionMasks)];
  heightmaps::HeightRange ranges[std::size(heightmaps::kErosionMasks)] = {};
  float flowMax = 1.0f;

  // Room for masks of size^2 points; false when the memory cannot be had.
  bool Allocate(std::int32_t size);

  float* Values(heightmaps::ErosionMask mask) const { return values[static_cast<int>(mask)].get(); }
  heightmaps::HeightRange Range(heightmaps::ErosionMask mask) const { return ranges[static_cast<int>(mask)]; }

  ErosionMasks Pointers() const;

  // Cut and flipped as the heights are, then scaled for their pictures:
  // flow to its logarithm, each over its range from 0.
  void Finish(const heightmaps::TerrainEntries& entries, heightmaps::RowOrder rowOrder,
              const ParallelRunner& parallel);
};

class WholeMap {
 public:
  // Bytes that Allocate takes for the request: the size^2 heights, the
  // masks when asked, and one tile's copy when there are several tiles.
  static std::uint64_t AllocatedBytes(const TerrainRequest& request, const heightmaps::TileLayout& layout);

  // Bytes that the run needs at its peak: AllocatedBytes, and the
  // erosion's working arrays while it erodes.
  static std::uint64_t PeakBytes(const TerrainRequest& request, const heightmaps::TileLayout& layout);

  // Takes the memory of AllocatedBytes; false when it cannot be had.
  bool Allocate(const TerrainRequest& request, const heightmaps::TileLayout& layout);

  // Makes the request's terrain in what Allocate took (see GenerateTerrain,
  // whose progress is given), keeps its corner, puts its rows in the files'
  // order and finishes the masks. Throws std::bad_alloc when the erosion's
  // arrays cannot be had.
  void Make(const TerrainRequest& request, const ParallelRunner& parallel, const ErosionProgress& progress);

  // The map's heights, columns x rows, laid out as the files hold them.
  const float* Heights() const { return heights_.get(); }
  // Room for one tile's heights; null where the one tile is the map.
  float* TileBuffer() const { return tile_.get(); }
  // The masks, when the request asks for them or its splat map's rules look at them.
  const MaskMaps* Masks() const { return masks_ ? &maskMaps_ : nullptr; }

 private:
  std::unique_ptr<float[]> heights_;
  std::unique_ptr<float[]> tile_;
  MaskMaps maskMaps_;
  bool masks_ = false;
};

}  // namespace fractal::terrain
