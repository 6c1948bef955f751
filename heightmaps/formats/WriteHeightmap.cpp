// The dispatch to every format's writer, apart from the formats' names so
// that those build where only some of the writers do.
#include <stdexcept>

#include "FormatBandWriters.h"
#include "HeightmapWriters.h"

namespace fractal::heightmaps {

std::unique_ptr<BandWriter> OpenHeightmapBands(HeightmapFormat format, const MapDescription& map,
                                               const std::string& path, const WriterThreads& threads,
                                               const RowProgress& progress) {
  switch (format) {
    case HeightmapFormat::Png16: return OpenPng16Bands(map, path, threads, progress);
    case HeightmapFormat::Raw16:
    case HeightmapFormat::Raw32: return OpenRawBands(format, map, path, progress);
    case HeightmapFormat::Exr: return OpenExrBands(map, path, threads, progress);
    case HeightmapFormat::GeoTiff: return OpenGeoTiffBands(map, path, threads, progress);
  }
  throw std::invalid_argument("no such heightmap format");
}

void WriteHeightmap(HeightmapFormat format, const MapDescription& map, const std::string& path,
                    const RowProgress& progress, const WriterThreads& threads) {
  // A GeoTIFF is north-up: a flipped grid goes to it from its last row.
  const bool lastRowFirst = format == HeightmapFormat::GeoTiff && map.rowOrder == RowOrder::SouthUp;
  WriteGridBands(*OpenHeightmapBands(format, map, path, threads, progress), map.grid, lastRowFirst);
}

}  // namespace fractal::heightmaps
