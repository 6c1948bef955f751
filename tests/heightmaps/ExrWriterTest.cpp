// The OpenEXR writer compresses with its own PIZ coder. Every file must be
// the one the format's library writes for the same header and heights,
// byte for byte: then every reader that opens the library's files opens
// ours. The grids below reach each branch of the coder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "FileReaders.h"
#include "HeightmapWriters.h"
#include "TestTerrain.h"

namespace fractal::heightmaps {
namespace {

using testing::ReadBytes;
using testing::ScratchDirectory;

float FromBits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

struct GridCase {
  const char* name;
  std::int32_t columns;
  std::int32_t rows;
  std::function<float(std::int32_t x, std::int32_t y)> height;
};

TEST(ExrWriter, WritesTheFormatLibrarysOwnBytes) {
  std::mt19937 random(7);
  std::vector<std::uint32_t> noise(64 * 40);
  for (std::uint32_t& bits : noise) bits = static_cast<std::uint32_t>(random());
  const TestTerrain<1025> terrain;

  // Blocks of noisy floats compress only when wide (the table of values
  // present alone takes 8 KB), so most cases are wide or smooth.
  const std::vector<GridCase> cases = {
      // Heights as the tool makes them: more than 2^14 distinct halves, an
      // odd column at each level, a last block of one row.
      {"terrain", 1025, 1025,
       [&](std::int32_t x, std::int32_t y) { return terrain.heights[static_cast<std::size_t>(y) * 1025 + x]; }},
      // Many distinct halves, a last block of 13 rows (odd rows at two
      // levels), and columns left over from the eight done at once.
      {"smooth slope", 2003, 45,
       [](std::int32_t x, std::int32_t y) { return 100.0f + 0.37f * static_cast<float>(x) + 0.011f * static_cast<float>(y * y); }},
      // Few distinct halves: the wavelet for small values, also with odd rows.
      {"whole metres", 45, 45, [](std::int32_t x, std::int32_t y) { return static_cast<float>((x * 7 + y * 3) % 50); }},
      // Halves below 8: the table of values present is a single byte.
      {"tiny halves", 40, 32,
       [](std::int32_t x, std::int32_t y) { return FromBits(static_cast<std::uint32_t>((x % 3) | (y % 5) << 16)); }},
      // Nothing but zeros: an empty table, and runs longer than one count.
      {"flat", 600, 33, [](std::int32_t, std::int32_t) { return 0.0f; }},
      // Runs next to changing values, and special values.
      {"plateau", 700, 35,
       [](std::int32_t x, std::int32_t y) {
         if (x == 5 && y == 5) return std::numeric_limits<float>::quiet_NaN();
         if (x == 6 && y == 5) return -std::numeric_limits<float>::infinity();
         return x < 400 ? 1.0f : static_cast<float>(x * y) * -0.25f;
       }},
      // Random bits compress to no less than themselves: stored as they are.
      {"random bits", 64, 40, [&](std::int32_t x, std::int32_t y) { return FromBits(noise[static_cast<std::size_t>(y) * 64 + x]); }},
      {"one point", 1, 1, [](std::int32_t, std::int32_t) { return 1234.5f; }},
      {"one row", 9, 1, [](std::int32_t x, std::int32_t) { return static_cast<float>(x) * 0.5f; }},
      {"one column", 1, 70, [](std::int32_t, std::int32_t y) { return static_cast<float>(y) * 0.5f; }},
  };

  const ScratchDirectory directory;
  for (const GridCase& grid : cases) {
    SCOPED_TRACE(grid.name);
    std::vector<float> heights(static_cast<std::size_t>(grid.columns) * static_cast<std::size_t>(grid.rows));
    for (std::int32_t y = 0; y < grid.rows; ++y) {
      for (std::int32_t x = 0; x < grid.columns; ++x) {
        heights[static_cast<std::size_t>(y) * static_cast<std::size_t>(grid.columns) + static_cast<std::size_t>(x)] =
            grid.height(x, y);
      }
    }
    MapDescription map = terrain.map;
    map.grid = HeightGrid{heights.data(), grid.columns, grid.rows, 30.0f};
    map.range = FindHeightRange(map.grid);
    const std::string ours = directory / "ours.exr";
    const std::string library = directory / "library.exr";
    WriteExr(map, ours, {});
    testing::WriteExrWithLibrary(ours, heights.data(), grid.columns, library);
    EXPECT_EQ(ReadBytes(ours), ReadBytes(library));
  }
}

// Fibonacci counts make the deepest Huffman code so many values can have
// (codes of 30 bits); a single row has no wavelet, so the counts reach the
// coder as they are.
TEST(ExrWriter, WritesTheDeepestCodes) {
  std::vector<std::uint32_t> symbols;
  std::uint32_t previous = 0, count = 1;
  for (std::uint32_t symbol = 1; symbol <= 30; ++symbol) {
    symbols.insert(symbols.end(), count, symbol);
    const std::uint32_t next = previous + count;
    previous = count;
    count = next;
  }
  std::shuffle(symbols.begin(), symbols.end(), std::mt19937(11));
  std::vector<float> heights;
  heights.reserve(symbols.size());
  for (const std::uint32_t symbol : symbols) heights.push_back(FromBits(symbol << 16 | symbol));

  const TestTerrain<65> terrain;
  MapDescription map = terrain.map;
  const auto columns = static_cast<std::int32_t>(heights.size());
  map.grid = HeightGrid{heights.data(), columns, 1, 30.0f};
  map.range = FindHeightRange(map.grid);
  const ScratchDirectory directory;
  const std::string ours = directory / "ours.exr";
  const std::string library = directory / "library.exr";
  WriteExr(map, ours, {});
  testing::WriteExrWithLibrary(ours, heights.data(), columns, library);
  EXPECT_EQ(ReadBytes(ours), ReadBytes(library));
}

}  // namespace
}  // namespace fractal::heightmaps
