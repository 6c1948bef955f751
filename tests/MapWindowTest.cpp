#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ExactArithmetic.h"
#include "FieldHash.h"
#include "HeightFieldDetail.h"
#include "MapWindowDetail.h"
#include "fractal/Synthesis.h"

namespace fractal {
namespace {

using testing::FloatBits;

struct MapCase {
  int n;
  std::int32_t seed;
  float amplitude;
  float H;
  std::int32_t maxHeight;
  std::int32_t flattening;
};

std::string Describe(int n, const MapWindow& w) {
  return "n " + std::to_string(n) + " window (" + std::to_string(w.row0) + ", " +
         std::to_string(w.col0) + ") " + std::to_string(w.rows) + " x " + std::to_string(w.cols);
}

// Corners, edges, the last row and column (the copies of the first), one
// point, odd rectangles, and rectangles at random places.
std::vector<MapWindow> WindowsOf(int n, unsigned seed) {
  const int side = n + 1;
  const auto fit = [side](int row0, int col0, int rows, int cols) {
    row0 = row0 < 0 ? 0 : (row0 >= side ? side - 1 : row0);
    col0 = col0 < 0 ? 0 : (col0 >= side ? side - 1 : col0);
    rows = rows < side - row0 ? rows : side - row0;
    cols = cols < side - col0 ? cols : side - col0;
    return MapWindow{row0, col0, rows, cols};
  };
  std::vector<MapWindow> windows = {
      fit(0, 0, 1, 1),           fit(0, 0, side, side),      fit(n, 0, 1, side),
      fit(0, n, side, 1),        fit(n, n, 1, 1),            fit(0, n, 1, 1),
      fit(n / 2 + 1, n / 3, 1, 1), fit(1, 3, 7, 5),          fit(n - 6, n - 4, 7, 5),
      fit(n - 2, 0, 3, 9),       fit(0, n - 8, 2, 9),        fit(n / 2 - 3, n / 2 - 5, 11, 13),
  };
  std::mt19937 random(seed);
  for (int i = 0; i < 6; ++i) {
    const int rows = 1 + static_cast<int>(random() % 300);
    const int cols = 1 + static_cast<int>(random() % 300);
    windows.push_back(fit(static_cast<int>(random() % side), static_cast<int>(random() % side),
                          rows, cols));
  }
  return windows;
}

// The first point where the window differs from the map, or "" when none.
std::string FirstDifference(const std::vector<float>& map, int n, const MapWindow& w,
                            const std::vector<float>& window) {
  const std::size_t side = static_cast<std::size_t>(n) + 1;
  for (int r = 0; r < w.rows; ++r) {
    for (int c = 0; c < w.cols; ++c) {
      const float expected = map[(w.row0 + r) * side + (w.col0 + c)];
      const float got = window[static_cast<std::size_t>(r) * w.cols + c];
      if (FloatBits(expected) != FloatBits(got)) {
        return "point (" + std::to_string(w.row0 + r) + ", " + std::to_string(w.col0 + c) +
               "): " + std::to_string(got) + " instead of " + std::to_string(expected);
      }
    }
  }
  return "";
}

TEST(MapWindows, WindowsEqualTheWholeMapRawAndRescaled) {
  const MapCase cases[] = {
      {2, 1, 100.0f, 0.5f, 200, 20},
      {4, 1, 100.0f, 0.5f, 200, 20},
      {8, -7, 500.0f, 0.0f, 1000, 1},
      {64, 346, 500.0f, 0.9f, 1000, 20},
      {256, INT32_MIN, 0.25f, 1.0f, 1, 100},  // heights within (-1, 1): a flat rescaling
      {1024, 12345, 1600.0f, 0.3f, 3200, 55},
#if !defined(FRACTAL_EMULATED_TESTS)
      {4096, 99, 500.0f, 0.9f, 1000, 20},
#endif
  };
  for (const MapCase& c : cases) {
    const std::size_t side = static_cast<std::size_t>(c.n) + 1;
    std::vector<float> raw(side * side);
    ASSERT_EQ(GenerateHeightField(raw.data(), c.n, c.seed, c.amplitude, c.H), c.n);
    std::vector<float> rescaled = raw;
    RescaleAndFlatten(rescaled.data(), static_cast<std::int32_t>(rescaled.size()), c.maxHeight,
                      c.flattening);

    HeightExtremes extremes;
    std::vector<float> extremesScratch(HeightFieldExtremesScratchFloats());
    ASSERT_EQ(FindHeightFieldExtremes(c.n, c.seed, c.amplitude, c.H, &extremes,
                                      extremesScratch.data(), extremesScratch.size()),
              c.n);
    const HeightExtremes whole = FoldHeightExtremes(raw.data(), raw.size(), HeightExtremes{});
    EXPECT_EQ(extremes.min, whole.min) << "n " << c.n;
    EXPECT_EQ(extremes.max, whole.max) << "n " << c.n;

    for (const MapWindow& w : WindowsOf(c.n, static_cast<unsigned>(c.n))) {
      std::vector<float> scratch(MapWindowScratchFloats(w.rows, w.cols));
      std::vector<float> window(static_cast<std::size_t>(w.rows) * w.cols);
      ASSERT_EQ(GenerateHeightFieldWindow(window.data(), c.n, c.seed, c.amplitude, c.H, w,
                                          scratch.data(), scratch.size()),
                c.n)
          << Describe(c.n, w);
      EXPECT_EQ(FirstDifference(raw, c.n, w, window), "") << "raw, " << Describe(c.n, w);
      ASSERT_EQ(GenerateRescaledWindow(window.data(), c.n, c.seed, c.amplitude, c.H, extremes,
                                       c.maxHeight, c.flattening, w, scratch.data(),
                                       scratch.size()),
                c.n);
      EXPECT_EQ(FirstDifference(rescaled, c.n, w, window), "") << "rescaled, " << Describe(c.n, w);
    }
  }
}

// The extremes pass skips tiles that the coarse levels show cannot hold an
// extreme: smooth and rough fields, negative amplitudes (heights upside
// down) and maps from one tile to many must all give the whole map's.
TEST(MapWindows, ExtremesPassEqualsTheWholeMapsExtremes) {
  struct Case {
    int n;
    std::int32_t seed;
    float amplitude;
    float H;
  };
  const Case cases[] = {{2, 3, 100.0f, 0.5f},     {128, 9, 500.0f, 1.0f},
                        {2048, 77, 500.0f, 1.0f}, {2048, 78, 500.0f, 0.0f},
                        {2048, 79, -600.0f, 0.6f}, {1024, 80, 3.0f, 0.9f}};
  std::vector<float> scratch(HeightFieldExtremesScratchFloats());
  for (const Case& c : cases) {
    std::vector<float> map(static_cast<std::size_t>(c.n + 1) * (c.n + 1));
    GenerateHeightField(map.data(), c.n, c.seed, c.amplitude, c.H);
    const HeightExtremes whole = FoldHeightExtremes(map.data(), map.size(), HeightExtremes{});
    HeightExtremes found;
    ASSERT_EQ(FindHeightFieldExtremes(c.n, c.seed, c.amplitude, c.H, &found, scratch.data(),
                                      scratch.size()),
              c.n);
    EXPECT_EQ(found.min, whole.min) << "n " << c.n << " H " << c.H;
    EXPECT_EQ(found.max, whole.max) << "n " << c.n << " H " << c.H;
  }
}

// The range pass skips tiles as the extremes pass does, and must still give
// the exact lowest and highest heights of the part asked for: the whole
// torus, corners that end inside a tile, one point, smooth and rough fields,
// heights upside down, tasks run in any order.
TEST(MapWindows, RangePassEqualsTheRangeOfThePart) {
  struct Case {
    int n;
    std::int32_t seed;
    float amplitude;
    float H;
    MapWindow part;
    int slots;
  };
  const Case cases[] = {
      {2, 3, 100.0f, 0.5f, {0, 0, 2, 2}, 1},
      {128, 9, 500.0f, 1.0f, {0, 0, 128, 128}, 1},
      {2048, 77, 500.0f, 1.0f, {0, 0, 2048, 2048}, 3},
      {2048, 78, 500.0f, 0.0f, {0, 0, 1500, 700}, 2},
      {2048, 79, -600.0f, 0.6f, {0, 0, 513, 2048}, 3},
      {2048, 80, 800.0f, 0.9f, {0, 0, 1, 1}, 1},
      {1024, 81, 3.0f, 0.9f, {300, 700, 200, 324}, 2},
      // Smooth and tall: most tiles cannot change the torus's extremes, but
      // the part's own lie in them.
      {2048, 82, 500.0f, 1.0f, {100, 600, 100, 100}, 1},
      {2048, 83, 500.0f, 1.0f, {0, 0, 1100, 1100}, 2},
  };
  const ParallelRunner backwards{[](void*, int count, void (*task)(void*, int), void* context) {
                                   for (int i = count - 1; i >= 0; --i) task(context, i);
                                 },
                                 nullptr};
  for (const Case& c : cases) {
    const std::size_t side = static_cast<std::size_t>(c.n) + 1;
    std::vector<float> map(side * side);
    GenerateHeightField(map.data(), c.n, c.seed, c.amplitude, c.H);
    float lowest = map[static_cast<std::size_t>(c.part.row0) * side + c.part.col0];
    float highest = lowest;
    for (int r = c.part.row0; r < c.part.row0 + c.part.rows; ++r) {
      for (int col = c.part.col0; col < c.part.col0 + c.part.cols; ++col) {
        lowest = std::min(lowest, map[r * side + col]);
        highest = std::max(highest, map[r * side + col]);
      }
    }
    std::vector<float> scratch(c.slots * HeightFieldExtremesScratchFloats());
    HeightExtremes extremes;
    HeightFieldRange range;
    ASSERT_EQ(FindHeightFieldExtremesAndRangeParallel(c.n, c.seed, c.amplitude, c.H, c.part, &extremes,
                                                      &range, scratch.data(), scratch.size(), c.slots,
                                                      backwards),
              c.n);
    const HeightExtremes whole = FoldHeightExtremes(map.data(), map.size(), HeightExtremes{});
    const std::string name = Describe(c.n, c.part) + " H " + std::to_string(c.H);
    EXPECT_EQ(extremes.min, whole.min) << name;
    EXPECT_EQ(extremes.max, whole.max) << name;
    EXPECT_EQ(range.min, lowest) << name;
    EXPECT_EQ(range.max, highest) << name;
  }

  // Parts that are not in the torus are refused, nothing stored.
  std::vector<float> scratch(HeightFieldExtremesScratchFloats());
  const ParallelRunner inline_{[](void*, int count, void (*task)(void*, int), void* context) {
                                 for (int i = 0; i < count; ++i) task(context, i);
                               },
                               nullptr};
  for (const MapWindow part : {MapWindow{0, 0, 0, 4}, MapWindow{0, 0, 4, 0}, MapWindow{-1, 0, 2, 2},
                               MapWindow{0, 7, 2, 2}, MapWindow{5, 0, 4, 1}, MapWindow{0, 0, 9, 9}}) {
    HeightExtremes extremes{1, 2};
    HeightFieldRange range{3.0f, 4.0f};
    EXPECT_EQ(FindHeightFieldExtremesAndRangeParallel(8, 1, 100.0f, 0.5f, part, &extremes, &range, scratch.data(),
                                                      scratch.size(), 1, inline_),
              0)
        << Describe(8, part);
    EXPECT_EQ(extremes.min, 1);
    EXPECT_EQ(range.min, 3.0f);
  }
  HeightExtremes extremes;
  EXPECT_EQ(FindHeightFieldExtremesAndRangeParallel(8, 1, 100.0f, 0.5f, MapWindow{0, 0, 2, 2}, &extremes, nullptr,
                                                    scratch.data(), scratch.size(), 1, inline_),
            0)
      << "a part without a place for its range";
}

// The bounds that let the extremes pass skip a tile hold every height of it,
// for smooth and rough fields and both signs of amplitude.
TEST(MapWindows, CoarseBoundsHoldEveryHeightOfTheirWindow) {
  const int n = 1024;
  const int side = 256;
  for (const float H : {0.0f, 0.5f, 1.0f}) {
    for (const float amplitude : {500.0f, -3.0f}) {
      std::vector<float> map(static_cast<std::size_t>(n + 1) * (n + 1));
      GenerateHeightField(map.data(), n, 11, amplitude, H);
      std::vector<float> scratch(MapWindowScratchFloats(side, side));
      for (int row0 = 0; row0 < n; row0 += side) {
        for (int col0 = 0; col0 < n; col0 += side) {
          const MapWindow w{row0, col0, side, side};
          const detail::CoarseBounds bounds =
              detail::BoundWindowFromLevel(n, 11, amplitude, H, w, 5, scratch.data());
          for (int r = row0; r < row0 + side; ++r) {
            for (int c = col0; c < col0 + side; ++c) {
              const float h = map[static_cast<std::size_t>(r) * (n + 1) + c];
              ASSERT_LE(h, bounds.upperBound) << Describe(n, w) << " H " << H;
              ASSERT_GE(h, bounds.lowerBound) << Describe(n, w) << " H " << H;
            }
          }
          EXPECT_LT(bounds.upperBound - bounds.highestSeen,
                    std::abs(amplitude) * (H == 1.0f ? 0.1 : 5.0));
        }
      }
    }
  }
}

// Each task on its own thread-like slot, last slot first: the extremes must
// not depend on which slot scanned which tile.
TEST(MapWindows, ParallelExtremesEqualTheSerialOnes) {
  const ParallelRunner backwards{[](void*, int count, void (*task)(void*, int), void* context) {
                                   for (int i = count - 1; i >= 0; --i) task(context, i);
                                 },
                                 nullptr};
  const int n = 2048;  // 16 tiles
  const std::size_t share = HeightFieldExtremesScratchFloats();
  std::vector<float> scratch(3 * share);
  HeightExtremes serial;
  HeightExtremes parallel;
  ASSERT_EQ(FindHeightFieldExtremes(n, 5, 700.0f, 0.4f, &serial, scratch.data(), share), n);
  ASSERT_EQ(FindHeightFieldExtremesParallel(n, 5, 700.0f, 0.4f, &parallel, scratch.data(),
                                            scratch.size(), 3, backwards),
            n);
  EXPECT_EQ(parallel.min, serial.min);
  EXPECT_EQ(parallel.max, serial.max);
  EXPECT_LT(serial.min, -100);
  EXPECT_GT(serial.max, 100);
}

TEST(MapWindows, BadInputIsRefusedAndNothingIsWritten) {
  const MapWindow good{1, 2, 3, 4};
  struct Case {
    const char* name;
    int n;
    MapWindow area;
    bool nullWindow;
    bool nullScratch;
    std::size_t scratchShortBy;
  };
  const Case cases[] = {
      {"n 0", 0, good, false, false, 0},
      {"n 1", 1, {0, 0, 1, 1}, false, false, 0},
      {"n 6", 6, good, false, false, 0},
      {"n negative", -4, good, false, false, 0},
      {"most negative n", INT_MIN, good, false, false, 0},
      {"no rows", 8, {1, 2, 0, 4}, false, false, 0},
      {"no columns", 8, {1, 2, 3, 0}, false, false, 0},
      {"negative rows", 8, {1, 2, -3, 4}, false, false, 0},
      {"row before the map", 8, {-1, 2, 3, 4}, false, false, 0},
      {"column before the map", 8, {1, -1, 3, 4}, false, false, 0},
      {"rows past the map", 8, {7, 2, 3, 4}, false, false, 0},
      {"columns past the map", 8, {1, 6, 3, 4}, false, false, 0},
      {"rows overflowing", 8, {8, 0, INT32_MAX, 1}, false, false, 0},
      {"no window", 8, good, true, false, 0},
      {"no scratch", 8, good, false, true, 0},
      {"scratch short by one", 8, good, false, false, 1},
  };
  for (const Case& c : cases) {
    std::vector<float> window(64, 7.5f);
    const std::size_t floats = MapWindowScratchFloats(good.rows, good.cols) - c.scratchShortBy;
    std::vector<float> scratch(floats);
    float* windowPointer = c.nullWindow ? nullptr : window.data();
    float* scratchPointer = c.nullScratch ? nullptr : scratch.data();
    SeedRandom(99);
    const int expectedDraw = NextRandom();
    SeedRandom(99);
    EXPECT_EQ(GenerateHeightFieldWindow(windowPointer, c.n, 1, 100.0f, 0.5f, c.area,
                                        scratchPointer, floats),
              0)
        << c.name;
    EXPECT_EQ(GenerateRescaledWindow(windowPointer, c.n, 1, 100.0f, 0.5f, HeightExtremes{-5, 5},
                                     1000, 20, c.area, scratchPointer, floats),
              0)
        << c.name;
    EXPECT_EQ(window, std::vector<float>(64, 7.5f)) << c.name;
    std::vector<float> extremesScratch(HeightFieldExtremesScratchFloats());
    HeightExtremes untouched{1, 2};
    if (c.n != 8) {
      EXPECT_EQ(FindHeightFieldExtremes(c.n, 1, 100.0f, 0.5f, &untouched, extremesScratch.data(),
                                        extremesScratch.size()),
                0)
          << c.name;
    }
    EXPECT_EQ(untouched.min, 1);
    EXPECT_EQ(NextRandom(), expectedDraw) << c.name << ": the random source moved";
  }
  HeightExtremes extremes;
  std::vector<float> scratch(2 * HeightFieldExtremesScratchFloats());
  EXPECT_EQ(FindHeightFieldExtremes(8, 1, 1.0f, 0.5f, nullptr, scratch.data(), scratch.size()), 0);
  EXPECT_EQ(FindHeightFieldExtremes(8, 1, 1.0f, 0.5f, &extremes, scratch.data(),
                                    HeightFieldExtremesScratchFloats() - 1),
            0);
  const ParallelRunner inline_{[](void*, int count, void (*task)(void*, int), void* context) {
                                 for (int i = 0; i < count; ++i) task(context, i);
                               },
                               nullptr};
  EXPECT_EQ(FindHeightFieldExtremesParallel(8, 1, 1.0f, 0.5f, &extremes, scratch.data(),
                                            scratch.size(), 0, inline_),
            0);
  EXPECT_EQ(FindHeightFieldExtremesParallel(8, 1, 1.0f, 0.5f, &extremes, scratch.data(),
                                            scratch.size(), 3, inline_),
            0)
      << "scratch for two slots given three";
  EXPECT_EQ(MapWindowScratchFloats(0, 5), 0u);
  EXPECT_EQ(MapWindowScratchFloats(5, -1), 0u);
}

// The scratch that the window functions ask for covers every level of every
// window, wherever it lies on maps of any size.
TEST(MapWindows, ScratchBoundCoversEveryPlacement) {
  for (const int n : {2, 4, 16, 1 << 18, kLargestWindowedMap}) {
    for (int rows = 1; rows <= 40; rows += 3) {
      for (int cols = 1; cols <= 40; cols += 5) {
        for (const int row0 : {0, 1, 2, 3, 5, 7, 12, 31, n / 2 - 1, n - 17}) {
          for (const int col0 : {0, 1, 3, 6, 15, n - 9}) {
            const MapWindow w{row0, col0, rows, cols};
            if (row0 < 0 || col0 < 0 || row0 + rows > n + 1 || col0 + cols > n + 1) continue;
            const detail::WindowPlan plan = detail::PlanWindow(n, w);
            ASSERT_LE(plan.floats[0] + plan.floats[1], MapWindowScratchFloats(rows, cols))
                << Describe(n, w);
          }
        }
      }
    }
  }
}

// The drawing order written out as the generator walks it: levels, then the
// square pass, then the diamond pass, rows and columns ascending.
TEST(MapWindows, DrawIndexFollowsTheDrawingOrder) {
  for (const int n : {2, 4, 8, 32, 128}) {
    std::uint64_t index = 0;
    for (int h = n / 2; h >= 1; h /= 2) {
      for (int r = h; r < n; r += 2 * h) {
        for (int c = h; c < n; c += 2 * h) {
          ASSERT_EQ(detail::DrawIndex(n, r, c), index++) << "n " << n << " (" << r << ", " << c << ")";
        }
      }
      for (int r = 0; r < n; r += h) {
        for (int c = (r / h) % 2 == 0 ? h : 0; c < n; c += 2 * h) {
          ASSERT_EQ(detail::DrawIndex(n, r, c), index++) << "n " << n << " (" << r << ", " << c << ")";
        }
      }
    }
    EXPECT_EQ(index, static_cast<std::uint64_t>(n) * n - 1);
  }
}

// Maps of 2^16 to 2^18 cells per side are too large to walk: at every level
// the draws are checked where the order moves on (along a row, to the next
// row, from one pass to the next and from one level to the next), each the
// successor of the one before.
TEST(MapWindows, DrawIndexOfBigMapsStepsOnByOne) {
  for (const int k : {16, 17, 18}) {
    const int n = 1 << k;
    EXPECT_EQ(detail::DrawIndex(n, n / 2, n / 2), 0u);
    EXPECT_EQ(detail::DrawIndex(n, n - 1, n - 2), static_cast<std::uint64_t>(n) * n - 2) << k;
    for (int h = n / 2; h >= 1; h /= 2) {
      const auto at = [n](int r, int c) { return detail::DrawIndex(n, r, c); };
      const int m = n / (2 * h);
      std::mt19937 random(static_cast<unsigned>(h));
      const int row = 2 * h * static_cast<int>(random() % m);
      if (m > 1) {
        // Along a centre row, and from one centre row to the next.
        EXPECT_EQ(at(h + row, 3 * h), at(h + row, h) + 1);
        if (row + 3 * h < n) {
          EXPECT_EQ(at(row + 3 * h, h), at(row + h, n - h) + 1);
        }
        // Along a midpoint row of each kind, and across the first column.
        EXPECT_EQ(at(row, 3 * h), at(row, h) + 1);
        EXPECT_EQ(at(row + h, 2 * h), at(row + h, 0) + 1);
        EXPECT_EQ(at(row + h, 0), at(row, n - h) + 1);
        EXPECT_EQ(at(row + 2 * h, h), at(row + h, n - 2 * h) + 1);
      }
      // From the square pass to the diamond pass.
      EXPECT_EQ(at(0, h), at(n - h, n - h) + 1) << "h " << h;
      // From this level to the next.
      if (h > 1) {
        EXPECT_EQ(at(h / 2, h / 2), at(n - h, n - 2 * h) + 1) << "h " << h;
      }
    }
  }
}

TEST(MapWindows, JumpAheadEqualsSteppingOneByOne) {
  for (const std::uint32_t start : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 346u}) {
    std::uint32_t stepped = start;
    std::uint64_t steps = 0;
    for (const std::uint64_t target : {0ull, 1ull, 2ull, 3ull, 7ull, 1000ull, 65535ull,
                                       (1ull << 20) + 3}) {
      for (; steps < target; ++steps) detail::NextFromState(stepped);
      ASSERT_EQ(detail::JumpAhead(start, target), stepped) << target;
    }
    // The state has 32 bits, so the draws repeat every 2^32; the indices of
    // the biggest maps lie far beyond and must jump as their sum.
    const std::uint64_t big = (1ull << 36) - 12345;
    EXPECT_EQ(detail::JumpAhead(start, (1ull << 32) + 1000), detail::JumpAhead(start, 1000));
    EXPECT_EQ(detail::JumpAhead(detail::JumpAhead(start, big), big + 77),
              detail::JumpAhead(start, 2 * big + 77));
  }
}

// A map of side 2n holds the map of side n at its even points, so windows of
// maps of 2^16 to 2^18 cells are checked on a small map's grid; a point of
// their finest level is checked from its neighbours and its own draw.
TEST(MapWindows, BigMapWindowsMatchTheirCoarseGridAndTheirDraws) {
  const int small = 64;
  const std::int32_t seed = 2024;
  const float amplitude = 900.0f;
  const float H = 0.7f;
  std::vector<float> coarse(static_cast<std::size_t>(small + 1) * (small + 1));
  GenerateHeightField(coarse.data(), small, seed, amplitude, H);
  for (const int k : {16, 17, 18}) {
    const int n = 1 << k;
    const int scale = n / small;
    // A 3 x 3 window around points of the coarse grid, at the wrap too.
    for (const int r : {0, 5, 31, 63, 64}) {
      for (const int c : {1, 32, 64}) {
        const MapWindow w{r == 0 ? 0 : r * scale - 1, c * scale - 1, r == 0 || r == 64 ? 2 : 3, c == 64 ? 2 : 3};
        std::vector<float> window(static_cast<std::size_t>(w.rows) * w.cols);
        std::vector<float> scratch(MapWindowScratchFloats(w.rows, w.cols));
        ASSERT_EQ(GenerateHeightFieldWindow(window.data(), n, seed, amplitude, H, w,
                                            scratch.data(), scratch.size()),
                  n);
        const int at = (r * scale - w.row0) * w.cols + (c * scale - w.col0);
        EXPECT_EQ(FloatBits(window[at]), FloatBits(coarse[r * (small + 1) + c]))
            << "k " << k << " point (" << r << ", " << c << ") of the small map";
      }
    }

    // A finest-level cell centre: the mean of its diagonal neighbours plus
    // the offset of the draw at its place in the order.
    const int r = n / 2 + 12345;
    const int c = n - 1;
    const MapWindow w{r - 1, c - 1, 3, 3};
    std::vector<float> window(9);
    std::vector<float> scratch(MapWindowScratchFloats(3, 3));
    ASSERT_EQ(GenerateHeightFieldWindow(window.data(), n, seed, amplitude, H, w, scratch.data(),
                                        scratch.size()),
              n);
    const float ratio = detail::DisplacementRatio(H);
    float sigma = detail::FirstSigma(amplitude, ratio);
    for (int level = 1; level < k; ++level) sigma = detail::NextSigma(ratio, sigma);
    std::uint32_t state = detail::JumpAhead(static_cast<std::uint32_t>(seed),
                                            detail::DrawIndex(n, r, c));
    const float expected = exact::AddAndNarrow(SquareAverage(1, 1, 1, 3, window.data()),
                                               detail::Offset(detail::NextFromState(state), sigma));
    EXPECT_EQ(FloatBits(window[4]), FloatBits(expected)) << "k " << k;
  }
}

}  // namespace
}  // namespace fractal
