// Float32 GeoTIFF through libtiff, with the few GeoTIFF tags it needs
// registered here: a pixel scale and tie point and a key directory that says
// the grid's points are pixel centres. libgeotiff would bring the PROJ
// library with it for these.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "BlocksInOrder.h"
#include "FormatBandWriters.h"
#include "GeoTiffTags.h"
#include "HeightmapWriters.h"

namespace fractal::heightmaps {
namespace {

constexpr std::uint16_t kModelTypeGeoKey = 1024;
constexpr std::uint16_t kRasterTypeGeoKey = 1025;
constexpr std::uint16_t kProjectedCsTypeGeoKey = 3072;
constexpr std::uint16_t kVerticalUnitsGeoKey = 4099;
constexpr std::uint16_t kModelTypeProjected = 1;
constexpr std::uint16_t kRasterPixelIsPoint = 2;
constexpr std::uint16_t kLinearMeter = 9001;

}  // namespace

GeoTiffGeoTags GeoTagsOf(const MapDescription& map) {
  // Ground coordinates: x grows with the columns, y towards the map's first
  // row (north); the map's first point lies on map.origin, or else its last
  // row on y = 0. A tile keeps its place in the whole map, so tiles fall
  // side by side. The file is north-up whatever the grid's row order, as GIS
  // tools expect: a flipped grid is written from its last row. The tie
  // point is the file's first point itself (PixelIsPoint), not a corner.
  const bool flipped = map.rowOrder == RowOrder::SouthUp;
  const double spacing = map.grid.spacing;
  const GridPlacement& place = map.placement;
  const std::int32_t mapRows = place.mapRows > 0 ? place.mapRows : map.grid.rows;
  const std::int32_t firstRow = flipped ? mapRows - place.firstRow - map.grid.rows : place.firstRow;
  const double x0 = map.origin ? map.origin->x + place.firstColumn * spacing : place.firstColumn * spacing;
  const double y0 = map.origin ? map.origin->y - firstRow * spacing : (mapRows - 1 - firstRow) * spacing;
  GeoTiffGeoTags tags{{spacing, spacing, 0.0}, {0.0, 0.0, 0.0, x0, y0, 0.0}, {}};
  std::vector<std::uint16_t>& keys = tags.keys;
  keys = {1, 1, 0, 0};
  if (map.epsg != 0) keys.insert(keys.end(), {kModelTypeGeoKey, 0, 1, kModelTypeProjected});
  keys.insert(keys.end(), {kRasterTypeGeoKey, 0, 1, kRasterPixelIsPoint});
  if (map.epsg != 0) {
    keys.insert(keys.end(), {kProjectedCsTypeGeoKey, 0, 1, static_cast<std::uint16_t>(map.epsg)});
  }
  // The heights are metres, as the spacing is.
  keys.insert(keys.end(), {kVerticalUnitsGeoKey, 0, 1, kLinearMeter});
  keys[3] = static_cast<std::uint16_t>(keys.size() / 4 - 1);
  return tags;
}

namespace {

TIFFExtendProc previousExtender = nullptr;

void RegisterGeoTiffTags(TIFF* tiff) {
  static const TIFFFieldInfo fields[] = {
      {kModelPixelScaleTag, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelPixelScaleTag")},
      {kModelTiepointTag, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelTiepointTag")},
      {kGeoKeyDirectoryTag, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoKeyDirectoryTag")},
  };
  TIFFMergeFieldInfo(tiff, fields, sizeof fields / sizeof fields[0]);
  if (previousExtender) previousExtender(tiff);
}

// libtiff's messages for one file, kept for the WriteError.
struct ErrorText {
  char text[256] = "libtiff reported an error";
};

int KeepError(TIFF*, void* userData, const char* module, const char* format, va_list arguments) {
  auto* error = static_cast<ErrorText*>(userData);
  char message[200];
  std::vsnprintf(message, sizeof message, format, arguments);
  std::snprintf(error->text, sizeof error->text, "%s%s%s", module ? module : "", module ? ": " : "", message);
  return 1;
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

class TiffFile {
 public:
  TiffFile(const std::string& path, bool big) : path_(path) {
    static std::once_flag registered;
    std::call_once(registered, [] { previousExtender = TIFFSetTagExtender(RegisterGeoTiffTags); });
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) throw WriteError("cannot write '" + path + "': out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, &error_);
    TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreWarning, nullptr);
    errno = 0;
    tiff_ = TIFFOpenExt(path.c_str(), big ? "w8" : "w", options);
    TIFFOpenOptionsFree(options);
    if (!tiff_) {
      if (errno != 0) throw WriteErrorFromErrno(path, errno);
      Fail();
    }
    errno = 0;  // from here on, errno tells a failed write
  }
  ~TiffFile() {
    if (tiff_) TIFFClose(tiff_);
  }
  TiffFile(const TiffFile&) = delete;
  TiffFile& operator=(const TiffFile&) = delete;

  TIFF* get() { return tiff_; }
  void Check(int result) {
    if (result != 1) Fail();
  }
  [[noreturn]] void Fail() {
    // A failed write says why in errno; libtiff's text only names the call.
    if (errno != 0 && errno != EINVAL) throw WriteErrorFromErrno(path_, errno);
    throw WriteError("cannot write '" + path_ + "': " + error_.text);
  }
  void Close() {
    errno = 0;
    if (TIFFFlush(tiff_) != 1) Fail();  // writes the directory
    TIFFClose(tiff_);
    tiff_ = nullptr;
  }

 private:
  std::string path_;
  ErrorText error_;
  TIFF* tiff_ = nullptr;
};

// Everything but the heights: the raster's shape, sample type and
// compression, the texts, and where the grid lies on the ground.
// About 256 KiB of heights a strip, at least a row.
std::int32_t RowsPerStrip(const HeightGrid& grid) {
  const std::int64_t rows = std::max<std::int64_t>(1, (std::int64_t{256} << 10) / (std::int64_t{4} * grid.columns));
  return static_cast<std::int32_t>(std::min<std::int64_t>(rows, grid.rows));
}

void SetTags(TiffFile& file, const MapDescription& map, std::int32_t rowsPerStrip) {
  TIFF* tiff = file.get();
  const HeightGrid& grid = map.grid;
  file.Check(TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(grid.columns)));
  file.Check(TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(grid.rows)));
  file.Check(TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1));
  file.Check(TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32));
  file.Check(TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP));
  file.Check(TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK));
  file.Check(TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG));
  const bool zstd = map.compression == GeoTiffCompression::Zstd;
  file.Check(TIFFSetField(tiff, TIFFTAG_COMPRESSION, zstd ? COMPRESSION_ZSTD : COMPRESSION_ADOBE_DEFLATE));
  file.Check(TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT));
  file.Check(TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rowsPerStrip)));
  file.Check(TIFFSetField(tiff, TIFFTAG_SOFTWARE, map.software.c_str()));
  if (map.entries) file.Check(TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, EntriesAsOptions(*map.entries).c_str()));

  const GeoTiffGeoTags geo = GeoTagsOf(map);
  file.Check(TIFFSetField(tiff, kModelPixelScaleTag, 3, geo.scale));
  file.Check(TIFFSetField(tiff, kModelTiepointTag, 6, geo.tiepoint));
  file.Check(TIFFSetField(tiff, kGeoKeyDirectoryTag, static_cast<std::uint32_t>(geo.keys.size()), geo.keys.data()));
}

// Strips of rows, the layout of the maps that are not cloud-optimized.
// libtiff lays out the file; the strips are encoded here, a round of them
// at a time on the threads, and written raw in order.
class GeoTiffStripBands : public BandWriter {
 public:
  GeoTiffStripBands(const MapDescription& map, const std::string& path, bool big, const WriterThreads& threads,
                    const RowProgress& progress)
      : count_(path, map.grid.columns, map.grid.rows),
        file_(path, big),
        rowsPerStrip_(RowsPerStrip(map.grid)),
        compression_(map.compression),
        threads_(threads),
        progress_(progress) {
    SetTags(file_, map, rowsPerStrip_);
    const std::int64_t roundRows = std::int64_t{rowsPerStrip_} * kStripsPerRound * std::max(1u, threads.count);
    rows_.resize(static_cast<std::size_t>(std::min<std::int64_t>(roundRows, count_.Rows())) *
                 static_cast<std::size_t>(count_.Columns()));
  }

  void Write(const float* heights, std::int32_t rows, std::size_t stride) override {
    const std::int32_t first = count_.Take(rows, stride);
    const std::size_t columns = static_cast<std::size_t>(count_.Columns());
    const std::size_t roundRows = rows_.size() / columns;
    for (std::int32_t r = 0; r < rows; ++r) {
      const std::size_t row = static_cast<std::size_t>(first + r);
      std::memcpy(rows_.data() + (row - roundStart_) * columns, heights + static_cast<std::size_t>(r) * stride,
                  columns * sizeof(float));
      if (row + 1 - roundStart_ == roundRows || static_cast<std::int32_t>(row) + 1 == count_.Rows()) {
        WriteRound(row + 1 - roundStart_);
        roundStart_ = row + 1;
      }
    }
  }

  void Finish() override {
    count_.CheckComplete();
    file_.Close();
  }

 private:
  // A round is this many strips a thread, so that each thread has several.
  static constexpr std::int32_t kStripsPerRound = 4;

  struct Strip {
    GeoTiffBlockCoder coder;
    std::vector<unsigned char> bytes;
  };

  void WriteRound(std::size_t rows) {
    const std::size_t columns = static_cast<std::size_t>(count_.Columns());
    const std::size_t perStrip = static_cast<std::size_t>(rowsPerStrip_);
    const auto strips = static_cast<std::int32_t>((rows + perStrip - 1) / perStrip);
    const auto firstStrip = static_cast<std::uint32_t>(roundStart_ / perStrip);
    ForBlocksInOrder(
        strips, threads_, slots_,
        [&](std::int32_t s, Strip& strip) {
          const std::size_t first = static_cast<std::size_t>(s) * perStrip;
          strip.coder.Encode(rows_.data() + first * columns, columns, std::min(perStrip, rows - first), compression_,
                             strip.bytes);
        },
        [&](std::int32_t s, Strip& strip) {
          errno = 0;
          const auto size = static_cast<tmsize_t>(strip.bytes.size());
          if (TIFFWriteRawStrip(file_.get(), firstStrip + static_cast<std::uint32_t>(s), strip.bytes.data(), size) !=
              size) {
            file_.Fail();
          }
        });
    if (progress_) progress_(static_cast<std::int64_t>(roundStart_ + rows), count_.Rows());
  }

  BandRowCount count_;
  TiffFile file_;
  std::int32_t rowsPerStrip_;
  GeoTiffCompression compression_;
  WriterThreads threads_;
  RowProgress progress_;
  std::vector<float> rows_;     // the rows of the round of strips being filled
  std::size_t roundStart_ = 0;  // its first row
  std::vector<Strip> slots_;
};

}  // namespace

GeoTiffLayout GeoTiffLayoutFor(std::int32_t columns, std::int32_t rows, bool cloudOptimized,
                               const GeoTiffLimits& limits) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(std::max(columns, 0)) *
                              static_cast<std::uint64_t>(std::max(rows, 0)) * sizeof(float);
  const bool tiled = cloudOptimized || bytes > limits.stripBytes;
  return GeoTiffLayout{!tiled && bytes > limits.classicBytes, tiled};
}

std::unique_ptr<BandWriter> OpenGeoTiffBands(const MapDescription& map, const std::string& path,
                                             const WriterThreads& threads, const RowProgress& progress,
                                             const GeoTiffLimits& limits) {
  const HeightGrid& grid = map.grid;
  // The pixel size is the spacing: anything else is no georeference at all.
  if (!(grid.spacing > 0) || !std::isfinite(grid.spacing)) {
    throw WriteError("cannot write '" + path + "': a GeoTIFF's pixel size is the spacing, which must be above 0, not " +
                     FloatText(grid.spacing));
  }
  const GeoTiffLayout layout = GeoTiffLayoutFor(grid.columns, grid.rows, map.cloudOptimized, limits);
  if (layout.tiled) return OpenCloudGeoTiffBands(map, path, threads, progress, limits.classicBytes);
  return std::make_unique<GeoTiffStripBands>(map, path, layout.bigTiff, threads, progress);
}

void WriteGeoTiff(const MapDescription& map, const std::string& path, const RowProgress& progress) {
  WriteGridBands(*OpenGeoTiffBands(map, path, {}, progress), map.grid, map.rowOrder == RowOrder::SouthUp);
}

}  // namespace fractal::heightmaps
