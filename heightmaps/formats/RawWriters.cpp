#include "FormatBandWriters.h"
#include "HeightmapWriters.h"
#include "RawRowWriter.h"

namespace fractal::heightmaps {
namespace {

class RawBands : public BandWriter {
 public:
  RawBands(HeightmapFormat format, const MapDescription& map, const std::string& path, const RowProgress& progress)
      : count_(path, map.grid.columns, map.grid.rows),
        file_(format, map.range, map.grid.columns, path),
        progress_(progress) {}

  void Write(const float* heights, std::int32_t rows, std::size_t stride) override {
    const std::int32_t first = count_.Take(rows, stride);
    for (std::int32_t r = 0; r < rows; ++r) {
      file_.Write(heights + static_cast<std::size_t>(r) * stride, 1, stride);
      if (progress_) progress_(first + r + 1, count_.Rows());
    }
  }

  void Finish() override {
    count_.CheckComplete();
    file_.Close();
  }

 private:
  BandRowCount count_;
  RawRowWriter file_;
  RowProgress progress_;
};

}  // namespace

std::unique_ptr<BandWriter> OpenRawBands(HeightmapFormat format, const MapDescription& map, const std::string& path,
                                         const RowProgress& progress) {
  return std::make_unique<RawBands>(format, map, path, progress);
}

void WriteRaw16(const MapDescription& map, const std::string& path, const RowProgress& progress) {
  WriteGridBands(*OpenRawBands(HeightmapFormat::Raw16, map, path, progress), map.grid);
}

void WriteRaw32(const MapDescription& map, const std::string& path, const RowProgress& progress) {
  WriteGridBands(*OpenRawBands(HeightmapFormat::Raw32, map, path, progress), map.grid);
}

}  // namespace fractal::heightmaps
