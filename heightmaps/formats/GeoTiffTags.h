// What every GeoTIFF layout records beside the heights, and the writer of
// the cloud-optimized layout, shared by GeoTiffWriter.cpp (strips through
// libtiff) and CloudGeoTiff.cpp (tiles and overviews laid out by hand).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BandWriter.h"
#include "HeightMap.h"
#include "WriterThreads.h"

struct libdeflate_compressor;
struct ZSTD_CCtx_s;

namespace fractal::heightmaps {

// Zstandard's level for a GeoTIFF: its fastest, as DEFLATE's is.
constexpr int kGeoTiffZstdLevel = 1;

constexpr std::uint16_t kModelPixelScaleTag = 33550;
constexpr std::uint16_t kModelTiepointTag = 33922;
constexpr std::uint16_t kGeoKeyDirectoryTag = 34735;

// Where the grid lies on the ground: the pixel scale, the tie point of the
// file's first point, and the key directory (PixelIsPoint, the projected
// system when map.epsg names one, heights in metres).
struct GeoTiffGeoTags {
  double scale[3];
  double tiepoint[6];
  std::vector<std::uint16_t> keys;
};
GeoTiffGeoTags GeoTagsOf(const MapDescription& map);

// Encodes blocks of heights (a strip or a tile) as a GeoTIFF stores them:
// the floating-point predictor on each row, then one zlib stream (by
// libdeflate, as libtiff compresses whole strips: here three times as fast
// as zlib, and smaller) or one Zstandard frame, at the fastest level. One
// coder a thread; it keeps its buffers and compressor from block to block
// (about three times the block's bytes, with the compressor's tables).
class GeoTiffBlockCoder {
 public:
  // out = the block of rows x width heights, heights[r * width + c].
  // Throws std::bad_alloc.
  void Encode(const float* heights, std::size_t width, std::size_t rows, GeoTiffCompression compression,
              std::vector<unsigned char>& out);

 private:
  struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const;
    void operator()(ZSTD_CCtx_s* context) const;
  };
  std::unique_ptr<libdeflate_compressor, FreeCompressor> deflate_;
  std::unique_ptr<ZSTD_CCtx_s, FreeCompressor> zstd_;
  std::vector<unsigned char> predicted_;
};

// A cloud-optimized GeoTIFF fed north-up rows: kGeoTiffTileSide-point
// tiles, DEFLATE with the floating-point predictor, and overviews that
// take every 2nd, 4th, ... row and column of the map (the map's own
// points) down to the one that fits in a tile. The IFDs come first (main,
// then the overviews by decreasing size), then the overviews' tiles,
// smallest first, then the main tiles, each level's row by row. Holds one
// row of tiles per level; the full-size tiles go to the file as they are
// made, at its start, the overviews' to an unnamed file beside it, and
// Finish moves them behind the header and the overviews (inserting the
// room on file systems that can, copying otherwise). A classic TIFF when
// the file ends within classicBytes (at most 4 GiB), a BigTIFF otherwise. Tiles are compressed
// on the threads, and the bytes do not depend on them. Throws WriteError.
std::unique_ptr<BandWriter> OpenCloudGeoTiffBands(const MapDescription& map, const std::string& path,
                                                  const WriterThreads& threads, const RowProgress& progress,
                                                  std::uint64_t classicBytes);

}  // namespace fractal::heightmaps
