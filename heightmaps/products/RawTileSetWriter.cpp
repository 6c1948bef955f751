#include "RawTileSetWriter.h"

#include <algorithm>
#include <stdexcept>

namespace fractal::heightmaps {

RawTileSetWriter::RawTileSetWriter(HeightmapFormat format, HeightRange range, const TileLayout& layout,
                                   std::vector<std::string> paths)
    : format_(format), range_(range), layout_(layout), paths_(std::move(paths)),
      open_(static_cast<std::size_t>(layout.count)) {
  if (paths_.size() != static_cast<std::size_t>(layout.count) * static_cast<std::size_t>(layout.count)) {
    throw std::invalid_argument("a tile set needs one path per tile");
  }
}

RawTileSetWriter::~RawTileSetWriter() = default;

void RawTileSetWriter::Write(const float* heights, std::int32_t firstRow, std::int32_t rows) {
  if (firstRow != nextRow_) throw std::logic_error("the bands of a tile set come in order");
  const std::int32_t count = layout_.count;
  const std::int32_t mapColumns = count * (layout_.tileColumns - 1) + 1;
  const std::size_t stride = static_cast<std::size_t>(mapColumns);
  const std::int32_t step = layout_.tileRows - 1;
  for (std::int32_t y = std::max(0, (firstRow - 1) / step); y < count; ++y) {
    const std::int32_t tileFirst = y * step;
    const std::int32_t from = std::max(firstRow, tileFirst);
    const std::int32_t to = std::min(firstRow + rows, tileFirst + layout_.tileRows);
    if (from >= to) {
      if (tileFirst >= firstRow + rows) break;
      continue;
    }
    std::vector<std::unique_ptr<RawRowWriter>>& files = open_[static_cast<std::size_t>(y)];
    if (files.empty()) {
      for (std::int32_t x = 0; x < count; ++x) {
        files.push_back(std::make_unique<RawRowWriter>(format_, range_, layout_.tileColumns,
                                                       paths_[static_cast<std::size_t>(x + y * count)]));
      }
    }
    const float* band = heights + static_cast<std::size_t>(from - firstRow) * stride;
    for (std::int32_t x = 0; x < count; ++x) {
      files[static_cast<std::size_t>(x)]->Write(band + static_cast<std::size_t>(x) * (layout_.tileColumns - 1),
                                                to - from, stride);
    }
    // The tile row's last row is written: its files are complete.
    if (to == tileFirst + layout_.tileRows) {
      for (auto& file : files) file->Close();
      files.clear();
      files.shrink_to_fit();
    }
  }
  nextRow_ = firstRow + rows;
}

void RawTileSetWriter::Finish() {
  const std::int32_t mapRows = layout_.count * (layout_.tileRows - 1) + 1;
  if (nextRow_ != mapRows) throw std::logic_error("a tile set ended before its last row");
}

}  // namespace fractal::heightmaps
