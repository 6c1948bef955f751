#include "StreamedOutputs.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "HeightmapWriters.h"
#include "RawRowWriter.h"
#include "RawTileSetWriter.h"
#include "TerrainRequest.h"

namespace fractal::terrain {

using namespace fractal::heightmaps;
namespace {

// A raw heightmap's rows straight into its file.
class RawFileBands final : public BandWriter {
 public:
  RawFileBands(HeightmapFormat format, HeightRange range, std::int32_t columns, std::int32_t rows,
               std::string path)
      : file_(format, range, columns, std::move(path)), rows_(rows) {}

  void Write(const float* heights, std::int32_t rows, std::size_t stride) override {
    file_.Write(heights, rows, stride);
    written_ += rows;
  }

  void Finish() override {
    if (written_ != rows_) throw std::logic_error("a raw heightmap finished before its last row");
    file_.Close();
  }

 private:
  RawRowWriter file_;
  std::int32_t rows_;
  std::int32_t written_ = 0;
};

// The rows of the map cut into a raw tile set's files.
class RawTileBands final : public BandWriter {
 public:
  RawTileBands(HeightmapFormat format, HeightRange range, const TileLayout& layout, std::int32_t columns,
               std::vector<std::string> paths)
      : tiles_(format, range, layout, std::move(paths)), columns_(columns) {}

  void Write(const float* heights, std::int32_t rows, std::size_t stride) override {
    if (stride == static_cast<std::size_t>(columns_)) {
      tiles_.Write(heights, nextRow_, rows);
    } else {
      for (std::int32_t row = 0; row < rows; ++row) tiles_.Write(heights + row * stride, nextRow_ + row, 1);
    }
    nextRow_ += rows;
  }

  void Finish() override { tiles_.Finish(); }

 private:
  RawTileSetWriter tiles_;
  std::int32_t columns_;
  std::int32_t nextRow_ = 0;
};

// Runs step, a WriteError from it naming the first of files whose temporary it names.
template <typename Step>
void NamingFiles(const BandOutput& output, Step&& step) {
  try {
    step();
  } catch (const WriteError& error) {
    for (const PendingOutput* file : output.files) {
      WriteError named = file->Named(error);
      if (std::string(named.what()) != error.what()) throw named;
    }
    throw;
  }
}

}  // namespace

bool WrittenInBands(const PlannedOutput& plan) { return plan.kind == PlannedOutput::Kind::Heightmap; }

bool NeedsRangeFirst(const TerrainRequest& request) {
  return request.heightmapPath && FormatUses16BitMapping(request.heightmapFormat);
}

std::vector<BandOutput> OpenBandOutputs(const TerrainRequest& request, const MapDescription& map,
                                        const TileLayout& layout, const std::vector<ClaimedOutput>& outputs,
                                        const WriterThreads& threads) {
  static_cast<void>(threads);  // the raw formats are written on the calling thread
  std::vector<const PendingOutput*> files;
  std::vector<std::string> temporaries;
  for (const ClaimedOutput& output : outputs) {
    if (!WrittenInBands(output.plan)) continue;
    files.push_back(output.file);
    temporaries.push_back(output.file->TempPath());
  }
  std::vector<BandOutput> writers;
  if (files.empty()) return writers;
  BandOutput heightmap{nullptr, files};
  NamingFiles(heightmap, [&] {
    if (layout.count > 1) {
      heightmap.writer = std::make_unique<RawTileBands>(request.heightmapFormat, map.range, layout,
                                                        map.grid.columns, std::move(temporaries));
    } else {
      heightmap.writer = std::make_unique<RawFileBands>(request.heightmapFormat, map.range, map.grid.columns,
                                                        map.grid.rows, temporaries.at(0));
    }
  });
  writers.push_back(std::move(heightmap));
  return writers;
}

void WriteBands(TerrainBands& bands, const std::vector<BandOutput>& outputs, const RowProgress& progress) {
  bands.ForEachBand(
      [&](const HeightBand& band) {
        for (const BandOutput& output : outputs) {
          NamingFiles(output, [&] {
            output.writer->Write(band.heights, band.rows, static_cast<std::size_t>(band.columns));
          });
        }
      },
      progress);
  for (const BandOutput& output : outputs) NamingFiles(output, [&] { output.writer->Finish(); });
}

}  // namespace fractal::terrain
