/*
 * Decides whether a request's run is written in bands, the tile limit that follows, and what, if
 * anything, rules out writing its files in bands.
 */
#include "StreamingPolicy.h"

#include "StreamedOutputs.h"
#include "TerrainGeneration.h"
#include "TerrainRequest.h"
#include "Tiles.h"

namespace fractal::terrain {

using namespace fractal::heightmaps;

bool IsStreamed(const TerrainRequest& request) {
  return request.stream || request.entries.size > kLargestGridSize;
}

std::int32_t MostTilesPerSide(const TerrainRequest& request) {
  return IsStreamed(request) ? kMostStreamedTilesPerSide : kMostTilesPerSide;
}

std::string StreamingProblem(const TerrainRequest& request) {
  if (request.entries.erosion.strength > 0) return "erosion, which needs the whole map in memory";
  if (request.meshPath) return "a mesh, which needs the whole map in memory";
  // BandRowOrder gives nullopt when the files written in bands want the rows in different orders,
  // which one pass cannot feed.
  if (!BandRowOrder(request)) {
    return "a normal map whose rows run the other way from the heightmap's, which would take a second pass "
           "over the map; leave out --normal-map";
  }
  return "";
}

}  // namespace fractal::terrain
