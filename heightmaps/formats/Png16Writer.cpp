#include <stdexcept>
#include <vector>

#include "FormatBandWriters.h"
#include "HeightmapWriters.h"
#include "PngWriter.h"

namespace fractal::heightmaps {
namespace {

// Deflate without string matching: the filtered rows of a height field are
// small, noisy differences with few repeats, which Huffman coding alone
// packs smaller than zlib's fastest level, and our Huffman coder
// (HuffmanDeflate) at several times its speed.
const DeflateSettings kHeightmapPngCompression{1, Z_HUFFMAN_ONLY};

class Samples16PngBands : public BandWriter {
 public:
  Samples16PngBands(std::int32_t columns, std::int32_t rows, HeightRange range, const PngTexts& texts,
                    const std::string& path, const WriterThreads& threads, const RowProgress& progress)
      : png_(path, Image(columns, rows, texts), threads, progress), range_(range), columns_(columns) {}

  void Write(const float* heights, std::int32_t rows, std::size_t stride) override {
    const std::size_t columns = static_cast<std::size_t>(columns_);
    if (stride < columns) throw std::logic_error("rows of heights overlap: the stride is below the columns");
    png_.Write(rows, [&](std::int32_t first, std::int32_t count, unsigned char* bytes) {
      std::vector<std::uint16_t> samples(columns);
      for (std::int32_t r = 0; r < count; ++r) {
        ToSamples16(heights + static_cast<std::size_t>(first + r) * stride, columns, range_, samples.data());
        unsigned char* out = bytes + static_cast<std::size_t>(r) * columns * 2;
        for (std::size_t c = 0; c < columns; ++c) {
          out[2 * c] = static_cast<unsigned char>(samples[c] >> 8);  // PNG stores 16-bit samples big-endian
          out[2 * c + 1] = static_cast<unsigned char>(samples[c] & 0xFF);
        }
      }
    });
  }

  void Finish() override { png_.Finish(); }

 private:
  static PngImage Image(std::int32_t columns, std::int32_t rows, const PngTexts& texts) {
    PngImage image;
    image.width = columns;
    image.height = rows;
    image.bitDepth = 16;
    image.channels = 1;
    // Up rather than Paeth: 2% larger files (81.9 MB against 80.1 MB at 8193
    // points per side, still below the 84.3 MB of zlib's fastest level with
    // adaptive filters), for a third less work.
    image.filter = PngFilter::Up;
    image.compression = kHeightmapPngCompression;
    image.texts = texts;
    return image;
  }

  PngStream png_;
  HeightRange range_;
  std::int32_t columns_;
};

}  // namespace

std::unique_ptr<BandWriter> OpenSamples16PngBands(std::int32_t columns, std::int32_t rows, HeightRange range,
                                                  const PngTexts& texts, const std::string& path,
                                                  const WriterThreads& threads, const RowProgress& progress) {
  return std::make_unique<Samples16PngBands>(columns, rows, range, texts, path, threads, progress);
}

void WriteSamples16Png(const HeightGrid& grid, HeightRange range, const PngTexts& texts, const std::string& path,
                       const RowProgress& progress, const WriterThreads& threads) {
  const std::unique_ptr<BandWriter> file =
      OpenSamples16PngBands(grid.columns, grid.rows, range, texts, path, threads, progress);
  WriteGridBands(*file, grid);
}

std::unique_ptr<BandWriter> OpenPng16Bands(const MapDescription& map, const std::string& path,
                                           const WriterThreads& threads, const RowProgress& progress) {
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
  return OpenSamples16PngBands(map.grid.columns, map.grid.rows, map.range, texts, path, threads, progress);
}

void WritePng16(const MapDescription& map, const std::string& path, const RowProgress& progress,
                const WriterThreads& threads) {
  WriteGridBands(*OpenPng16Bands(map, path, threads, progress), map.grid);
}

}  // namespace fractal::heightmaps
