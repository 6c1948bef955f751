// Raw tile sets written from bands of rows: every tile is the file that the
// whole-map writer gives for its region, whatever the bands' heights, also
// with more tiles than a whole-map run allows.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileReaders.h"
#include "HeightmapWriters.h"
#include "TestTerrain.h"
#include "TileSetBands.h"
#include "Tiles.h"

namespace fractal::heightmaps {
namespace {

using testing::ReadBytes;
using testing::ScratchDirectory;

// A raw tile set as a streamed run writes it: tile (x, y) to
// paths[x + y * count], in format, with map's range and entries.
TileSetBands RawTileSet(HeightmapFormat format, const MapDescription& map, const TileLayout& layout,
                        const std::vector<std::string>& paths) {
  return TileSetBands(layout, [=](std::int32_t x, std::int32_t y, const GridRegion& region) {
    MapDescription tile = map;
    tile.grid = HeightGrid{nullptr, region.columns, region.rows, map.grid.spacing};
    return OpenHeightmapBands(format, tile, paths.at(static_cast<std::size_t>(x + y * layout.count)));
  });
}

TEST(RawTileSetBands, TilesAreTheWholeMapWritersFilesForAnyBands) {
  const TestTerrain<257> terrain;
  const struct {
    const char* name;
    HeightmapFormat format;
    std::int32_t count;
    std::vector<std::int32_t> bandRows;  // repeated until the map ends
  } cases[] = {
      {"one row at a time", HeightmapFormat::Raw16, 4, {1}},
      {"bands ending on shared rows", HeightmapFormat::Raw32, 4, {64}},
      {"bands crossing several rows of tiles", HeightmapFormat::Raw16, 8, {7, 100, 3}},
      {"32 x 32 tiles of 9 points", HeightmapFormat::Raw32, 32, {5, 40}},
      {"one tile", HeightmapFormat::Raw16, 1, {257}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDirectory directory;
    const TileLayout layout{c.count, 256 / c.count + 1, 256 / c.count + 1};
    std::vector<std::string> paths;
    for (std::int32_t y = 0; y < c.count; ++y) {
      for (std::int32_t x = 0; x < c.count; ++x) {
        paths.push_back(directory / ("t" + std::to_string(x) + "_" + std::to_string(y)));
      }
    }
    TileSetBands writer = RawTileSet(c.format, terrain.map, layout, paths);
    std::size_t next = 0;
    for (std::int32_t row = 0; row < 257;) {
      const std::int32_t rows = std::min(c.bandRows[next++ % c.bandRows.size()], 257 - row);
      writer.Write(terrain.heights.data() + static_cast<std::size_t>(row) * 257, rows, 257);
      row += rows;
    }
    writer.Finish();

    for (std::int32_t y = 0; y < c.count; ++y) {
      for (std::int32_t x = 0; x < c.count; ++x) {
        const GridRegion region = layout.Region(x, y);
        std::vector<float> tile(static_cast<std::size_t>(region.columns) * region.rows);
        CopyRegion(terrain.map.grid, region, tile.data());
        MapDescription part = terrain.map;
        part.grid = HeightGrid{tile.data(), region.columns, region.rows, 30.0f};
        const std::string expected = directory / "expected";
        WriteHeightmap(c.format, part, expected, {});
        ASSERT_EQ(ReadBytes(paths[static_cast<std::size_t>(x + y * c.count)]), ReadBytes(expected))
            << "tile " << x << ", " << y;
      }
    }
  }
}

TEST(RawTileSetBands, RefusesRowsBeyondTheMapAndASetEndedEarly) {
  const TestTerrain<65> terrain;
  const ScratchDirectory directory;
  const TileLayout layout{2, 33, 33};
  const std::vector<std::string> paths{directory / "a", directory / "b", directory / "c", directory / "d"};
  TileSetBands writer = RawTileSet(HeightmapFormat::Raw32, terrain.map, layout, paths);
  writer.Write(terrain.heights.data(), 60, 65);
  EXPECT_THROW(writer.Write(terrain.heights.data(), 6, 65), std::logic_error);
  EXPECT_THROW(writer.Finish(), std::logic_error);
}

TEST(RawTileSetBands, ReportsAFileThatCannotBeCreated) {
  const TestTerrain<65> terrain;
  const ScratchDirectory directory;
  const TileLayout layout{2, 33, 33};
  const std::vector<std::string> paths{directory / "a", directory / "b", directory / "missing/c",
                                       directory / "d"};
  TileSetBands writer = RawTileSet(HeightmapFormat::Raw16, terrain.map, layout, paths);
  writer.Write(terrain.heights.data(), 32, 65);
  // Row 32 is the first of the second row of tiles, whose first file cannot be made.
  EXPECT_THROW(writer.Write(terrain.heights.data() + 32 * 65, 33, 65), WriteError);
}

}  // namespace
}  // namespace fractal::heightmaps
