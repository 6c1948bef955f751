/*
 * Decides whether a run writes in bands of rows and writes its raw heightmap that way.
 * MostTilesPerSide raises the tile limit only for a streamed r16 or r32 heightmap.
 * WriteHeightmapBands pulls every band from TerrainBands into either one raw file writer or a
 * tile-set writer.
 */
#include "StreamedOutputs.h"

#include "RawRowWriter.h"
#include "RawTileSetWriter.h"
#include "TerrainGeneration.h"
#include "TerrainOptions.h"

namespace fractal::cli {

using namespace fractal::heightmaps;
using terrain::HeightBand;
using terrain::TerrainBands;

bool IsStreamed(const TerrainRequest& request) {
  // A size above kLargestGridSize forces bands even without --stream.
  return request.stream || request.entries.size > kLargestGridSize;
}

std::int32_t MostTilesPerSide(const TerrainRequest& request) {
  const bool raw = request.heightmapFormat == HeightmapFormat::Raw16 ||
                   request.heightmapFormat == HeightmapFormat::Raw32;
  return raw && IsStreamed(request) ? kMostStreamedTilesPerSide : kMostTilesPerSide;
}

std::string StreamingProblem(const TerrainRequest& request) {
  // The checks run in a fixed order, so only the first problem is named. The format check is
  // skipped when no heightmap path is given.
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
    // The tile-set writer gets each band with its first row so it can place the band across the
    // tiles. Finish runs only after the last band.
    RawTileSetWriter tiles(format, range, layout, temporaries);
    bands.ForEachBand([&](const HeightBand& band) { tiles.Write(band.heights, band.firstRow, band.rows); },
                      progress);
    tiles.Finish();
    return;
  }
  // A single file takes temporaries[0]; at() throws when the list is empty.
  RawRowWriter file(format, range, bands.Columns(), temporaries.at(0));
  bands.ForEachBand(
      [&](const HeightBand& band) {
        file.Write(band.heights, band.rows, static_cast<std::size_t>(band.columns));
      },
      progress);
  file.Close();
}

}  // namespace fractal::cli
