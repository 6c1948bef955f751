// The dispatch to every format's writer, apart from the formats' names so
// that those build where only some of the writers do.
#include "HeightmapWriters.h"

namespace fractal::heightmaps {

void WriteHeightmap(HeightmapFormat format, const MapDescription& map, const std::string& path,
                    const RowProgress& progress, const WriterThreads& threads) {
  switch (format) {
    case HeightmapFormat::Png16: return WritePng16(map, path, progress, threads);
    case HeightmapFormat::Raw16: return WriteRaw16(map, path, progress);
    case HeightmapFormat::Raw32: return WriteRaw32(map, path, progress);
    case HeightmapFormat::Exr: return WriteExr(map, path, progress, threads);
    case HeightmapFormat::GeoTiff: return WriteGeoTiff(map, path, progress);
  }
}

}  // namespace fractal::heightmaps
