#include "StreamedOutputs.h"

#include <sys/resource.h>

#include "RawRowWriter.h"
#include "RawTileSetWriter.h"
#include "TerrainGeneration.h"
#include "TerrainOptions.h"

namespace fractal::cli {

using namespace fractal::heightmaps;

bool IsStreamed(const TerrainRequest& request) {
  return request.stream || request.entries.size > kLargestGridSize;
}

std::int32_t MostTilesPerSide(const TerrainRequest& request) {
  const bool raw = request.heightmapFormat == HeightmapFormat::Raw16 ||
                   request.heightmapFormat == HeightmapFormat::Raw32;
  return raw && IsStreamed(request) ? kMostStreamedTilesPerSide : kMostTilesPerSide;
}

bool AllowOpenFiles(std::uint64_t count) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= count) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < count) return false;
  limit.rlim_cur = static_cast<rlim_t>(count);
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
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

void WriteHeightmapBands(TerrainBands& bands, HeightmapFormat format, HeightRange range, const TileLayout& layout,
                         const std::vector<std::string>& temporaries, const RowProgress& progress) {
  if (layout.count > 1) {
    RawTileSetWriter tiles(format, range, layout, temporaries);
    bands.ForEachBand([&](const HeightBand& band) { tiles.Write(band.heights, band.firstRow, band.rows); },
                      progress);
    tiles.Finish();
    return;
  }
  RawRowWriter file(format, range, bands.Columns(), temporaries.at(0));
  bands.ForEachBand(
      [&](const HeightBand& band) {
        file.Write(band.heights, band.rows, static_cast<std::size_t>(band.columns));
      },
      progress);
  file.Close();
}

}  // namespace fractal::cli
