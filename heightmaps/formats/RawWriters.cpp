#include <cstring>
#include <vector>

#include "FileSink.h"
#include "HeightmapWriters.h"

namespace fractal::heightmaps {
namespace {

// Writes every row as encodeRow(heights, bytes) lays it out, bytesPerPoint
// bytes a point, then closes the file and reports any error on the way.
template <typename EncodeRow>
void WriteRows(const MapDescription& map, const std::string& path, const RowProgress& progress,
               std::size_t bytesPerPoint, EncodeRow encodeRow) {
  const HeightGrid& grid = map.grid;
  FileSink file(path);
  std::vector<unsigned char> row(static_cast<std::size_t>(grid.columns) * bytesPerPoint);
  for (std::int32_t r = 0; r < grid.rows; ++r) {
    encodeRow(GridRow(grid, r), row.data());
    file.Write(row.data(), row.size());
    if (progress) progress(r + 1, grid.rows);
  }
  file.Close();
}

}  // namespace

void WriteRaw16(const MapDescription& map, const std::string& path, const RowProgress& progress) {
  const std::size_t columns = static_cast<std::size_t>(map.grid.columns);
  std::vector<std::uint16_t> samples(columns);
  WriteRows(map, path, progress, 2, [&](const float* heights, unsigned char* bytes) {
    ToSamples16(heights, columns, map.range, samples.data());
    for (std::size_t c = 0; c < columns; ++c) {
      bytes[2 * c] = static_cast<unsigned char>(samples[c] & 0xFF);
      bytes[2 * c + 1] = static_cast<unsigned char>(samples[c] >> 8);
    }
  });
}

void WriteRaw32(const MapDescription& map, const std::string& path, const RowProgress& progress) {
  const std::int32_t columns = map.grid.columns;
  WriteRows(map, path, progress, 4, [&](const float* heights, unsigned char* bytes) {
    for (std::int32_t c = 0; c < columns; ++c) {
      std::uint32_t bits;
      std::memcpy(&bits, &heights[c], sizeof bits);
      for (int i = 0; i < 4; ++i) bytes[4 * c + i] = static_cast<unsigned char>(bits >> (8 * i));
    }
  });
}

}  // namespace fractal::heightmaps
