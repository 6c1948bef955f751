// Heightmaps written band by band: whatever the bands, the bytes of the
// whole-map writers; rows missing or beyond the map refused; failed writes
// reported; the cloud-optimized GeoTIFF read back tile by tile, overviews
// too.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "FieldHash.h"
#include "FileReaders.h"
#include "FormatBandWriters.h"
#include "HeightmapWriters.h"
#include "PngWriter.h"
#include "TestRunner.h"
#include "TestTerrain.h"

namespace fractal::heightmaps {
namespace {

using testing::ReadBytes;
using testing::ScratchDirectory;

// Limits that make every map a cloud-optimized BigTIFF.
constexpr GeoTiffLimits kTiled{0, 0};

// A map the writers get, with its heights in the grid's row order.
struct TestMap {
  const char* name;
  std::vector<float> heights;
  MapDescription map;

  TestMap(const char* name, std::vector<float> values, std::int32_t columns, std::int32_t rows)
      : name(name), heights(std::move(values)) {
    // The grid points into this object's own heights vector, so the vector must not reallocate
    // while the map is in use.
    map.grid = HeightGrid{heights.data(), columns, rows, 2.5f};
    map.range = FindHeightRange(map.grid);
    map.software = "band test";
  }
  // Re-points the grid at this copy's own heights; a member-wise copy would leave it pointing into
  // the other object's vector. Declaring this constructor also suppresses the implicit move
  // constructor, so vector growth and return by value come through here too.
  TestMap(const TestMap& other) : name(other.name), heights(other.heights), map(other.map) {
    map.grid.heights = heights.data();
  }

  // The file's rows, in its order (a GeoTIFF is north-up), or from its last.
  std::vector<float> FileRows(bool northUp, bool fromLastRow = false) const {
    // The file's rows match the grid's when the file keeps the grid's order, or when the grid is
    // already north-up. fromLastRow flips that answer. For example, a south-up map written as a
    // GeoTIFF gives (false || false) != false, which is false, so the rows are reversed. A
    // north-up map fed to a raw writer from its last row gives true != true, which is also false,
    // so those rows are reversed too.
    if ((!northUp || map.rowOrder == RowOrder::NorthUp) != fromLastRow) return heights;
    std::vector<float> rows;
    const std::size_t columns = static_cast<std::size_t>(map.grid.columns);
    // Copies the rows last to first, one whole row of columns at a time, so each row keeps its
    // left-to-right order.
    for (std::int32_t r = map.grid.rows - 1; r >= 0; --r) {
      rows.insert(rows.end(), heights.begin() + r * columns, heights.begin() + (r + 1) * columns);
    }
    return rows;
  }
};

// Deterministic heights: a slow sine between 50 and 150 plus a sawtooth of period 97 and under one
// unit, so that neighbouring points differ.
std::vector<float> Wavy(std::int32_t columns, std::int32_t rows) {
  std::vector<float> heights(static_cast<std::size_t>(columns) * rows);
  for (std::size_t i = 0; i < heights.size(); ++i) {
    heights[i] = 100.0f + 50.0f * std::sin(0.0013f * static_cast<float>(i)) + 0.01f * static_cast<float>(i % 97);
  }
  return heights;
}

// Three maps: a square terrain, a very wide south-up map with a placement and a coordinate system,
// and a narrow, tall map holding a NaN and an infinity.
std::vector<TestMap> Maps() {
  std::vector<TestMap> maps;
  const TestTerrain<65> terrain;
  maps.emplace_back("terrain 65", terrain.heights, 65, 65);
  maps.back().map.entries = terrain.map.entries;
  // Rows this wide make PNG blocks of 13 rows, GeoTIFF strips of 3 and two
  // OpenEXR blocks, and 79 tiles a row in a tiled GeoTIFF.
  maps.emplace_back("wide flipped tile", Wavy(20000, 40), 20000, 40);
  maps.back().map.rowOrder = RowOrder::SouthUp;
  maps.back().map.placement = {100, 50, 40000, 200};
  maps.back().map.epsg = 32633;
  // Ten OpenEXR blocks, the last of them short; heights that are not finite.
  maps.emplace_back("narrow with gaps", Wavy(7, 300), 7, 300);
  maps.back().heights[3] = NAN;
  maps.back().heights[1000] = INFINITY;
  // The constructor found the range before the NaN and the infinity went in, so the range is found
  // again from the changed heights.
  maps.back().map.range = FindHeightRange(maps.back().map.grid);
  return maps;
}

struct FormatCase {
  const char* name;
  HeightmapFormat format;
  GeoTiffLimits limits = {};  // for GeoTiff
  bool fromLastRow = false;   // fed the file's rows from its last
  GeoTiffCompression compression = GeoTiffCompression::Deflate;
  // Raw writers fed from the last row get no threads, limits or compression. Only GeoTIFF gets the
  // case's compression and limits. The other formats get the map as given.
  std::unique_ptr<BandWriter> Open(const MapDescription& map, const std::string& path, const WriterThreads& threads,
                                   const RowProgress& progress = {}) const {
    if (fromLastRow) return OpenRawBandsFromLastRow(format, map, path, progress);
    if (format == HeightmapFormat::GeoTiff) return OpenGeoTiffBands(Compressed(map), path, threads, progress, limits);
    return OpenHeightmapBands(format, map, path, threads, progress);
  }
  // Takes the map by value and returns it with this case's compression, leaving the caller's map
  // as it was.
  MapDescription Compressed(MapDescription map) const {
    map.compression = compression;
    return map;
  }
  // True for the cases given kTiled, whose strip byte limit is zero.
  bool Tiled() const { return limits.stripBytes == 0; }
};

// Ten cases: each whole-map format, GeoTIFF in strips and in tiles under both compressions, and
// the two raw formats fed from their last row.
const FormatCase kFormats[] = {
    {"png", HeightmapFormat::Png16},
    {"r16", HeightmapFormat::Raw16},
    {"r32", HeightmapFormat::Raw32},
    {"exr", HeightmapFormat::Exr},
    {"tif", HeightmapFormat::GeoTiff},
    {"tiled tif", HeightmapFormat::GeoTiff, kTiled},
    {"zstd tif", HeightmapFormat::GeoTiff, {}, false, GeoTiffCompression::Zstd},
    {"zstd tiled tif", HeightmapFormat::GeoTiff, kTiled, false, GeoTiffCompression::Zstd},
    {"r16 from its last row", HeightmapFormat::Raw16, {}, true},
    {"r32 from its last row", HeightmapFormat::Raw32, {}, true},
};

// How a map's rows are cut into bands.
struct Splitting {
  const char* name;
  std::vector<std::int32_t> bandRows;  // taken in turn until the map ends; 0: every row at once
  std::size_t padding = 0;             // heights between one row's end and the next row
};

// Band sizes cycle; with padding 3, each row in a band is followed by three NaN heights.
const Splitting kSplittings[] = {
    {"one row at a time", {1}},
    {"odd sizes", {7, 1, 13, 33, 2}},
    {"one band of everything", {0}},
    {"a stride wider than the columns", {5, 17}, 3},
};

// Writes rows (the file's, one after another) to file in bands; padding
// between the rows holds NaN, which no file may show.
void WriteInBands(BandWriter& file, const std::vector<float>& rows, std::int32_t columns, std::int32_t rowCount,
                  const Splitting& splitting) {
  // Distance in heights from one row's start to the next row's start within a band.
  const std::size_t stride = static_cast<std::size_t>(columns) + splitting.padding;
  std::vector<float> band;
  std::size_t turn = 0;
  for (std::int32_t row = 0; row < rowCount;) {
    std::int32_t count = splitting.bandRows[turn++ % splitting.bandRows.size()];
    // A zero takes the rest of the map; any other size is cut to the rows left. For 65 rows, the
    // sizes {7, 1, 13, 33, 2} give bands ending at 7, 8, 21, 54, 56, 63 and 64, and then a 13 cut
    // to 1 ends the map at 65.
    count = count == 0 ? rowCount - row : std::min(count, rowCount - row);
    // The whole band is refilled with NaN on every turn, so the padding is NaN even where an
    // earlier band left heights.
    band.assign(static_cast<std::size_t>(count) * stride, NAN);
    for (std::int32_t r = 0; r < count; ++r) {
      // Only the row's columns are copied; the padding after them keeps its NaN.
      std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(row + r) * columns, columns,
                  band.begin() + static_cast<std::ptrdiff_t>(r * stride));
    }
    // Hands the writer count rows that lie stride heights apart.
    file.Write(band.data(), count, stride);
    row += count;
  }
  file.Finish();
}

TEST(BandWriters, AnyBandsGiveTheWholeMapsBytes) {
  TestRunner two(2);
  for (const TestMap& test : Maps()) {
    const MapDescription& map = test.map;
    for (const FormatCase& format : kFormats) {
      SCOPED_TRACE(std::string(test.name) + ", " + format.name);
      const ScratchDirectory directory;
      const std::string whole = directory / "whole";
      // The reference for tiled GeoTIFF is a single band of every row, with the default threads.
      if (format.Tiled()) {
        // No whole-map writer makes these: one band of every row, on one thread.
        const auto file = format.Open(map, whole, {});
        file->Write(test.FileRows(true).data(), map.grid.rows, map.grid.columns);
        file->Finish();
      } else {
        // The compressed copy of the map is used so that the zstd cases compare against zstd
        // output.
        WriteHeightmap(format.format, format.Compressed(map), whole, {});
      }
      const std::vector<std::uint8_t> expected = ReadBytes(whole);
      ASSERT_FALSE(expected.empty());
      // The rows in the file's order: north-up for GeoTIFF, and reversed again for writers fed
      // from the last row.
      const std::vector<float> rows = test.FileRows(format.format == HeightmapFormat::GeoTiff, format.fromLastRow);
      for (const Splitting& splitting : kSplittings) {
        SCOPED_TRACE(splitting.name);
        const std::string path = directory / splitting.name;
        std::vector<std::int64_t> progress;
        // Each progress report must give the map's row count as its total; the done counts are
        // kept to check them afterwards.
        const auto file = format.Open(map, path, two.Threads(), [&](std::int64_t done, std::int64_t total) {
          EXPECT_EQ(total, map.grid.rows);
          progress.push_back(done);
        });
        WriteInBands(*file, rows, map.grid.columns, map.grid.rows, splitting);
        // Every band splitting must give exactly the reference file's bytes.
        EXPECT_TRUE(ReadBytes(path) == expected);
        ASSERT_FALSE(progress.empty());
        // Progress may repeat a count but never go back, and its last report must be the full row
        // count.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), map.grid.rows);
      }
    }
  }
}

TEST(BandWriters, RowsMissingOrBeyondTheMapAreRefused) {
  // Copying the first map (the 65-point terrain) goes through the copy constructor, so the grid
  // points into this copy.
  const TestMap test = Maps().front();
  const MapDescription& map = test.map;
  const float* heights = test.heights.data();
  const std::size_t columns = static_cast<std::size_t>(map.grid.columns);
  const ScratchDirectory directory;
  for (const FormatCase& format : kFormats) {
    SCOPED_TRACE(format.name);
    const std::string path = directory / format.name;
    // Finished early: after no row, after all but the last.
    for (const std::int32_t given : {0, map.grid.rows - 1}) {
      const auto file = format.Open(map, path, {});
      file->Write(heights, given, columns);
      EXPECT_THROW(file->Finish(), std::logic_error) << given << " rows";
    }
    const auto file = format.Open(map, path, {});
    // A stride one less than the columns would make each row overlap the next.
    EXPECT_THROW(file->Write(heights, 2, columns - 1), std::logic_error) << "rows overlapping";
    EXPECT_THROW(file->Write(heights, -1, columns), std::logic_error) << "a negative band";
    // The refused writes above must not have used up any rows: 64 rows are still accepted. Two
    // more rows would then pass the map's last row by one.
    file->Write(heights, map.grid.rows - 1, columns);
    EXPECT_THROW(file->Write(heights, 2, columns), std::logic_error) << "a row beyond the map";
  }
}

// On Linux, writing to /dev/full fails for lack of space, while the missing directory fails when
// the file is opened. Opening sits inside the try, so either failure counts.
TEST(BandWriters, AFullDiskOrMissingDirectoryIsAWriteError) {
  const TestMap test = Maps().front();
  for (const FormatCase& format : kFormats) {
    SCOPED_TRACE(format.name);
    for (const std::string path : {"/dev/full", "/nonexistent-directory/map"}) {
      try {
        const auto file = format.Open(test.map, path, {});
        WriteInBands(*file, test.FileRows(format.format == HeightmapFormat::GeoTiff), test.map.grid.columns,
                     test.map.grid.rows, kSplittings[1]);
        // Reached only when nothing threw; an exception other than WriteError escapes the catch
        // and fails the test.
        ADD_FAILURE() << "no error writing " << path;
      } catch (const WriteError& error) {
        // The error's message must name the path that failed.
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
      }
    }
  }
}

TEST(PngStream, BandsGiveTheWholePicturesBytesWithTheRowAboveKept) {
  // Paeth looks at the row above and its left neighbour: RGB rows this wide
  // make blocks of 2 rows, so bands cut blocks and the rows above them.
  PngImage image;
  image.width = 70000;
  image.height = 9;
  image.channels = 3;
  image.filter = PngFilter::Paeth;
  // Eight-bit RGB takes 3 bytes a pixel, so each row holds 210000 bytes.
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 3;
  // The extra byte is the filter-type byte that begins every PNG row.
  ASSERT_EQ(PngRowsPerBlock(rowBytes + 1), 2);
  std::vector<unsigned char> picture(rowBytes * static_cast<std::size_t>(image.height));
  // A byte pattern that varies along and across rows, so the Paeth filter has real differences to
  // encode.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<unsigned char>((i * 7 + i / 997) & 0xFF);
  const ScratchDirectory directory;
  TestRunner two(2);
  WritePng(
      directory / "whole.png", image,
      [&](std::int32_t first, std::int32_t count, unsigned char* bytes) {
        // The callback copies rows first through first + count - 1 of the picture into the
        // writer's buffer.
        std::copy_n(picture.begin() + static_cast<std::ptrdiff_t>(first * rowBytes), count * rowBytes, bytes);
      },
      {}, {});
  const std::vector<std::uint8_t> expected = ReadBytes(directory / "whole.png");
  // Four splittings of the 9 rows: single rows, equal thirds, uneven bands, and one band of
  // everything.
  for (const std::vector<std::int32_t>& bands :
       std::vector<std::vector<std::int32_t>>{{1, 1, 1, 1, 1, 1, 1, 1, 1}, {3, 3, 3}, {1, 4, 4}, {9}}) {
    PngStream png(directory / "bands.png", image, two.Threads(), {});
    std::int32_t given = 0;
    for (const std::int32_t count : bands) {
      png.Write(count, [&](std::int32_t first, std::int32_t n, unsigned char* bytes) {
        // first counts from the start of this band, so the rows already given are added to it.
        std::copy_n(picture.begin() + static_cast<std::ptrdiff_t>((given + first) * rowBytes), n * rowBytes, bytes);
      });
      given += count;
    }
    png.Finish();
    EXPECT_TRUE(ReadBytes(directory / "bands.png") == expected) << bands.size() << " bands";
  }
}

TEST(GeoTiffLayout, MapsUpTo4097PointsKeepTheirStripsLargerOnesAreCloudOptimized) {
  const struct {
    std::int32_t columns, rows;
    bool cloudOptimized;  // asked for
    bool bigTiff, tiled;
  } cases[] = {
      {4097, 4097, false, false, false},
      {4098, 4097, false, false, true},
      {65, 65, true, false, true},
      {8193, 8193, false, false, true},
      {32768, 32257, false, false, true},  // a COG is a BigTIFF by its size once written
      {262145, 262145, false, false, true},
      {262145, 1, false, false, false},
      {262145, 1, true, false, true},
  };
  for (const auto& c : cases) {
    // Square maps up to 4097 points keep strips; one more column, or asking for a cloud-optimized
    // file, makes the map tiled. A 262145 x 1 map keeps its strip unless a cloud-optimized file is
    // asked for.
    const GeoTiffLayout layout = GeoTiffLayoutFor(c.columns, c.rows, c.cloudOptimized);
    EXPECT_EQ(layout.bigTiff, c.bigTiff) << c.columns << " x " << c.rows;
    EXPECT_EQ(layout.tiled, c.tiled) << c.columns << " x " << c.rows;
  }
  // Strips: a BigTIFF above 4 GiB less 64 MiB of heights.
  const GeoTiffLimits strips{GeoTiffLimits{}.classicBytes, ~std::uint64_t{0}};
  // 32768 x 32256 float heights take 4,227,858,432 bytes, exactly 4 GiB less 64 MiB, so the file
  // stays classic. One more row of heights passes the limit and makes a BigTIFF.
  EXPECT_FALSE(GeoTiffLayoutFor(32768, 32256, false, strips).bigTiff);
  EXPECT_TRUE(GeoTiffLayoutFor(32768, 32257, false, strips).bigTiff);
}

// A TIFF file opened for reading, closed at the end of the scope.
struct OpenedTiff {
  TIFF* tiff;
  // TIFFOpen returns null when the file cannot be opened; the tests assert on that null.
  explicit OpenedTiff(const std::string& path) : tiff(TIFFOpen(path.c_str(), "r")) {}
  ~OpenedTiff() {
    if (tiff) TIFFClose(tiff);
  }
};

TEST(CloudGeoTiff, LibtiffReadsBackEveryTileOfEveryLevel) {
  const struct {
    const char* name;
    std::int32_t columns, rows;
    bool classic;  // within classic TIFF's limits, or made a BigTIFF
    std::int32_t overviews;
  } cases[] = {
      {"one point", 1, 1, false, 0},
      {"one row of tiles", 300, 7, true, 1},
      {"partial tiles at both edges", 513, 259, false, 2},
      {"whole tiles", 512, 256, true, 1},
      {"2^k + 1 points, taller than wide", 257, 1025, true, 3},
      {"three overviews", 1025, 600, false, 3},
  };
  const ScratchDirectory directory;
  TestRunner two(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TestMap test("tiles", Wavy(c.columns, c.rows), c.columns, c.rows);
    const std::string path = directory / "tiled.tif";
    // A classic case gets the default classic limit; any other case gets zero, which makes a
    // BigTIFF. A strip byte limit of zero makes the file tiled.
    const GeoTiffLimits limits{c.classic ? GeoTiffLimits{}.classicBytes : 0, 0};
    // The temporary writer lives until WriteInBands has finished the file, so the file is complete
    // when it is opened below.
    WriteInBands(*OpenGeoTiffBands(test.map, path, two.Threads(), {}, limits), test.heights, c.columns, c.rows,
                 kSplittings[1]);
    const OpenedTiff file(path);
    ASSERT_TRUE(file.tiff);
    EXPECT_EQ(TIFFIsBigTIFF(file.tiff) != 0, !c.classic);
    EXPECT_EQ(static_cast<std::int32_t>(TIFFNumberOfDirectories(file.tiff)), c.overviews + 1);
    // Each level takes every step-th row and column of the map.
    std::int32_t step = 1;
    for (std::int32_t level = 0; level <= c.overviews; ++level, step *= 2) {
      SCOPED_TRACE(level);
      ASSERT_TRUE(TIFFSetDirectory(file.tiff, static_cast<tdir_t>(level)));
      ASSERT_TRUE(TIFFIsTiled(file.tiff));
      std::uint32_t width = 0, length = 0, tileWidth = 0, tileLength = 0, subfileType = 0;
      std::uint16_t compression = 0, predictor = 0;
      TIFFGetField(file.tiff, TIFFTAG_IMAGEWIDTH, &width);
      TIFFGetField(file.tiff, TIFFTAG_IMAGELENGTH, &length);
      TIFFGetField(file.tiff, TIFFTAG_TILEWIDTH, &tileWidth);
      TIFFGetField(file.tiff, TIFFTAG_TILELENGTH, &tileLength);
      TIFFGetField(file.tiff, TIFFTAG_COMPRESSION, &compression);
      TIFFGetField(file.tiff, TIFFTAG_PREDICTOR, &predictor);
      // The defaulted read gives 0 where a directory has no subfile type, as the full-resolution
      // level may not.
      TIFFGetFieldDefaulted(file.tiff, TIFFTAG_SUBFILETYPE, &subfileType);
      // Rounded up: for 513 columns, step 2 gives 257 and step 4 gives 129, which are columns 0,
      // 2, ..., 512 and 0, 4, ..., 512.
      const std::int32_t columns = (c.columns + step - 1) / step;
      const std::int32_t rows = (c.rows + step - 1) / step;
      EXPECT_EQ(width, static_cast<std::uint32_t>(columns));
      EXPECT_EQ(length, static_cast<std::uint32_t>(rows));
      EXPECT_EQ(subfileType, level == 0 ? 0u : static_cast<std::uint32_t>(FILETYPE_REDUCEDIMAGE));
      EXPECT_EQ(tileWidth, static_cast<std::uint32_t>(kGeoTiffTileSide));
      EXPECT_EQ(tileLength, static_cast<std::uint32_t>(kGeoTiffTileSide));
      EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
      EXPECT_EQ(predictor, PREDICTOR_FLOATINGPOINT);
      const std::size_t side = static_cast<std::size_t>(kGeoTiffTileSide);
      std::vector<float> tile(side * side);
      std::size_t wrong = 0;
      for (std::int32_t y = 0; y < rows; y += kGeoTiffTileSide) {
        for (std::int32_t x = 0; x < columns; x += kGeoTiffTileSide) {
          const tmsize_t size = static_cast<tmsize_t>(tile.size() * sizeof(float));
          // Every tile decodes to a full tile of bytes, even at the image's edges, where only the
          // part inside the image is compared below.
          ASSERT_EQ(TIFFReadEncodedTile(file.tiff, TIFFComputeTile(file.tiff, x, y, 0, 0), tile.data(), size), size);
          for (std::int32_t r = y; r < std::min(rows, y + kGeoTiffTileSide); ++r) {
            for (std::int32_t column = x; column < std::min(columns, x + kGeoTiffTileSide); ++column) {
              const float read = tile[static_cast<std::size_t>(r - y) * side + static_cast<std::size_t>(column - x)];
              // Level points come from column * step and row * step of the full-resolution map.
              const float point = test.heights[static_cast<std::size_t>(column) * step +
                                               static_cast<std::size_t>(r) * step * c.columns];
              // Bits are compared, not values, so any change to a height's encoding counts as
              // wrong.
              wrong += testing::FloatBits(read) != testing::FloatBits(point);
            }
          }
        }
      }
      EXPECT_EQ(wrong, 0u);
    }
  }
}

TEST(CloudGeoTiff, TheSameBytesWhereTheRoomBeforeTheMainTilesIsInsertedOrCopied) {
  // Heights that hardly compress, so that the main tiles pass 16 MiB and
  // start on a 64 KiB boundary: the room before them is inserted where the
  // file system can (ext4, XFS), the tiles moved where it cannot (tmpfs).
  const std::int32_t side = 2300;
  std::vector<float> noise(static_cast<std::size_t>(side) * side);
  std::uint32_t state = 12345;
  for (float& height : noise) {
    // A linear congruential step that wraps modulo 2^32; its top 24 bits become heights from 0 to
    // about 16777.
    state = state * 1664525u + 1013904223u;
    height = static_cast<float>(state >> 8) * 0.001f;
  }
  const TestMap test("noise", noise, side, side);
  const ScratchDirectory directory;
  std::vector<std::string> paths = {directory / "disk.tif"};
  std::error_code error;
  // A directory under /dev/shm that is named after the process, so that test runs happening at
  // once do not collide.
  const std::filesystem::path memory = std::filesystem::path("/dev/shm") / ("cog-test-" + std::to_string(getpid()));
  // The error_code overload keeps a failed create from throwing; without the memory directory,
  // only the disk file is written and checked.
  if (std::filesystem::create_directory(memory, error)) paths.push_back((memory / "memory.tif").string());
  TestRunner two(2);
  for (const std::string& path : paths) {
    WriteInBands(*OpenGeoTiffBands(test.map, path, two.Threads(), {}, kTiled), test.heights, side, side,
                 kSplittings[1]);
  }
  const std::vector<std::uint8_t> written = ReadBytes(paths[0]);
  // Above 17 MiB, the main tiles must lie past 16 MiB.
  ASSERT_GT(written.size(), std::size_t{17} << 20);
  const OpenedTiff file(paths[0]);
  ASSERT_TRUE(file.tiff);
  std::uint64_t* offsets = nullptr;
  // libtiff gives tile offsets as 64-bit values. The first offset belongs to the full-resolution
  // level, the directory TIFFOpen starts on.
  ASSERT_TRUE(TIFFGetField(file.tiff, TIFFTAG_TILEOFFSETS, &offsets));
  EXPECT_EQ(offsets[0] % 65536, 0u);
  if (paths.size() > 1) {
    // The file written in memory must match the disk file byte for byte; the memory directory is
    // then removed.
    EXPECT_TRUE(ReadBytes(paths[1]) == written);
    std::filesystem::remove_all(memory);
  }
}

}  // namespace
}  // namespace fractal::heightmaps
