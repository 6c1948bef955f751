// Runs whose files are written in bands of rows, the map never whole in
// memory: which requests are, and which can be.
#pragma once

#include <cstdint>
#include <string>

namespace fractal::terrain {

struct TerrainRequest;

// True when the run writes in bands: asked for (--stream), or a map larger
// than the largest one built in memory.
bool IsStreamed(const TerrainRequest& request);

// The most tiles per side the request may have: more when it is written in
// bands of rows, whose files are open one row of tiles at a time.
std::int32_t MostTilesPerSide(const TerrainRequest& request);

// Why the request's files cannot be written in bands, for a message after
// "--size: '...' is not accepted for " or "--stream: not available for ":
// erosion, which needs the whole map, or a normal map whose rows run the
// other way from a compressed heightmap's; "" when they can.
std::string StreamingProblem(const TerrainRequest& request);

}  // namespace fractal::terrain
