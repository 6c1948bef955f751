// The preview, the normal map and tile sets written from bands of rows: any
// splitting of the rows gives the whole-map writers' bytes, tiles get
// exactly their rows, and failures come out of the tiles' writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileReaders.h"
#include "HeightmapWriters.h"
#include "NormalMap.h"
#include "PngWriter.h"
#include "PreviewBands.h"
#include "TestTerrain.h"
#include "TileMosaic.h"
#include "TileSetBands.h"
#include "Tiles.h"

namespace fractal::heightmaps {
namespace {

using testing::ReadBytes;
using testing::ScratchDirectory;

// The rows of a grid in the order a writer is fed them, stride apart.
struct FedRows {
  std::vector<float> heights;
  std::size_t stride;
  // Row r starts r * stride floats in. When there is padding, the stride is wider than the
  // columns, so a reader has to step by stride.
  const float* Row(std::int32_t r) const { return heights.data() + static_cast<std::size_t>(r) * stride; }
};

// Copies the grid row by row into rows that lie stride apart, starting from the last row when
// reversed. The padding gap is filled with -1e30, a value far outside any height.
FedRows Arrange(const HeightGrid& grid, bool reversed, std::int32_t padding) {
  FedRows fed{{}, static_cast<std::size_t>(grid.columns + padding)};
  fed.heights.assign(fed.stride * static_cast<std::size_t>(grid.rows), -1.0e30f);
  for (std::int32_t r = 0; r < grid.rows; ++r) {
    const float* row = GridRow(grid, reversed ? grid.rows - 1 - r : r);
    std::copy_n(row, grid.columns, fed.heights.begin() + static_cast<std::ptrdiff_t>(r * fed.stride));
  }
  return fed;
}

// How the rows are cut into bands, and how far apart they lie.
struct Splitting {
  const char* name;
  std::vector<std::int32_t> bands;  // repeated until the rows end
  std::int32_t padding;             // stride minus columns
};

// Band lengths repeat in a cycle. 1 << 30 is longer than any grid here, so Feed cuts it down to
// all the remaining rows in one call.
const Splitting kSplittings[] = {
    {"one row at a time", {1}, 0},
    {"odd sizes", {7, 100, 3}, 0},
    {"all at once", {1 << 30}, 0},
    {"a stride wider than the rows", {16, 5}, 3},
};

// Feeds rows [first, end) of fed to writer in the splitting's bands, then
// finishes it.
void Feed(BandWriter& writer, const FedRows& fed, std::int32_t first, std::int32_t end, const Splitting& splitting,
          std::int32_t columnOffset = 0) {
  std::size_t next = 0;
  for (std::int32_t row = first; row < end;) {
    // The band cycles through splitting.bands and is cut at end. For example, {16, 5} over 257
    // rows gives twelve 16 + 5 pairs (252 rows), and the thirteenth 16 is cut to 5.
    const std::int32_t rows = std::min(splitting.bands[next++ % splitting.bands.size()], end - row);
    // columnOffset moves each row pointer to a region's first column, while the stride still steps
    // over whole fed rows.
    writer.Write(fed.Row(row) + columnOffset, rows, fed.stride);
    row += rows;
  }
  // Finish comes only after every row has been written. The band writers refuse a short feed here,
  // as the missing-rows test checks.
  writer.Finish();
}

// What a tile's writer is told of its map.
MapDescription TileMap(const GridRegion& region, HeightRange range) {
  MapDescription map;
  // The tile's grid has no heights pointer, because a band writer gets its rows through Write.
  // Only the region's size, a spacing of 30 and the whole map's range describe it.
  map.grid = HeightGrid{nullptr, region.columns, region.rows, 30.0f};
  map.range = range;
  return map;
}

// A part of the terrain as a grid of its own: a map that is no 2^k + 1
// square, with a NaN among its heights.
struct Corner {
  std::vector<float> heights;
  MapDescription map;
  Corner(const MapDescription& whole, std::int32_t columns, std::int32_t rows) {
    heights.resize(static_cast<std::size_t>(columns) * rows);
    // Copies the top-left columns x rows of the whole map and then puts a NaN at row 3, column 5.
    // Everything else in the description, such as the range and row order, stays the whole map's.
    CopyRegion(whole.grid, {0, 0, columns, rows}, heights.data());
    heights[static_cast<std::size_t>(columns) * 3 + 5] = std::numeric_limits<float>::quiet_NaN();
    map = whole;
    map.grid = HeightGrid{heights.data(), columns, rows, 30.0f};
  }
};

TEST(PreviewBands, AnySplittingGivesTheWholeMapPreview) {
  // For each case, the file from the whole-map writer is the reference. Every splitting, both
  // feeding directions and both thread counts must reproduce it byte for byte.
  const TestTerrain<257> terrain;
  const Corner corner(terrain.map, 200, 131);
  const struct {
    const char* name;
    const MapDescription& map;
    std::int32_t previewSize;
  } cases[] = {
      {"a pixel a point", terrain.map, 4096},
      {"blocks of 5, the last ones narrower", terrain.map, 64},
      {"blocks of 3", terrain.map, 100},
      {"a corner in blocks of 4, the last row of blocks 3 rows", corner.map, 64},
      {"a corner a pixel a point", corner.map, 300},
  };
  const ScratchDirectory directory;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WritePreview(c.map, directory / "whole.png", {}, {}, c.previewSize);
    const auto whole = ReadBytes(directory / "whole.png");
    for (const Splitting& splitting : kSplittings) {
      SCOPED_TRACE(splitting.name);
      // Fed in the grid's order, or from its last row.
      for (const bool fromLastRow : {false, true}) {
        const FedRows fed = Arrange(c.map.grid, fromLastRow, splitting.padding);
        for (const unsigned threads : {1u, 4u}) {
          MapDescription description = c.map;
          // The heights pointer is cleared so that the band writer can see only the rows that Feed
          // gives it.
          description.grid.heights = nullptr;
          const WriterThreads writerThreads{SerialRunner(), threads};
          const auto writer =
              fromLastRow ? OpenPreviewBandsFromLastRow(description, directory / "bands.png", writerThreads,
                                                        c.previewSize)
                          : OpenPreviewBands(description, directory / "bands.png", writerThreads, {}, c.previewSize);
          Feed(*writer, fed, 0, c.map.grid.rows, splitting);
          ASSERT_EQ(ReadBytes(directory / "bands.png"), whole) << threads << " threads, from the last row "
                                                                << fromLastRow;
        }
      }
    }
  }
}

// The rows a normal map of region is fed: its own and one each side where
// the map has them, in pictureOrder.
struct NormalFeed {
  bool reversed;
  std::int32_t first, end;
};

NormalFeed NormalFeedOf(const MapDescription& map, RowOrder pictureOrder, const GridRegion& region) {
  // The feed is reversed when the picture's row order differs from the grid's, and the region's
  // first row is then counted from the grid's bottom. For example, region rows 112..128 of 129
  // start at fed row 129 - 112 - 17 = 0.
  const bool reversed = pictureOrder != map.rowOrder;
  const std::int32_t first = reversed ? map.grid.rows - region.firstRow - region.rows : region.firstRow;
  // Adds one context row on each side, clamped to the grid. A region starting at fed row 0 with 9
  // rows is fed rows [0, 10).
  return {reversed, std::max(first - 1, 0), std::min(first + region.rows + 1, map.grid.rows)};
}

struct NormalCase {
  const char* name;
  NormalConvention convention;
  NormalEdges edges;
  bool flippedGrid;  // the grid south up, shown north up
  GridRegion region;
};

TEST(NormalMapBands, AnySplittingGivesTheWholeMapNormalsAndTheirPixels) {
  constexpr std::int32_t n = 129;
  const TestTerrain<n> terrain;
  std::vector<float> flippedHeights(terrain.heights.size());
  for (std::int32_t r = 0; r < n; ++r) {
    // Grid row r goes to row n - 1 - r, so the flipped grid, stored south up, holds the same
    // terrain as the test terrain's grid.
    std::copy_n(GridRow(terrain.map.grid, r), n, flippedHeights.begin() + static_cast<std::ptrdiff_t>((n - 1 - r) * n));
  }
  MapDescription flipped = terrain.map;
  flipped.grid.heights = flippedHeights.data();
  flipped.rowOrder = RowOrder::SouthUp;
  const Corner corner(terrain.map, 90, 70);

  const NormalCase cases[] = {
      {"whole, wrapped", NormalConvention::OpenGl, NormalEdges::Wrap, false, {0, 0, n, n}},
      {"whole, one-sided", NormalConvention::DirectX, NormalEdges::Clamp, false, {0, 0, n, n}},
      {"inside the map", NormalConvention::OpenGl, NormalEdges::Wrap, false, {32, 16, 33, 17}},
      {"the top left corner, wrapped", NormalConvention::OpenGl, NormalEdges::Wrap, false, {0, 0, 33, 33}},
      {"the bottom right corner, wrapped", NormalConvention::DirectX, NormalEdges::Wrap, false, {96, 96, 33, 33}},
      {"the top edge, one-sided", NormalConvention::OpenGl, NormalEdges::Clamp, false, {64, 0, 65, 9}},
      {"one column and one row", NormalConvention::OpenGl, NormalEdges::Wrap, false, {128, 128, 1, 1}},
      {"flipped rows, whole, wrapped", NormalConvention::OpenGl, NormalEdges::Wrap, true, {0, 0, n, n}},
      {"flipped rows, the top edge", NormalConvention::DirectX, NormalEdges::Wrap, true, {32, 0, 33, 17}},
      {"flipped rows, the bottom edge, one-sided", NormalConvention::OpenGl, NormalEdges::Clamp, true,
       {0, 112, 17, 17}},
  };
  const ScratchDirectory directory;
  for (const NormalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MapDescription& map = c.flippedGrid ? flipped : terrain.map;
    const RowOrder pictureOrder = RowOrder::NorthUp;
    // The whole-map writer's bytes are the reference for every splitting below.
    WriteNormalMap(map, c.convention, pictureOrder, c.edges, c.region, directory / "whole.png", {});
    const auto whole = ReadBytes(directory / "whole.png");
    // The pixels are those of the normals computed on the grid.
    const auto picture = testing::ReadPng(directory / "whole.png");
    ASSERT_TRUE(picture);
    std::vector<std::uint8_t> expected(static_cast<std::size_t>(c.region.columns) * c.region.rows * 3);
    // NormalMapRows fills the expected RGB bytes, 3 per point, for the region's rows 0 up to rows.
    NormalMapRows(map, c.convention, pictureOrder, c.edges, c.region, 0, c.region.rows, expected.data());
    ASSERT_EQ(picture->bytes, expected);

    const NormalFeed feed = NormalFeedOf(map, pictureOrder, c.region);
    for (const Splitting& splitting : kSplittings) {
      SCOPED_TRACE(splitting.name);
      const FedRows fed = Arrange(map.grid, feed.reversed, splitting.padding);
      // The edge rows passed to the writer are fed rows n - 2 and 1, each moved to the region's
      // first column, in the order before and after.
      const NormalMapEdgeRows edgeRows{fed.Row(n - 2) + c.region.firstColumn, fed.Row(1) + c.region.firstColumn};
      MapDescription description = map;
      description.grid.heights = nullptr;
      const auto writer = OpenNormalMapBands(description, c.convention, pictureOrder, c.edges, c.region,
                                             directory / "bands.png", edgeRows, WriterThreads{SerialRunner(), 3});
      // Only the region's rows and their clamped context rows are fed, each shifted to the
      // region's first column.
      Feed(*writer, fed, feed.first, feed.end, splitting, c.region.firstColumn);
      ASSERT_EQ(ReadBytes(directory / "bands.png"), whole);
    }
  }
}

TEST(NormalMapBands, AWrappedEdgeNeedsItsRowBeyondTheMap) {
  const TestTerrain<65> terrain;
  MapDescription map = terrain.map;
  map.grid.heights = nullptr;
  const ScratchDirectory directory;
  const std::vector<float> row(65, 0.0f);
  const GridRegion top{0, 0, 17, 17};
  const GridRegion bottom{0, 48, 17, 17};
  // The top region has a row before it only by wrapping. It ends at row 17, so it needs no row
  // after, and clamped edges need no outside rows at all.
  EXPECT_TRUE(NeedsEdgeRowBefore(map, NormalEdges::Wrap, RowOrder::NorthUp, top));
  EXPECT_FALSE(NeedsEdgeRowAfter(map, NormalEdges::Wrap, RowOrder::NorthUp, top));
  EXPECT_FALSE(NeedsEdgeRowBefore(map, NormalEdges::Clamp, RowOrder::NorthUp, top));
  // Shown upside down, the region at the grid's bottom comes first.
  EXPECT_TRUE(NeedsEdgeRowBefore(map, NormalEdges::Wrap, RowOrder::SouthUp, bottom));
  // A wrapped top region with no row before it is refused with invalid_argument.
  EXPECT_THROW(OpenNormalMapBands(map, NormalConvention::OpenGl, RowOrder::NorthUp, NormalEdges::Wrap, top,
                                  directory / "n.png", {nullptr, row.data()}),
               std::invalid_argument);
  // Starting at column and row 60 with 17 points, the region would run to 77, past the map's 65,
  // so it is refused.
  EXPECT_THROW(OpenNormalMapBands(map, NormalConvention::OpenGl, RowOrder::NorthUp, NormalEdges::Wrap,
                                  {60, 60, 17, 17}, directory / "n.png"),
               std::invalid_argument);
  // With clamped edges the region needs no edge rows, so opening it without them is accepted.
  EXPECT_NO_THROW(OpenNormalMapBands(map, NormalConvention::OpenGl, RowOrder::NorthUp, NormalEdges::Clamp, top,
                                     directory / "n.png"));
}

TEST(BandWriters, FinishRefusesMissingRowsAndWriteRefusesExtraOnes) {
  const TestTerrain<65> terrain;
  MapDescription map = terrain.map;
  map.grid.heights = nullptr;
  const ScratchDirectory directory;
  const TileLayout layout{4, 17, 17};
  const struct {
    const char* name;
    std::function<std::unique_ptr<BandWriter>()> open;
    std::int32_t rows;  // the rows the writer takes
  } cases[] = {
      {"preview", [&] { return OpenPreviewBands(map, directory / "p.png", {}, {}, 20); }, 65},
      {"normal map",
       [&] {
         return OpenNormalMapBands(map, NormalConvention::OpenGl, RowOrder::NorthUp, NormalEdges::Clamp,
                                   {0, 0, 65, 65}, directory / "n.png");
       },
       65},
      {"tile set",
       [&] {
         return std::make_unique<TileSetBands>(layout, [&](std::int32_t x, std::int32_t y, const GridRegion& region) {
           return OpenPreviewBands(TileMap(region, map.range),
                                   directory / ("t" + std::to_string(x) + "_" + std::to_string(y) + ".png"));
         });
       },
       65},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A writer fed one row short must throw from Finish. A fresh writer asked for one row too many
    // must throw from Write itself.
    const auto early = c.open();
    early->Write(terrain.heights.data(), c.rows - 1, 65);
    EXPECT_THROW(early->Finish(), std::logic_error);
    const auto extra = c.open();
    EXPECT_THROW(extra->Write(terrain.heights.data(), c.rows + 1, 65), std::logic_error);
  }
}

// A tile's writer that keeps the rows it is fed.
struct Recorded {
  std::vector<float> heights;
  std::int32_t rows = 0;
  bool finished = false;
};

// Keeps a count of live writers in open_ and records the highest count in mostOpen, so a test can
// limit how many tile writers exist at the same time.
class RecordingWriter final : public BandWriter {
 public:
  RecordingWriter(Recorded& record, std::int32_t columns, int& open, int& mostOpen)
      : record_(record), columns_(columns), open_(open) {
    mostOpen = std::max(mostOpen, ++open_);
  }
  ~RecordingWriter() override { --open_; }
  void Write(const float* heights, std::int32_t rows, std::size_t stride) override {
    for (std::int32_t r = 0; r < rows; ++r) {
      const float* row = heights + static_cast<std::size_t>(r) * stride;
      // Only the first columns_ floats of each row are kept, which drops any stride gap.
      record_.heights.insert(record_.heights.end(), row, row + columns_);
    }
    record_.rows += rows;
  }
  void Finish() override { record_.finished = true; }

 private:
  Recorded& record_;
  std::int32_t columns_;
  int& open_;
};

TEST(TileSetBands, EveryTileGetsItsRowsAndTheirContextOneRowOfTilesAtATime) {
  const TestTerrain<257> terrain;
  const struct {
    const char* name;
    std::int32_t count;
    std::int32_t contextRows;
    bool fedFromLastRow = false;
  } cases[] = {
      {"4 x 4 tiles", 4, 0},
      {"32 x 32 tiles of 9 points", 32, 0},
      {"64 x 64 tiles of 5 points, with context rows", 64, 1},
      {"one tile with context rows", 1, 1},
      {"8 x 8 tiles fed from the map's last row, with context rows", 8, 1, true},
      {"2 x 2 tiles fed from the map's last row", 2, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TileLayout layout = *LayoutTiles(257, 257, c.count, 64);
    for (const Splitting& splitting : kSplittings) {
      SCOPED_TRACE(splitting.name);
      std::vector<Recorded> records(static_cast<std::size_t>(c.count) * c.count);
      int open = 0;
      int mostOpen = 0;
      TileSetBands tiles(
          layout,
          [&](std::int32_t x, std::int32_t y, const GridRegion& region) {
            // Tile (x, y) records into records[x + y * count], the same index the checks read
            // back.
            return std::make_unique<RecordingWriter>(records[static_cast<std::size_t>(x + y * c.count)],
                                                     region.columns, open, mostOpen);
          },
          c.contextRows, c.fedFromLastRow);
      Feed(tiles, Arrange(terrain.map.grid, c.fedFromLastRow, splitting.padding), 0, 257, splitting);
      // Every tile writer must be destroyed once Feed returns, and no more than two rows of tiles'
      // writers may be alive at once.
      EXPECT_EQ(open, 0);
      EXPECT_LE(mostOpen, 2 * c.count);
      for (std::int32_t y = 0; y < c.count; ++y) {
        for (std::int32_t x = 0; x < c.count; ++x) {
          GridRegion region = layout.Region(x, y);
          // The expected rows widen the region by contextRows on each side, clamped to 0 and 257.
          // For example, firstRow 4 with 5 rows and one context row gives first 3 and min(10, 257)
          // - 3 = 7 rows.
          const std::int32_t first = std::max(region.firstRow - c.contextRows, 0);
          region.rows = std::min(region.firstRow + region.rows + c.contextRows, 257) - first;
          region.firstRow = first;
          std::vector<float> expected(static_cast<std::size_t>(region.columns) * region.rows);
          CopyRegion(terrain.map.grid, region, expected.data());
          if (c.fedFromLastRow) {
            // The tile's rows, and its context, from its last.
            for (std::int32_t r = 0; r < region.rows / 2; ++r) {
              std::swap_ranges(expected.begin() + static_cast<std::ptrdiff_t>(r) * region.columns,
                               expected.begin() + static_cast<std::ptrdiff_t>(r + 1) * region.columns,
                               expected.begin() + static_cast<std::ptrdiff_t>(region.rows - 1 - r) * region.columns);
            }
          }
          const Recorded& record = records[static_cast<std::size_t>(x + y * c.count)];
          ASSERT_TRUE(record.finished) << x << ", " << y;
          ASSERT_EQ(record.heights, expected) << x << ", " << y;
        }
      }
    }
  }
}

TEST(TileSetBands, NormalMapTilesAreTheWholeMapsRegionsInEitherRowOrder) {
  constexpr std::int32_t n = 129;
  const TestTerrain<n> terrain;
  const TileLayout layout{4, 33, 33};
  const ScratchDirectory directory;
  for (const RowOrder pictureOrder : {RowOrder::NorthUp, RowOrder::SouthUp}) {
    SCOPED_TRACE(pictureOrder == RowOrder::NorthUp ? "in the grid's order" : "upside down");
    // Fed in the picture's order: from the grid's last row when upside down.
    const bool reversed = pictureOrder != terrain.map.rowOrder;
    const FedRows fed = Arrange(terrain.map.grid, reversed, 0);
    MapDescription description = terrain.map;
    description.grid.heights = nullptr;
    TileSetBands tiles(
        layout,
        [&](std::int32_t x, std::int32_t, const GridRegion& region) {
          // Each tile gets the wrapped neighbours from fed rows n - 2 and 1, starting at its own
          // first column.
          const NormalMapEdgeRows edgeRows{fed.Row(n - 2) + region.firstColumn, fed.Row(1) + region.firstColumn};
          return OpenNormalMapBands(description, NormalConvention::OpenGl, pictureOrder, NormalEdges::Wrap, region,
                                    directory / ("b" + std::to_string(x) + "_" + std::to_string(region.firstRow)),
                                    edgeRows);
        },
        1, reversed);
    // kSplittings[1] feeds the rows in the repeating 7, 100, 3 cycle.
    Feed(tiles, fed, 0, n, kSplittings[1]);
    for (std::int32_t y = 0; y < layout.count; ++y) {
      for (std::int32_t x = 0; x < layout.count; ++x) {
        const GridRegion region = layout.Region(x, y);
        const std::string name = std::to_string(x) + "_" + std::to_string(region.firstRow);
        // Each tile's reference file comes from the whole-map writer on the same region and
        // picture order.
        WriteNormalMap(terrain.map, NormalConvention::OpenGl, pictureOrder, NormalEdges::Wrap, region,
                       directory / ("w" + name), {});
        ASSERT_EQ(ReadBytes(directory / ("b" + name)), ReadBytes(directory / ("w" + name))) << x << ", " << y;
        const auto picture = testing::ReadPng(directory / ("b" + name));
        ASSERT_TRUE(picture);
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(region.columns) * region.rows * 3);
        NormalMapRows(terrain.map, NormalConvention::OpenGl, pictureOrder, NormalEdges::Wrap, region, 0, region.rows,
                      expected.data());
        ASSERT_EQ(picture->bytes, expected) << x << ", " << y;
      }
    }
  }
}

class FailingWriter final : public BandWriter {
 public:
  // Throws on the first Write, so the failure comes up while rows are being fed and not at Finish.
  void Write(const float*, std::int32_t, std::size_t) override { throw WriteError("cannot write 'tile': disk full"); }
  void Finish() override {}
};

TEST(TileSetBands, ATilesFailureComesOutAsWriteError) {
  const TestTerrain<65> terrain;
  const TileLayout layout{4, 17, 17};
  const ScratchDirectory directory;
  const struct {
    const char* name;
    TileWriterFactory factory;
  } cases[] = {
      {"a tile's file cannot be created",
       [&](std::int32_t x, std::int32_t y, const GridRegion& region) {
         // Only tile (2, 1) gets a path inside a directory that does not exist. The other tiles
         // share t.png.
         const std::string path = x == 2 && y == 1 ? directory / "missing/t.png" : directory / "t.png";
         return OpenPreviewBands(TileMap(region, terrain.map.range),
                                 path);
       }},
      {"a tile's writer fails",
       [&](std::int32_t, std::int32_t y, const GridRegion& region) -> std::unique_ptr<BandWriter> {
         if (y == 2) return std::make_unique<FailingWriter>();
         return OpenPreviewBands(TileMap(region, terrain.map.range),
                                 directory / "t.png");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TileSetBands tiles(layout, c.factory);
    // Rows are fed in bands of 8, and the last band is cut to 1 (65 = 8 * 8 + 1). Finish is never
    // called, so even a tile file that cannot be created must fail inside Write.
    EXPECT_THROW(
        {
          for (std::int32_t row = 0; row < 65; row += 8) {
            tiles.Write(terrain.heights.data() + static_cast<std::size_t>(row) * 65, std::min(8, 65 - row), 65);
          }
        },
        WriteError);
  }
}

TEST(TileMosaic, NamesEveryTileAtItsPlaceInTheSameBytesEachTime) {
  const TestTerrain<65> terrain;
  TileManifest manifest{{2, 33, 33}, "{stem}_{x}_{y}", HeightmapFormat::GeoTiff, std::nullopt, {}};
  for (std::int32_t y = 0; y < 2; ++y) {
    for (std::int32_t x = 0; x < 2; ++x) {
      // The "&" in each tile name must appear escaped as &amp; in the mosaic's text.
      manifest.tiles.push_back({x, y, "a&b_" + std::to_string(x) + "_" + std::to_string(y) + ".tif", "", "", {}, {}});
    }
  }
  MapDescription map = terrain.map;
  map.epsg = 32633;
  map.rowOrder = RowOrder::SouthUp;
  const ScratchDirectory directory;
  WriteTileMosaic(manifest, map, directory / "one.vrt");
  // Writing the same manifest and map twice must give identical bytes.
  WriteTileMosaic(manifest, map, directory / "two.vrt");
  const auto bytes = ReadBytes(directory / "one.vrt");
  EXPECT_EQ(bytes, ReadBytes(directory / "two.vrt"));
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("rasterXSize=\"65\" rasterYSize=\"65\""), std::string::npos) << text;
  EXPECT_NE(text.find("EPSG:32633"), std::string::npos) << text;
  EXPECT_NE(text.find("a&amp;b_1_0.tif"), std::string::npos) << text;
  // Flipped rows: tile y 0 holds the map's southern half, at the bottom.
  EXPECT_NE(text.find("a&amp;b_0_0.tif</SourceFilename>\n      <SourceBand>1</SourceBand>\n"
                      "      <SrcRect xOff=\"0\" yOff=\"0\" xSize=\"33\" ySize=\"33\"/>\n"
                      "      <DstRect xOff=\"0\" yOff=\"32\""),
            std::string::npos)
      << text;
  // With a spacing of zero, the mosaic is refused with WriteError.
  map.grid.spacing = 0;
  EXPECT_THROW(WriteTileMosaic(manifest, map, directory / "three.vrt"), WriteError);
}

}  // namespace
}  // namespace fractal::heightmaps
