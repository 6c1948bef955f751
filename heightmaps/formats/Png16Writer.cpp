#include <vector>

#include "HeightmapWriters.h"
#include "PngWriter.h"

namespace fractal::heightmaps {

// Deflate without string matching: the filtered rows of a height field are
// small, noisy differences with few repeats, which Huffman coding alone
// packs smaller than zlib's fastest level, and our Huffman coder
// (HuffmanDeflate) at several times its speed.
const DeflateSettings kHeightmapPngCompression{1, Z_HUFFMAN_ONLY};

void WriteSamples16Png(const HeightGrid& grid, HeightRange range, const PngTexts& texts, const std::string& path,
                       const RowProgress& progress, const WriterThreads& threads) {
  PngImage image;
  image.width = grid.columns;
  image.height = grid.rows;
  image.bitDepth = 16;
  image.channels = 1;
  // Up rather than Paeth: 2% larger files (81.9 MB against 80.1 MB at 8193
  // points per side, still below the 84.3 MB of zlib's fastest level with
  // adaptive filters), for a third less work.
  image.filter = PngFilter::Up;
  image.compression = kHeightmapPngCompression;
  image.texts = texts;

  const std::size_t columns = static_cast<std::size_t>(grid.columns);
  WritePng(path, image,
           [&](std::int32_t first, std::int32_t count, unsigned char* bytes) {
             std::vector<std::uint16_t> samples(columns);
             for (std::int32_t r = 0; r < count; ++r) {
               ToSamples16(GridRow(grid, first + r), columns, range, samples.data());
               unsigned char* out = bytes + static_cast<std::size_t>(r) * columns * 2;
               for (std::size_t c = 0; c < columns; ++c) {
                 out[2 * c] = static_cast<unsigned char>(samples[c] >> 8);  // PNG stores 16-bit samples big-endian
                 out[2 * c + 1] = static_cast<unsigned char>(samples[c] & 0xFF);
               }
             }
           },
           threads, progress);
}

void WritePng16(const MapDescription& map, const std::string& path, const RowProgress& progress,
                const WriterThreads& threads) {
  // Text chunks carry what a 16-bit picture cannot: which heights its samples stand for.
  PngTexts texts = {
      {"Software", map.software},
      {"HeightMin", FloatText(map.range.min)},
      {"HeightMax", FloatText(map.range.max)},
      {"HeightMapping", "height = HeightMin + value * (HeightMax - HeightMin) / 65535"},
      {"Spacing", FloatText(map.grid.spacing)},
      {"RowOrder", map.rowOrder == RowOrder::SouthUp ? "the map's last row is the top row (rows flipped)"
                                                     : "row 0 of the grid is the top row"},
  };
  if (map.entries) texts.push_back({"Entries", EntriesAsOptions(*map.entries)});
  WriteSamples16Png(map.grid, map.range, texts, path, progress, threads);
}

}  // namespace fractal::heightmaps
