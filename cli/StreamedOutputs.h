// Runs whose heightmap is written in bands of rows, the map never whole in
// memory: which requests can be, and the writing of their heightmap files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HeightMap.h"
#include "HeightmapWriters.h"
#include "TerrainBands.h"
#include "Tiles.h"

namespace fractal::cli {

struct TerrainRequest;

// True when the run writes in bands: asked for (--stream), or a map larger
// than the largest one built in memory.
bool IsStreamed(const TerrainRequest& request);

// The most tiles per side the request may have: more when it is written in
// bands of rows.
std::int32_t MostTilesPerSide(const TerrainRequest& request);

// Why the request's files cannot be written in bands, for a message after
// "--size: '...' is not accepted for " or "--stream: not available for ":
// e.g. "a png heightmap"; "" when they can: an r16 or r32 heightmap or its
// tiles, without preview, normal map or erosion.
std::string StreamingProblem(const TerrainRequest& request);

// Writes the heightmap, or with layout.count > 1 its tiles (tile (x, y) to
// temporaries[x + y * count]), in format (r16 or r32) from every band of
// bands. range is the 16-bit mapping (ignored by r32). Throws WriteError.
void WriteHeightmapBands(terrain::TerrainBands& bands, heightmaps::HeightmapFormat format,
                         heightmaps::HeightRange range,
                         const heightmaps::TileLayout& layout, const std::vector<std::string>& temporaries,
                         const heightmaps::RowProgress& progress);

}  // namespace fractal::cli
