/*
 * Splits streamed bands of map rows among per-tile band writers. The constructor fixes the map's
 * height from the layout. For each row of tiles, Write works out which of the incoming rows it
 * takes, opens that row's writers at its first row, and finishes and frees them at its last.
 * Finish checks that every row came.
 */
#include "TileSetBands.h"

#include <algorithm>
#include <stdexcept>

namespace fractal::heightmaps {

TileSetBands::TileSetBands(const TileLayout& layout, TileWriterFactory factory, std::int32_t contextRows,
                           bool fedFromLastRow)
    : layout_(layout), factory_(std::move(factory)), contextRows_(contextRows), fedFromLastRow_(fedFromLastRow),
      mapRows_(layout.count * (layout.tileRows - 1) + 1), open_(static_cast<std::size_t>(layout.count)) {
  if (contextRows < 0 || contextRows > 1) throw std::invalid_argument("a tile takes 0 or 1 rows of context");
}

TileSetBands::~TileSetBands() = default;

void TileSetBands::Write(const float* heights, std::int32_t rows, std::size_t stride) {
  if (rows > mapRows_ - nextRow_) throw std::logic_error("more rows than the tile set's map has");
  const std::int32_t count = layout_.count;
  const std::int32_t step = layout_.tileRows - 1;
  const std::int32_t end = nextRow_ + rows;
  for (std::int32_t y = 0; y < count; ++y) {
    // The rows this row of tiles is fed.
    const std::int32_t first = std::max(y * step - contextRows_, 0);
    const std::int32_t last = std::min(y * step + layout_.tileRows + contextRows_, mapRows_);
    const std::int32_t from = std::max(nextRow_, first);
    const std::int32_t to = std::min(end, last);
    if (from >= to) continue;
    std::vector<std::unique_ptr<BandWriter>>& writers = open_[static_cast<std::size_t>(y)];
    if (from == first) {
      // The tiles are alike, so the rows of tiles fed from the map's last
      // row are those of the map taken from its last.
      const std::int32_t mapY = fedFromLastRow_ ? count - 1 - y : y;
      for (std::int32_t x = 0; x < count; ++x) writers.push_back(factory_(x, mapY, layout_.Region(x, mapY)));
    }
    const float* band = heights + static_cast<std::size_t>(from - nextRow_) * stride;
    for (std::int32_t x = 0; x < count; ++x) {
      // Each tile starts tileColumns - 1 heights further along the row, its first column being the
      // previous tile's last.
      writers[static_cast<std::size_t>(x)]->Write(band + static_cast<std::size_t>(x) * (layout_.tileColumns - 1),
                                                  to - from, stride);
    }
    if (to == last) {
      for (auto& writer : writers) writer->Finish();
      writers.clear();
      writers.shrink_to_fit();
    }
  }
  nextRow_ = end;
}

void TileSetBands::Finish() {
  if (nextRow_ != mapRows_) throw std::logic_error("a tile set ended before its last row");
}

}  // namespace fractal::heightmaps
