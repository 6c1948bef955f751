// The writers for engines and GIS tools: GeoTIFF as GDAL reads it, normal
// maps of fields whose normals are known, and the tiles' layout and names.
#include <fractal/Synthesis.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <optional>
#include <vector>

#include "FieldHash.h"
#include "FileReaders.h"
#include "HeightmapWriters.h"
#include "NormalMap.h"
#include "Tiles.h"

namespace fractal::heightmaps {
namespace {

using testing::FloatBits;
using testing::ScratchDirectory;

// A small grid with distinct heights, wider than tall.
struct SmallGrid {
  static constexpr std::int32_t kColumns = 5;
  static constexpr std::int32_t kRows = 3;
  std::vector<float> heights;
  MapDescription map;

  explicit SmallGrid(float spacing = 2.5f) {
    for (int i = 0; i < kColumns * kRows; ++i) heights.push_back(100.0f + 0.1f * static_cast<float>(i * i));
    map.grid = HeightGrid{heights.data(), kColumns, kRows, spacing};
    map.range = FindHeightRange(map.grid);
    map.software = "export test";
  }
};

TEST(GeoTiff, GdalReadsTheHeightsPixelSizeAndCompression) {
  const SmallGrid grid;
  const ScratchDirectory directory;
  WriteGeoTiff(grid.map, directory / "map.tif", {});
  const auto raster = testing::ReadWithGdal(directory / "map.tif");
  ASSERT_TRUE(raster);
  EXPECT_EQ(raster->type, "Float32");
  EXPECT_EQ(raster->width, SmallGrid::kColumns);
  EXPECT_EQ(raster->height, SmallGrid::kRows);
  EXPECT_EQ(raster->compression, "DEFLATE");
  EXPECT_EQ(raster->predictor, "3");
  EXPECT_EQ(raster->areaOrPoint, "Point");
  // No coordinate system was asked for: GDAL sees only its unnamed local one.
  EXPECT_TRUE(raster->crs == "" || raster->crs == "local") << raster->crs;
  ASSERT_EQ(raster->values.size(), grid.heights.size());
  for (std::size_t i = 0; i < grid.heights.size(); ++i) {
    EXPECT_EQ(FloatBits(raster->values[i]), FloatBits(grid.heights[i])) << i;
  }
}

TEST(GeoTiff, PlacesTheGridAndItsTilesOnTheGround) {
  // GDAL turns point centres into pixel corners half a pixel out. Rows run
  // south from the map's first row; its last row lies on y = 0, or its
  // first point on the origin. A flipped grid is written north-up all the
  // same, where GIS tools expect it.
  const double s = 2.5;
  // Beyond a float's precision at these magnitudes: the origin stays double.
  const GroundPoint origin{500000.25, 5000000.125};
  const struct {
    const char* name;
    RowOrder order;
    GridPlacement placement;
    std::int32_t epsg;
    std::vector<double> geoTransform;
    std::string crs;
    std::optional<GroundPoint> origin = std::nullopt;
  } cases[] = {
      {"placed map", RowOrder::NorthUp, {}, 32633,
       {origin.x - s / 2, s, 0, origin.y + s / 2, 0, -s}, "EPSG:32633", origin},
      {"placed tile", RowOrder::NorthUp, {4, 2, 9, 9}, 0,
       {origin.x + 4 * s - s / 2, s, 0, origin.y - 2 * s + s / 2, 0, -s}, "local", origin},
      {"placed south of 0", RowOrder::NorthUp, {}, 0, {-100 - s / 2, s, 0, -7 + s / 2, 0, -s}, "local",
       GroundPoint{-100, -7}},
      {"whole map", RowOrder::NorthUp, {}, 0, {-s / 2, s, 0, 2 * s + s / 2, 0, -s}, "local"},
      {"tile", RowOrder::NorthUp, {4, 2, 9, 9}, 0, {4 * s - s / 2, s, 0, 6 * s + s / 2, 0, -s}, "local"},
      {"flipped rows", RowOrder::SouthUp, {}, 0, {-s / 2, s, 0, 2 * s + s / 2, 0, -s}, "local"},
      // Rows 2..4 of the flipped 9-row map are rows 4..6 of the map.
      {"flipped tile", RowOrder::SouthUp, {4, 2, 9, 9}, 0, {4 * s - s / 2, s, 0, 4 * s + s / 2, 0, -s}, "local"},
      {"coordinate system", RowOrder::NorthUp, {}, 32633, {-s / 2, s, 0, 2 * s + s / 2, 0, -s}, "EPSG:32633"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmallGrid grid;
    grid.map.rowOrder = c.order;
    grid.map.placement = c.placement;
    grid.map.epsg = c.epsg;
    grid.map.origin = c.origin;
    const ScratchDirectory directory;
    WriteGeoTiff(grid.map, directory / "map.tif", {});
    const auto raster = testing::ReadWithGdal(directory / "map.tif");
    ASSERT_TRUE(raster);
    EXPECT_EQ(raster->geoTransform, c.geoTransform);
    EXPECT_TRUE(raster->crs == c.crs || (c.crs == "local" && raster->crs.empty())) << raster->crs;
    ASSERT_EQ(raster->values.size(), grid.heights.size());
    for (std::int32_t r = 0; r < SmallGrid::kRows; ++r) {
      const std::int32_t gridRow = c.order == RowOrder::SouthUp ? SmallGrid::kRows - 1 - r : r;
      for (std::int32_t column = 0; column < SmallGrid::kColumns; ++column) {
        EXPECT_EQ(FloatBits(raster->values[column + r * SmallGrid::kColumns]),
                  FloatBits(grid.heights[column + gridRow * SmallGrid::kColumns]))
            << "row " << r << ", column " << column;
      }
    }
  }
}

TEST(GeoTiff, RefusesASpacingThatGivesNoPixelSize) {
  for (const float spacing : {0.0f, -0.0f, -2.5f}) {
    SCOPED_TRACE(spacing);
    const SmallGrid grid(spacing);
    const ScratchDirectory directory;
    EXPECT_THROW(WriteGeoTiff(grid.map, directory / "map.tif", {}), WriteError);
    EXPECT_TRUE(testing::DirectoryNames(directory.Path()).empty());
  }
}

unsigned char Encoded(double component) { return static_cast<unsigned char>(std::lround((component + 1) * 127.5)); }

TEST(NormalMap, APlaneGivesItsNormalEverywhere) {
  // h = 0.75 x - 0.25 y' with x along the columns and y' along the rows
  // (downwards): the slope towards the top of the picture is +0.25.
  constexpr std::int32_t kColumns = 6;
  constexpr std::int32_t kRows = 4;
  const float spacing = 2.0f;
  std::vector<float> heights;
  for (std::int32_t r = 0; r < kRows; ++r) {
    for (std::int32_t c = 0; c < kColumns; ++c) heights.push_back(0.75f * spacing * c - 0.25f * spacing * r);
  }
  MapDescription map;
  map.grid = HeightGrid{heights.data(), kColumns, kRows, spacing};
  map.range = FindHeightRange(map.grid);
  const double length = std::sqrt(0.75 * 0.75 + 0.25 * 0.25 + 1);
  const double nx = -0.75 / length;
  const double ny = -0.25 / length;  // the ground rises towards the top: the normal leans down the picture
  const double nz = 1 / length;
  for (std::int32_t r = 0; r < kRows; ++r) {
    for (std::int32_t c = 0; c < kColumns; ++c) {
      const Normal normal = NormalAt(map, NormalEdges::Clamp, c, r);
      ASSERT_NEAR(normal.x, nx, 1e-12);
      ASSERT_NEAR(normal.y, ny, 1e-12);
      ASSERT_NEAR(normal.z, nz, 1e-12);
    }
  }
  const struct {
    NormalConvention convention;
    unsigned char green;
  } cases[] = {{NormalConvention::OpenGl, Encoded(ny)}, {NormalConvention::DirectX, Encoded(-ny)}};
  for (const auto& c : cases) {
    const ScratchDirectory directory;
    WriteNormalMap(map, c.convention, RowOrder::NorthUp, NormalEdges::Clamp, {0, 0, kColumns, kRows},
                   directory / "n.png", {});
    const auto picture = testing::ReadPng(directory / "n.png");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, static_cast<std::uint32_t>(kColumns));
    EXPECT_EQ(picture->height, static_cast<std::uint32_t>(kRows));
    EXPECT_EQ(picture->bitDepth, 8);
    EXPECT_EQ(picture->colorType, PNG_COLOR_TYPE_RGB);
    for (std::size_t i = 0; i < picture->bytes.size(); i += 3) {
      ASSERT_EQ(picture->bytes[i], Encoded(nx)) << i / 3;
      ASSERT_EQ(picture->bytes[i + 1], c.green) << i / 3;
      ASSERT_EQ(picture->bytes[i + 2], Encoded(nz)) << i / 3;
    }
  }
  // Flat ground is the usual (128, 128, 255).
  EXPECT_EQ(Encoded(0), 128);
  EXPECT_EQ(Encoded(1), 255);
}

TEST(NormalMap, WrapsAroundASeamlessMapAndItsRegionsMatchTheWhole) {
  constexpr std::int32_t n = 65;
  std::vector<float> heights(n * n);
  GenerateHeightField(heights.data(), n - 1, 7, AmplitudeForMaxHeight(1000), RoughnessExponent(10));
  RescaleAndFlatten(heights.data(), n * n, 1000, 20);
  MapDescription map;
  map.grid = HeightGrid{heights.data(), n, n, 30.0f};
  map.range = FindHeightRange(map.grid);
  const ScratchDirectory directory;
  WriteNormalMap(map, NormalConvention::OpenGl, RowOrder::NorthUp, NormalEdges::Wrap, {0, 0, n, n},
                 directory / "whole.png", {});
  const auto whole = testing::ReadPng(directory / "whole.png");
  ASSERT_TRUE(whole);
  const auto pixel = [](const testing::PngPicture& picture, std::uint32_t c, std::uint32_t r) {
    const std::size_t i = (static_cast<std::size_t>(r) * picture.width + c) * 3;
    return std::vector<std::uint8_t>(picture.bytes.begin() + i, picture.bytes.begin() + i + 3);
  };
  // The last row and column repeat the first: the picture tiles.
  for (std::uint32_t k = 0; k < n; ++k) {
    ASSERT_EQ(pixel(*whole, 0, k), pixel(*whole, n - 1, k)) << "row " << k;
    ASSERT_EQ(pixel(*whole, k, 0), pixel(*whole, k, n - 1)) << "column " << k;
  }
  // A region is the same pixels as the whole picture there.
  const GridRegion region{32, 16, 33, 17};
  WriteNormalMap(map, NormalConvention::OpenGl, RowOrder::NorthUp, NormalEdges::Wrap, region,
                 directory / "part.png", {});
  const auto part = testing::ReadPng(directory / "part.png");
  ASSERT_TRUE(part);
  ASSERT_EQ(part->width, 33u);
  ASSERT_EQ(part->height, 17u);
  for (std::uint32_t r = 0; r < part->height; ++r) {
    for (std::uint32_t c = 0; c < part->width; ++c) {
      ASSERT_EQ(pixel(*part, c, r), pixel(*whole, c + 32, r + 16)) << c << ", " << r;
    }
  }

  // The grid flipped, shown north-up: the very bytes of the grid never
  // flipped, for the whole map and for the same ground in a region (rows
  // 16..32 of the map are rows 32..48 flipped).
  std::vector<float> flippedHeights;
  for (std::int32_t r = n - 1; r >= 0; --r) {
    flippedHeights.insert(flippedHeights.end(), heights.begin() + r * n, heights.begin() + (r + 1) * n);
  }
  MapDescription flipped = map;
  flipped.grid.heights = flippedHeights.data();
  flipped.rowOrder = RowOrder::SouthUp;
  const struct {
    GridRegion region;
    const char* name;
    const char* unflipped;
  } shown[] = {{{0, 0, n, n}, "flipped-whole.png", "whole.png"}, {{32, 32, 33, 17}, "flipped-part.png", "part.png"}};
  for (const auto& c : shown) {
    WriteNormalMap(flipped, NormalConvention::OpenGl, RowOrder::NorthUp, NormalEdges::Wrap, c.region,
                   directory / c.name, {});
    EXPECT_EQ(testing::ReadBytes(directory / c.name), testing::ReadBytes(directory / c.unflipped)) << c.name;
  }
}

TEST(Tiles, LayoutNeedsACountThatDividesTheSidesMinusOne) {
  const struct {
    std::int32_t columns, rows, count;
    std::optional<std::pair<std::int32_t, std::int32_t>> tile;
  } cases[] = {
      {257, 257, 1, {{257, 257}}}, {257, 257, 4, {{65, 65}}},   {257, 257, 16, {{17, 17}}},
      {257, 257, 32, std::nullopt},
      {1009, 1009, 2, {{505, 505}}}, {301, 201, 4, {{76, 51}}}, {257, 257, 3, std::nullopt},
      {257, 257, 0, std::nullopt},   {257, 257, -2, std::nullopt}, {257, 257, 512, std::nullopt},
      {301, 202, 4, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto layout = LayoutTiles(c.columns, c.rows, c.count);
    ASSERT_EQ(layout.has_value(), c.tile.has_value()) << c.columns << "x" << c.rows << " / " << c.count;
    if (!layout) continue;
    EXPECT_EQ(layout->tileColumns, c.tile->first);
    EXPECT_EQ(layout->tileRows, c.tile->second);
    // Neighbours share their edge; the last tile ends on the map's edge.
    const GridRegion last = layout->Region(c.count - 1, c.count - 1);
    EXPECT_EQ(last.firstColumn + last.columns, c.columns);
    EXPECT_EQ(last.firstRow + last.rows, c.rows);
    if (c.count > 1) {
      EXPECT_EQ(layout->Region(1, 0).firstColumn, layout->tileColumns - 1);
    }
  }
}

TEST(Tiles, NamesFollowThePattern) {
  const struct {
    const char* map;
    const char* pattern;
    std::int32_t x, y;
    const char* path;
  } cases[] = {
      {"out/terrain.png", kDefaultTileNamePattern, 0, 0, "out/terrain_x0_y0.png"},
      {"out/terrain.png", kDefaultTileNamePattern, 12, 3, "out/terrain_x12_y3.png"},
      {"terrain.r16", "tile_{y}_{x}", 1, 2, "tile_2_1.r16"},
      {"a/b.c/map", "{stem}-{x}-{y}-{stem}", 1, 0, "a/b.c/map-1-0-map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TilePath(c.map, c.pattern, c.x, c.y), c.path) << c.pattern;
  }
  EXPECT_EQ(TileManifestPath("out/terrain.png"), "out/terrain.tiles.json");

  const struct {
    const char* pattern;
    const char* problem;  // a part of the reason; "" when accepted
  } patterns[] = {
      {"{stem}_x{x}_y{y}", ""}, {"{x}{y}", ""},          {"tile_{x}", "both {x} and {y}"},
      {"{y}", "both"},          {"{x}/{y}", "'/'"},      {"{x}_{y}_{z}", "{z}"},
      {"{x}_{y", "without '}'"}, {"{x}_y}", "without '{'"}, {"", "both"},
  };
  for (const auto& p : patterns) {
    const std::string problem = TileNamePatternProblem(p.pattern);
    if (std::string(p.problem).empty()) {
      EXPECT_EQ(problem, "") << p.pattern;
    } else {
      EXPECT_NE(problem.find(p.problem), std::string::npos) << p.pattern << ": " << problem;
    }
  }
}

}  // namespace
}  // namespace fractal::heightmaps
