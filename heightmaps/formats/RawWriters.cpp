/*
 * Adapts RawRowWriter to BandWriter so raw heightmaps can be fed band by band, either in the
 * file's row order or from the map's last row upward. count_ hands out each band's first row and
 * checks at Finish that every row came. Progress is reported after each single row, not after each
 * band.
 */
#include "FormatBandWriters.h"
#include "HeightmapWriters.h"
#include "RawRowWriter.h"

namespace fractal::heightmaps {
namespace {

class RawBands : public BandWriter {
 public:
  RawBands(HeightmapFormat format, const MapDescription& map, const std::string& path, const RowProgress& progress,
           bool fromLastRow)
      : count_(path, map.grid.columns, map.grid.rows),
        file_(format, map.range, map.grid.columns, path),
        progress_(progress),
        fromLastRow_(fromLastRow) {}

  void Write(const float* heights, std::int32_t rows, std::size_t stride) override {
    // first is the position, in fed order, of this band's first row among all rows fed so far.
    const std::int32_t first = count_.Take(rows, stride);
    if (fromLastRow_) {
      // The band's last row is the lowest of the file's rows it holds: the
      // rows go there in the file's order.
      file_.SeekToRow(static_cast<std::int64_t>(count_.Rows()) - first - rows);
    }
    // With 100 rows and a 10-row first band, the seek goes to row 90, band row 9 lands there and
    // band row 0 lands at row 99: fed row n always ends at file row 99 - n.
    for (std::int32_t i = 0; i < rows; ++i) {
      const std::int32_t r = fromLastRow_ ? rows - 1 - i : i;
      file_.Write(heights + static_cast<std::size_t>(r) * stride, 1, stride);
      // Counts rows written so far out of the map's total: the first row of a second 10-row band
      // reports 11 of 100.
      if (progress_) progress_(first + i + 1, count_.Rows());
    }
  }

  void Finish() override {
    // The row count is checked before the file is closed.
    count_.CheckComplete();
    file_.Close();
  }

 private:
  BandRowCount count_;
  RawRowWriter file_;
  RowProgress progress_;
  bool fromLastRow_;
};

}  // namespace

std::unique_ptr<BandWriter> OpenRawBands(HeightmapFormat format, const MapDescription& map, const std::string& path,
                                         const RowProgress& progress) {
  return std::make_unique<RawBands>(format, map, path, progress, false);
}

std::unique_ptr<BandWriter> OpenRawBandsFromLastRow(HeightmapFormat format, const MapDescription& map,
                                                    const std::string& path, const RowProgress& progress) {
  // The same writer with rows reversed; the byte layout of each row is unchanged.
  return std::make_unique<RawBands>(format, map, path, progress, true);
}

void WriteRaw16(const MapDescription& map, const std::string& path, const RowProgress& progress) {
  // The whole grid goes through the streamed band writer in file order, so the whole-map file has
  // the streamed file's bytes.
  WriteGridBands(*OpenRawBands(HeightmapFormat::Raw16, map, path, progress), map.grid);
}

void WriteRaw32(const MapDescription& map, const std::string& path, const RowProgress& progress) {
  WriteGridBands(*OpenRawBands(HeightmapFormat::Raw32, map, path, progress), map.grid);
}

}  // namespace fractal::heightmaps
