// Every file one run writes, in the order it writes them: the heightmap or
// its tiles with their sidecars, normal maps, erosion masks, meshes and
// splat maps, the tile
// manifest, the mosaic of a GeoTIFF tile set, the preview. The command line
// checks the names against one another; the tool claims and writes them,
// and commits them together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ErosionMaskFiles.h"
#include "Tiles.h"

namespace fractal::terrain {

struct TerrainRequest;

struct PlannedOutput {
  enum class Kind { Heightmap, Sidecar, NormalMap, Manifest, Preview, ErosionMask, Mosaic, Mesh, Splat, SplatLayer } kind;
  std::string path;
  // The tile the file belongs to; -1 for the whole map.
  std::int32_t tileX = -1;
  std::int32_t tileY = -1;
  heightmaps::ErosionMask mask = heightmaps::ErosionMask::Flow;  // meaningful for ErosionMask
  // For a Mesh: the first of its levels of detail, and how many (an OBJ
  // file holds one level, a glTF file all of them).
  std::size_t meshLevel = 0;
  std::size_t meshLevels = 1;
  // For a SplatLayer: the splat map's channel it holds (0 to 3).
  std::size_t splatChannel = 0;
};

// The name of an OBJ file of level (from 0) of a mesh named path: path
// itself for level 0, STEM_lod1.EXT for level 1 and so on.
std::string MeshLevelPath(const std::string& path, std::size_t level);

// The files of request, tile by tile (row of tiles by row, then column).
// Needs a request as ParseCommandLine makes it (tiles that fit the map).
std::vector<PlannedOutput> PlanOutputs(const TerrainRequest& request);

// The tiles the request's map is cut into; without tiles, the whole map is
// the one tile. Needs a request as ParseCommandLine makes it.
heightmaps::TileLayout TileLayoutOf(const TerrainRequest& request);

}  // namespace fractal::terrain
