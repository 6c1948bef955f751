#include "StreamingPolicy.h"

#include "HeightmapWriters.h"
#include "TerrainGeneration.h"
#include "TerrainRequest.h"
#include "Tiles.h"

namespace fractal::terrain {

using namespace fractal::heightmaps;

bool IsStreamed(const TerrainRequest& request) {
  return request.stream || request.entries.size > kLargestGridSize;
}

std::int32_t MostTilesPerSide(const TerrainRequest& request) {
  const bool raw = request.heightmapFormat == HeightmapFormat::Raw16 ||
                   request.heightmapFormat == HeightmapFormat::Raw32;
  return raw && IsStreamed(request) ? kMostStreamedTilesPerSide : kMostTilesPerSide;
}

std::string StreamingProblem(const TerrainRequest& request) {
  if (request.entries.erosion.strength > 0) return "erosion, which needs the whole map in memory";
  if (request.normalMapPath) return "a normal map, which is not written in bands yet";
  if (request.previewPath) return "a preview, which is not written in bands yet";
  if (request.heightmapPath && request.heightmapFormat != HeightmapFormat::Raw16 &&
      request.heightmapFormat != HeightmapFormat::Raw32) {
    return std::string("a ") + FormatName(request.heightmapFormat) +
           " heightmap, which is not written in bands yet; give -o FILE.r16 or FILE.r32";
  }
  return "";
}

}  // namespace fractal::terrain
