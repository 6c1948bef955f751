// The heightmap formats and their writers. Each writer streams the grid row
// by row into the file at path, row 0 first, without a second copy of the
// map, and throws WriteError when the file cannot be written completely (the
// caller removes what is left; see PendingOutput).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "BandWriter.h"
#include "HeightMap.h"
#include "WriteError.h"
#include "WriterThreads.h"

namespace fractal::heightmaps {

enum class HeightmapFormat {
  Png16,  // 16-bit grayscale PNG, the height range mapped to 0..65535
  Raw16,  // .r16: uint16 little-endian, the same mapping, with a JSON sidecar
  Raw32,  // .r32: float32 little-endian heights, with a JSON sidecar
  Exr,    // OpenEXR, one float32 channel "Y"
  GeoTiff,  // .tif: float32 GeoTIFF, DEFLATE with the floating-point predictor
};

// The format named "png", "r16", "r32", "exr" or "tif" ("tiff"), any case;
// nullopt otherwise.
std::optional<HeightmapFormat> FormatFromName(std::string_view name);

// The format of a path's extension (.png, .r16, .r32, .exr, .tif, .tiff, any case);
// nullopt for any other or no extension.
std::optional<HeightmapFormat> FormatFromPath(const std::string& path);

// "png", "r16", "r32", "exr" or "tif".
const char* FormatName(HeightmapFormat format);

// A description for people, e.g. "16-bit grayscale PNG".
const char* FormatDescription(HeightmapFormat format);

// True for the formats that carry no header and so get a JSON sidecar.
bool FormatHasSidecar(HeightmapFormat format);

// True for the formats that store 16-bit samples through ToSample16.
bool FormatUses16BitMapping(HeightmapFormat format);

// The sidecar's path for a heightmap path: the same path with ".json" added.
std::string SidecarPath(const std::string& heightmapPath);

// Creates path for map's heights in format, to be written band by band:
// the file WriteHeightmap writes, byte for byte, whatever the bands. map is
// all but the heights (map.grid.heights is not read); its range is the
// heights' as FindHeightRange gives it, known before the first row. The
// rows come in the file's order: the grid's, but north-up for GeoTiff
// whatever map.rowOrder says (which then only places the map on the
// ground). The writer holds a few blocks of rows, never the map: PNG and
// OpenEXR compress each band's complete blocks on the threads given (the
// bytes do not depend on them) and keep the rows of an incomplete one; a
// tiled GeoTIFF keeps one row of tiles (kGeoTiffTileSide rows). progress
// hears as rows reach the file, and from one thread at a time. Throws
// WriteError.
std::unique_ptr<BandWriter> OpenHeightmapBands(HeightmapFormat format, const MapDescription& map,
                                               const std::string& path, const WriterThreads& threads = {},
                                               const RowProgress& progress = {});

// OpenHeightmapBands' writer of a raw heightmap (format Raw16 or Raw32,
// std::invalid_argument otherwise) fed the file's rows from its last: the
// same bytes, each band placed where its rows belong. What a run needs
// whose other files take the map's rows the other way.
std::unique_ptr<BandWriter> OpenRawBandsFromLastRow(HeightmapFormat format, const MapDescription& map,
                                                    const std::string& path, const RowProgress& progress = {});

// Writes map in format to path: its grid fed to OpenHeightmapBands' writer.
// Needs map.grid.columns and rows >= 1 and map.range as FindHeightRange
// gives it. progress may be empty. The PNG and OpenEXR writers compress on
// the threads given (the bytes written do not depend on them); the raw
// formats are written by the calling thread.
void WriteHeightmap(HeightmapFormat format, const MapDescription& map, const std::string& path,
                    const RowProgress& progress, const WriterThreads& threads = {});

// Samples filtered with the Paeth predictor, deflated with Huffman coding
// only, in blocks of rows compressed in parallel.
void WritePng16(const MapDescription& map, const std::string& path, const RowProgress& progress,
                const WriterThreads& threads = {});
void WriteRaw16(const MapDescription& map, const std::string& path, const RowProgress& progress);
void WriteRaw32(const MapDescription& map, const std::string& path, const RowProgress& progress);
// PIZ compression (lossless), its blocks of rows compressed on the threads
// given by our own coder: the file is byte for byte the one OpenEXR's
// library writes for the same header and heights.
void WriteExr(const MapDescription& map, const std::string& path, const RowProgress& progress,
              const WriterThreads& threads = {});
// Float32 heights, DEFLATE with the floating-point predictor, in strips of
// rows; the pixel size is the spacing, the points are pixel centres
// (PixelIsPoint), the map's first point on map.origin when it is set, a
// tile keeps its place in the whole map (map.placement), and there is no
// coordinate system unless map.epsg names one. The file is
// north-up (the map's first row first) whatever map.rowOrder says. Throws
// WriteError for a spacing that is not above 0.
void WriteGeoTiff(const MapDescription& map, const std::string& path, const RowProgress& progress);

// The side of a tiled GeoTIFF's tiles, in points.
constexpr std::int32_t kGeoTiffTileSide = 256;

// Where a GeoTIFF changes its layout, by the size of the map's heights as
// floats (columns x rows x 4 bytes): decided before the first row, the same
// for a map written whole or in bands.
struct GeoTiffLimits {
  // Strips above this are a BigTIFF, whose offsets are 64-bit: compression
  // cannot promise to keep the file under classic TIFF's 4 GiB. A
  // cloud-optimized file is a BigTIFF where it would end beyond this.
  std::uint64_t classicBytes = (std::uint64_t{1} << 32) - (std::uint64_t{1} << 26);
  // Above this a cloud-optimized GeoTIFF (OpenCloudGeoTiffBands in
  // GeoTiffTags.h): kGeoTiffTileSide-point square tiles with overviews,
  // the directories first, so that GIS tools read a window or a zoomed-out
  // view of it without reading the map, and its tiles are compressed in
  // parallel. The default: maps above 4097 points a side, whose strips a
  // GIS tool would read whole to draw them at any scale.
  std::uint64_t stripBytes = std::uint64_t{4097} * 4097 * sizeof(float);
};

struct GeoTiffLayout {
  bool bigTiff;  // strips in a BigTIFF; a cloud-optimized file is one where its size needs it
  bool tiled;    // cloud-optimized: tiles and overviews instead of strips
};

// The layout of a columns x rows map: cloud-optimized when asked for
// (MapDescription::cloudOptimized) or above limits.stripBytes.
GeoTiffLayout GeoTiffLayoutFor(std::int32_t columns, std::int32_t rows, bool cloudOptimized = false,
                               const GeoTiffLimits& limits = {});

// What a cloud-optimized GeoTIFF of columns x rows points stores in its
// tiles before compression (4 bytes a point, tiles whole past the edges):
// the main image's bytes and all its overviews'. The writer holds a row of
// tiles of each, at most twice the main image's.
struct CloudGeoTiffTileBytes {
  std::uint64_t main;
  std::uint64_t overviews;
};
CloudGeoTiffTileBytes CloudGeoTiffStoredBytes(std::int32_t columns, std::int32_t rows);

// OpenHeightmapBands for GeoTiff, with the limits given.
std::unique_ptr<BandWriter> OpenGeoTiffBands(const MapDescription& map, const std::string& path,
                                             const WriterThreads& threads, const RowProgress& progress,
                                             const GeoTiffLimits& limits = {});

// Writes the JSON sidecar of a raw heightmap (format Raw16 or Raw32) whose
// file is named dataFileName (no directory): the grid's dimensions, byte and
// row order, spacing, height range, the 16-bit mapping for Raw16, and the
// entries when they are known.
void WriteSidecar(HeightmapFormat format, const MapDescription& map, const std::string& dataFileName,
                  const std::string& path);

// The longest side of a preview when none is asked for: larger than most
// screens, and on big maps a small part of the full-size picture's work
// (a sixth at 8193 points per side).
constexpr std::int32_t kDefaultPreviewSize = 4096;
// The smallest longest side a preview can be asked for.
constexpr std::int32_t kSmallestPreviewSize = 16;

// The reduction of a grid to a preview whose longest side is at most
// previewSize pixels (>= 1): each pixel stands for a block of factor x
// factor points (fewer at the right and bottom edges), and the picture is
// ceil(columns / factor) x ceil(rows / factor). factor is 1 for a grid that
// fits.
struct PreviewReduction {
  std::int32_t factor;
  std::int32_t width;
  std::int32_t height;
};
PreviewReduction PreviewReductionFor(std::int32_t columns, std::int32_t rows, std::int32_t previewSize);

// Writes a shaded-relief picture of the grid as an 8-bit RGB PNG, row 0 at
// the top: a colour ramp over the height range, shaded by a light from the
// upper left (north-west). One pixel per point when the grid fits in
// previewSize (>= 1) pixels a side; otherwise each pixel shows the mean of
// a block of points (PreviewReductionFor), shaded with the block's size as
// the distance between pixels. Rows are made and compressed in parallel on
// the threads given; the bytes do not depend on them.
void WritePreview(const MapDescription& map, const std::string& path, const RowProgress& progress,
                  const WriterThreads& threads = {}, std::int32_t previewSize = kDefaultPreviewSize);

}  // namespace fractal::heightmaps
