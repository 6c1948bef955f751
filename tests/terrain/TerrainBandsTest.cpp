// The terrain in bands of rows: every band, the range known before the first
// of them and the range found as they pass are the whole map's, bit for bit,
// for whole maps and corners, raw and rescaled, either row order.
#include <fractal/Synthesis.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "FieldHash.h"
#include "TerrainBands.h"
#include "TerrainGeneration.h"
#include "ThreadRunner.h"

namespace fractal::terrain {
namespace {

using heightmaps::FindHeightRange;
using heightmaps::HeightGrid;
using testing::FloatBits;

// The map as the in-memory path makes it: the whole map, its corner, its rows flipped.
std::vector<float> WholeMap(const TerrainEntries& entries, RowOrder order, ThreadRunner& threads) {
  std::vector<float> heights(static_cast<std::size_t>(entries.size) * static_cast<std::size_t>(entries.size));
  GenerateTerrain(entries, heights.data(), threads.Runner());
  const std::int32_t columns = heightmaps::KeptColumns(entries);
  const std::int32_t rows = heightmaps::KeptRows(entries);
  KeepCorner(heights.data(), entries.size, columns, rows);
  if (order == RowOrder::SouthUp) FlipRows(heights.data(), columns, rows);
  heights.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
  return heights;
}

// The bands put together, checking that they come in order and cover every row once.
std::vector<float> Banded(TerrainBands& bands) {
  std::vector<float> heights;
  std::int32_t nextRow = 0;
  bands.ForEachBand([&](const HeightBand& band) {
    EXPECT_EQ(band.firstRow, nextRow);
    EXPECT_EQ(band.columns, bands.Columns());
    nextRow = band.firstRow + band.rows;
    heights.insert(heights.end(), band.heights,
                   band.heights + static_cast<std::size_t>(band.rows) * static_cast<std::size_t>(band.columns));
  });
  EXPECT_EQ(nextRow, bands.Rows());
  return heights;
}

void ExpectSameBits(const std::vector<float>& banded, const std::vector<float>& whole) {
  ASSERT_EQ(banded.size(), whole.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) differing += FloatBits(banded[i]) != FloatBits(whole[i]);
  EXPECT_EQ(differing, 0u);
}

void ExpectSameRange(heightmaps::HeightRange banded, heightmaps::HeightRange whole) {
  EXPECT_EQ(FloatBits(banded.min), FloatBits(whole.min));
  EXPECT_EQ(FloatBits(banded.max), FloatBits(whole.max));
}

TEST(TerrainBands, AreTheWholeMapsRowsAndRange) {
  struct Case {
    const char* name;
    std::int32_t size, columns, rows;
    std::int32_t roughness, maxHeight, glaciation;
    bool raw;
    RowOrder order;
    unsigned slots;
  };
  const Case cases[] = {
      {"whole map", 257, 0, 0, 10, 1000, 20, false, RowOrder::NorthUp, 2},
      {"one slot", 257, 0, 0, 10, 1000, 20, false, RowOrder::NorthUp, 1},
      {"three slots, last group short", 513, 0, 0, 10, 1000, 20, false, RowOrder::NorthUp, 3},
      {"rows flipped", 513, 0, 0, 10, 1000, 20, false, RowOrder::SouthUp, 2},
      {"corner, rows flipped", 2049, 1500, 1100, 10, 1000, 20, false, RowOrder::SouthUp, 2},
      {"thin corner", 1025, 1025, 3, 10, 1000, 20, false, RowOrder::NorthUp, 2},
      {"narrow corner", 1025, 2, 700, 10, 1000, 20, false, RowOrder::NorthUp, 2},
      {"raw", 513, 0, 0, 10, 1000, 20, true, RowOrder::NorthUp, 2},
      {"raw corner", 1025, 300, 200, 10, 1000, 20, true, RowOrder::NorthUp, 2},
      // A negative maximum height turns the rescaling around: the lowest raw
      // point becomes the highest.
      {"negative maximum height", 257, 0, 0, 10, -700, 20, false, RowOrder::NorthUp, 2},
      {"negative maximum height, corner", 1025, 900, 517, 10, -700, 20, false, RowOrder::NorthUp, 2},
      {"roughest", 513, 0, 0, 100, 1000, 0, false, RowOrder::NorthUp, 2},
      {"smoothest, most flattened", 513, 0, 0, 0, 30000, 100, false, RowOrder::NorthUp, 2},
      {"flat", 129, 0, 0, 10, 0, 20, false, RowOrder::NorthUp, 2},
      {"2049", 2049, 0, 0, 10, 1000, 20, false, RowOrder::NorthUp, 2},
      {"4097", 4097, 0, 0, 10, 1000, 20, false, RowOrder::SouthUp, 2},
  };
  ThreadRunner threads(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerrainEntries entries;
    entries.size = c.size;
    entries.columns = c.columns;
    entries.rows = c.rows;
    entries.roughness = c.roughness;
    entries.maxHeight = c.maxHeight;
    entries.glaciation = c.glaciation;
    entries.raw = c.raw;
    const std::vector<float> whole = WholeMap(entries, c.order, threads);
    const heightmaps::HeightRange range = FindHeightRange(
        HeightGrid{whole.data(), heightmaps::KeptColumns(entries), heightmaps::KeptRows(entries), 1.0f});

    // The range known before the rows, as the 16-bit formats need it.
    TerrainBands known(entries, c.order, threads.Runner(), c.slots);
    known.Prepare(true);
    ASSERT_TRUE(known.Range());
    ExpectSameRange(*known.Range(), range);
    // A row alone, as a wrapped normal map takes the rows beyond its edges.
    const std::int32_t columns = heightmaps::KeptColumns(entries);
    const std::int32_t rows = heightmaps::KeptRows(entries);
    for (const std::int32_t row : {0, 1, rows / 2, rows - 2, rows - 1}) {
      SCOPED_TRACE(row);
      const auto start = whole.begin() + static_cast<std::ptrdiff_t>(row) * columns;
      ExpectSameBits(known.Row(row), std::vector<float>(start, start + columns));
    }
    ExpectSameBits(Banded(known), whole);

    // The cheaper extremes, the range found on the way.
    TerrainBands found(entries, c.order, threads.Runner(), c.slots);
    found.Prepare(false);
    EXPECT_FALSE(found.Range());
    ExpectSameBits(Banded(found), whole);
    ASSERT_TRUE(found.Range());
    ExpectSameRange(*found.Range(), range);
  }
}

TEST(TerrainBands, ARowNeedsTheExtremesAndMustLieInTheMap) {
  TerrainEntries entries;
  entries.size = 65;
  ThreadRunner threads(1);
  TerrainBands bands(entries, RowOrder::NorthUp, threads.Runner(), 1);
  EXPECT_THROW(bands.Row(0), std::logic_error);
  bands.Prepare(false);
  EXPECT_THROW(bands.Row(-1), std::out_of_range);
  EXPECT_THROW(bands.Row(65), std::out_of_range);
  EXPECT_EQ(bands.Row(64).size(), 65u);
}

TEST(TerrainBands, StopAtAnErrorOfTheirConsumer) {
  TerrainEntries entries;
  entries.size = 1025;
  ThreadRunner threads(2);
  TerrainBands bands(entries, RowOrder::NorthUp, threads.Runner(), 2);
  bands.Prepare(false);
  int calls = 0;
  EXPECT_THROW(bands.ForEachBand([&](const HeightBand&) {
    if (++calls == 2) throw std::runtime_error("disk full");
  }),
               std::runtime_error);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(bands.Range());
}

TEST(TerrainBands, MemoryIsTheBandsNotTheMap) {
  // The widest map: two groups of two bands of 2^25 floats at most.
  const std::uint64_t widest = TerrainBands::MemoryBytes(262145, 262145, 2);
  EXPECT_LT(widest, std::uint64_t{600} << 20);
  EXPECT_GT(widest, std::uint64_t{4} * 127 * 262145 * sizeof(float));
  // A map of 32769 points per side: an eighth of its heights is far more.
  EXPECT_LT(TerrainBands::MemoryBytes(32769, 32769, 2) * 8, HeightBufferBytes(32769));
}

}  // namespace
}  // namespace fractal::terrain
