/*
 * Checks bands against a grid's row count and feeds a whole grid through any BandWriter, top row
 * or bottom row first.
 */
#include <stdexcept>

#include "FormatBandWriters.h"

namespace fractal::heightmaps {

// Returns the band's first row and advances the count: with 10 rows and 7 received, a band of 3
// returns 7, while a band of 4 throws.
std::int32_t BandRowCount::Take(std::int32_t rows, std::size_t stride) {
  if (rows < 0 || rows > rows_ - received_) {
    throw std::logic_error("'" + path_ + "': a band of " + std::to_string(rows) + " rows after " +
                           std::to_string(received_) + " of " + std::to_string(rows_));
  }
  if (stride < static_cast<std::size_t>(columns_)) {
    throw std::logic_error("'" + path_ + "': rows of " + std::to_string(columns_) + " heights " +
                           std::to_string(stride) + " apart");
  }
  const std::int32_t first = received_;
  received_ += rows;
  return first;
}

void BandRowCount::CheckComplete() const {
  if (received_ != rows_) {
    throw std::logic_error("'" + path_ + "': finished after " + std::to_string(received_) + " of " +
                           std::to_string(rows_) + " rows");
  }
}

void WriteGridBands(BandWriter& file, const HeightGrid& grid, bool lastRowFirst) {
  const std::size_t columns = static_cast<std::size_t>(grid.columns);
  // Bottom row first goes one row per Write, since memory holds the rows top-down.
  if (lastRowFirst) {
    for (std::int32_t r = grid.rows - 1; r >= 0; --r) file.Write(GridRow(grid, r), 1, columns);
  } else {
    file.Write(grid.heights, grid.rows, columns);
  }
  file.Finish();
}

}  // namespace fractal::heightmaps
