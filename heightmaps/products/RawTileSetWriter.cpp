/*
 * Splits bands of the map's rows among raw tile files. The constructor gives a TileSetBands a
 * factory that makes one RawTileBands for each tile region, and each RawTileBands wraps a
 * RawRowWriter on that tile's path. Write passes each band on with the map's full column count as
 * the stride. Bands must arrive in order, which nextRow_ enforces. Each tile counts its rows, so
 * it can neither take more rows than its region has nor be closed short.
 */
#include "RawTileSetWriter.h"

#include <stdexcept>

namespace fractal::heightmaps {
namespace {

// One raw tile, fed its rows.
class RawTileBands final : public BandWriter {
 public:
  RawTileBands(HeightmapFormat format, HeightRange range, std::int32_t columns, std::int32_t rows, std::string path)
      : file_(format, range, columns, std::move(path)), rows_(rows) {}

  void Write(const float* heights, std::int32_t rows, std::size_t stride) override {
    // Compares against the rows left rather than adding to written_ first, so a huge count cannot
    // overflow the check.
    if (rows > rows_ - written_) throw std::logic_error("more rows than the tile has");
    file_.Write(heights, rows, stride);
    written_ += rows;
  }

  void Finish() override {
    if (written_ != rows_) throw std::logic_error("a tile ended before its last row");
    file_.Close();
  }

 private:
  RawRowWriter file_;
  std::int32_t rows_;
  std::int32_t written_ = 0;
};

}  // namespace

RawTileSetWriter::RawTileSetWriter(HeightmapFormat format, HeightRange range, const TileLayout& layout,
                                   std::vector<std::string> paths)
    : columns_(layout.count * (layout.tileColumns - 1) + 1), paths_(std::move(paths)),
      tiles_(layout, [this, format, range, layout](std::int32_t x, std::int32_t y, const GridRegion& region) {
        return std::make_unique<RawTileBands>(format, range, region.columns, region.rows,
                                              paths_[static_cast<std::size_t>(x + y * layout.count)]);
      }) {
  // This check follows the tiles_ construction, so an invalid set throws here once the factory
  // already exists.
  if (paths_.size() != static_cast<std::size_t>(layout.count) * static_cast<std::size_t>(layout.count)) {
    throw std::invalid_argument("a tile set needs one path per tile");
  }
  if (format != HeightmapFormat::Raw16 && format != HeightmapFormat::Raw32) {
    throw std::invalid_argument("a raw heightmap is r16 or r32");
  }
}

RawTileSetWriter::~RawTileSetWriter() = default;

void RawTileSetWriter::Write(const float* heights, std::int32_t firstRow, std::int32_t rows) {
  // Each band must start exactly where the previous one ended; the first starts at 0.
  if (firstRow != nextRow_) throw std::logic_error("the bands of a tile set come in order");
  tiles_.Write(heights, rows, static_cast<std::size_t>(columns_));
  nextRow_ = firstRow + rows;
}

void RawTileSetWriter::Finish() { tiles_.Finish(); }

}  // namespace fractal::heightmaps
