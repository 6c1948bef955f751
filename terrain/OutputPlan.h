// Every file one run writes, in the order it writes them: the heightmap or
// its tiles with their sidecars, normal maps and erosion masks, the tile
// manifest, the mosaic of a GeoTIFF tile set, the preview. The command line
// checks the names against one another; the tool claims and writes them,
// and commits them together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ErosionMaskFiles.h"
#include "Tiles.h"

namespace fractal::terrain {

struct TerrainRequest;

struct PlannedOutput {
  enum class Kind { Heightmap, Sidecar, NormalMap, Manifest, Preview, ErosionMask, Mosaic } kind;
  std::string path;
  // The tile the file belongs to; -1 for the whole map.
  std::int32_t tileX = -1;
  std::int32_t tileY = -1;
  heightmaps::ErosionMask mask = heightmaps::ErosionMask::Flow;  // meaningful for ErosionMask
};

// The files of request, tile by tile (row of tiles by row, then column).
// Needs a request as ParseCommandLine makes it (tiles that fit the map).
std::vector<PlannedOutput> PlanOutputs(const TerrainRequest& request);

// The tiles the request's map is cut into; without tiles, the whole map is
// the one tile. Needs a request as ParseCommandLine makes it.
heightmaps::TileLayout TileLayoutOf(const TerrainRequest& request);

}  // namespace fractal::terrain
