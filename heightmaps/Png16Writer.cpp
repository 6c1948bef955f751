/*
 * Writes a grid as a 16-bit grey PNG through PngStream. Heights are mapped by ToSample16 onto the
 * description's range, one row at a time, with progress after each row. Text chunks say how to
 * turn a sample back into a height.
 */
#include <vector>

#include "HeightmapWriters.h"
#include "PngStream.h"

namespace fractal::heightmaps {

void WritePng16(const MapDescription& map, const std::string& path, const RowProgress& progress) {
  const HeightGrid& grid = map.grid;
  // Text chunks carry what a 16-bit picture cannot: which heights its samples stand for.
  PngTexts texts = {
      {"Software", map.software},
      {"HeightMin", FloatText(map.range.min)},
      {"HeightMax", FloatText(map.range.max)},
      {"HeightMapping", "height = HeightMin + value * (HeightMax - HeightMin) / 65535"},
      {"Spacing", FloatText(grid.spacing)},
      {"RowOrder", map.rowOrder == RowOrder::SouthUp ? "the map's last row is the top row (rows flipped)"
                                                     : "row 0 of the grid is the top row"},
  };
  if (map.entries) texts.push_back({"Entries", EntriesAsOptions(*map.entries)});

  PngStream png(path, grid.columns, grid.rows, 16, PNG_COLOR_TYPE_GRAY, texts);
  std::vector<unsigned char> row(static_cast<std::size_t>(grid.columns) * 2);
  for (std::int32_t r = 0; r < grid.rows; ++r) {
    const float* heights = GridRow(grid, r);
    for (std::int32_t c = 0; c < grid.columns; ++c) {
      const std::uint16_t sample = ToSample16(heights[c], map.range);
      // For a sample of 0x1234 the row gets 0x12 and then 0x34.
      row[2 * c] = static_cast<unsigned char>(sample >> 8);  // PNG stores 16-bit samples big-endian
      row[2 * c + 1] = static_cast<unsigned char>(sample & 0xFF);
    }
    png.WriteRow(row.data());
    if (progress) progress(r + 1, grid.rows);
  }
  // Writes the end of the file and reports a failed flush or close, which the destructor alone
  // would not report.
  png.Finish();
}

}  // namespace fractal::heightmaps
