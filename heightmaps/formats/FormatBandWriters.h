// Each format's band writer, behind OpenHeightmapBands, and what they share:
// the count of rows taken and the whole grid fed through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "BandWriter.h"
#include "HeightMap.h"
#include "HeightmapWriters.h"
#include "PngWriter.h"
#include "WriterThreads.h"

namespace fractal::heightmaps {

// The rows a band writer has taken against the rows its file holds.
class BandRowCount {
 public:
  BandRowCount(std::string path, std::int32_t columns, std::int32_t rows)
      : path_(std::move(path)), columns_(columns), rows_(rows) {}

  // Counts a band of rows rows at stride; returns the file row it starts
  // at. Throws std::logic_error for a band that is not rows of the file:
  // rows below 0 or beyond the last, a stride below the columns.
  std::int32_t Take(std::int32_t rows, std::size_t stride);

  // Throws std::logic_error unless every row of the file has come.
  void CheckComplete() const;

  std::int32_t Received() const { return received_; }
  std::int32_t Rows() const { return rows_; }
  std::int32_t Columns() const { return columns_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::int32_t columns_;
  std::int32_t rows_;
  std::int32_t received_ = 0;
};

// Feeds the grid's rows to file, as one band, or row by row from the last
// when lastRowFirst, then finishes it.
void WriteGridBands(BandWriter& file, const HeightGrid& grid, bool lastRowFirst = false);

// A grid of values as a 16-bit grayscale PNG with texts, as
// WriteSamples16Png writes it.
std::unique_ptr<BandWriter> OpenSamples16PngBands(std::int32_t columns, std::int32_t rows, HeightRange range,
                                                  const PngTexts& texts, const std::string& path,
                                                  const WriterThreads& threads, const RowProgress& progress);

std::unique_ptr<BandWriter> OpenPng16Bands(const MapDescription& map, const std::string& path,
                                           const WriterThreads& threads, const RowProgress& progress);
// format is Raw16 or Raw32. progress hears after each row.
std::unique_ptr<BandWriter> OpenRawBands(HeightmapFormat format, const MapDescription& map, const std::string& path,
                                         const RowProgress& progress);
std::unique_ptr<BandWriter> OpenExrBands(const MapDescription& map, const std::string& path,
                                         const WriterThreads& threads, const RowProgress& progress);

}  // namespace fractal::heightmaps
