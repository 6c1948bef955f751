#include "HeightmapWriters.h"
#include "RawRowWriter.h"

namespace fractal::heightmaps {
namespace {

void WriteRaw(HeightmapFormat format, const MapDescription& map, const std::string& path,
              const RowProgress& progress) {
  const HeightGrid& grid = map.grid;
  RawRowWriter file(format, map.range, grid.columns, path);
  for (std::int32_t r = 0; r < grid.rows; ++r) {
    file.Write(GridRow(grid, r), 1, static_cast<std::size_t>(grid.columns));
    if (progress) progress(r + 1, grid.rows);
  }
  file.Close();
}

}  // namespace

void WriteRaw16(const MapDescription& map, const std::string& path, const RowProgress& progress) {
  WriteRaw(HeightmapFormat::Raw16, map, path, progress);
}

void WriteRaw32(const MapDescription& map, const std::string& path, const RowProgress& progress) {
  WriteRaw(HeightmapFormat::Raw32, map, path, progress);
}

}  // namespace fractal::heightmaps
