/*
 * Pins RescaleAndFlatten and FlatteningCurve to exact float results, including their clamps and
 * edge inputs. RescaleAndFlatten rewrites an array in place, and the Rescaled helper hands it a
 * copy so each case can compare whole vectors. The expected numbers fit maxHeight · e^(−k·(h −
 * min)/range), where min and max are the field's extremes truncated to integers. So the lowest
 * point gets maxHeight and the highest gets maxHeight · e^(−k). The curve's own cases show its
 * input clamped to 0..1 and its k clamped to 0.1..10, with NaN falling to the lower end of each.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "FieldHash.h"
#include "fractal/Synthesis.h"

namespace fractal {
namespace {

using testing::FloatBits;

// Takes the heights by value, so the function's in-place edits land on the copy that is returned
// and the caller's vector stays as it was.
std::vector<float> Rescaled(std::vector<float> heights, std::int32_t maxHeight,
                            std::int32_t flattening) {
  RescaleAndFlatten(heights.data(), static_cast<std::int32_t>(heights.size()), maxHeight, flattening);
  return heights;
}

TEST(Rescale, KnownExampleWithClampedEnds) {
  // min = -3, max = 10, range 13, k = 2; -3.7 lies below min and 10.2 above max.
  const std::vector<float> result = Rescaled({-3.7f, -3.0f, 0.0f, 10.0f, 10.2f}, 1000, 20);
  // 0 sits 3 above min in a range of 13, so it maps to 1000·e^(−2·3/13) ≈ 630.313. -3.7 truncates
  // to -3 and falls below min, so it gets the top height; 10.2 falls above max and gets
  // 1000·e^(−2).
  EXPECT_EQ(result, (std::vector<float>{1000.0f, 1000.0f, 630.313171f, 135.335281f, 135.335281f}));
}

TEST(Rescale, LowestAndHighestPointsForSeveralFlattenings) {
  struct Case {
    std::int32_t flattening;
    float atMax;
  };
  // atMax is 1000·e^(−k) with k = flattening / 10: e^(−2) for 20 and e^(−0.1) for 1, while the
  // lowest point stays at 1000 for every flattening.
  const Case cases[] = {{20, 135.335281f}, {1, 904.837402f}};
  for (const Case& c : cases) {
    const std::vector<float> result = Rescaled({-50.0f, 3.5f, 50.0f}, 1000, c.flattening);
    EXPECT_EQ(result[0], 1000.0f);
    EXPECT_EQ(result[2], c.atMax) << "flattening " << c.flattening;
  }
}

// Flattening is clamped to 1..100 before use. Every value at or below 0 therefore gives the
// results of 1, and every value above 100 gives those of 100, INT32_MIN and INT32_MAX included.
TEST(Rescale, FlatteningOutsideItsRangeActsAsTheNearestEnd) {
  const std::vector<float> field = {-40.0f, -12.5f, 0.0f, 7.25f, 33.0f};
  const std::vector<float> one = Rescaled(field, 1000, 1);
  const std::vector<float> hundred = Rescaled(field, 1000, 100);
  for (const std::int32_t flattening : {0, -5, INT32_MIN}) {
    EXPECT_EQ(Rescaled(field, 1000, flattening), one) << flattening;
  }
  for (const std::int32_t flattening : {101, 5000, INT32_MAX}) {
    EXPECT_EQ(Rescaled(field, 1000, flattening), hundred) << flattening;
  }
}

TEST(Rescale, ReversingThePointsReversesTheResults) {
  std::vector<float> field;
  // 200 samples of a sine spread over about ±90 give many distinct heights in no sorted order.
  for (int i = 0; i < 200; ++i) field.push_back(std::sin(i * 0.37f) * 90.0f - 5.5f);
  std::vector<float> reversed(field.rbegin(), field.rend());
  std::vector<float> forward = Rescaled(field, 777, 35);
  std::vector<float> backward = Rescaled(reversed, 777, 35);
  // Each result depends only on its own height and the field's extremes, not on its index, so
  // reversing the second run back must match the first bit for bit.
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, backward);
}

TEST(Rescale, NonPositiveCountTouchesNothing) {
  // A count of zero or below returns before any read or write, even with a valid buffer.
  for (const std::int32_t count : {0, -1, INT32_MIN}) {
    std::vector<float> buffer = {1.0f, 2.0f};
    RescaleAndFlatten(buffer.data(), count, 1000, 20);
    EXPECT_EQ(buffer, (std::vector<float>{1.0f, 2.0f})) << count;
  }
}

TEST(Rescale, HeightsAllAboveTheStartingMinimumKeepIt) {
  // min stays 65536, so even the lowest point has t > 0 and lies below maxHeight.
  const std::vector<float> result = Rescaled({70000.0f, 80000.0f, 90000.0f}, 1000, 20);
  EXPECT_LT(result[0], 1000.0f);
  EXPECT_GT(result[0], 135.335281f);
  EXPECT_EQ(result[2], 135.335281f);
}

// A field without spread has no settled t. Points below min become the top
// height; all others the bottom one, with no division by zero.
TEST(Rescale, FlatFieldsHaveOneDefinedResult) {
  struct Case {
    const char* name;
    std::vector<float> heights;
    std::vector<float> expected;
  };
  // top and bottom are 1000 and 1000·e^(−2), the results for the lowest and highest points at
  // flattening 20.
  const float top = 1000.0f;
  const float bottom = 135.335281f;
  const Case cases[] = {
      {"all zero", {0.0f, 0.0f, 0.0f}, {bottom, bottom, bottom}},
      {"strictly between -1 and 1", {-0.5f, 0.0f, 0.75f}, {top, bottom, bottom}},
      {"flat at a whole number", {12.0f, 12.0f}, {bottom, bottom}},
  };
  // In the middle case each height truncates to 0, so min and max are both 0. -0.5 lies below min
  // and gets top, while 0 and 0.75 do not and get bottom.
  for (const Case& c : cases) EXPECT_EQ(Rescaled(c.heights, 1000, 20), c.expected) << c.name;
}

TEST(Rescale, HeightsBeyondTheIntegerRangeAreDefined) {
  // Truncations saturate at the 32-bit limits and the range is formed in 64
  // bits, so the extremes still map to the top and bottom heights.
  const std::vector<float> result = Rescaled({-3e9f, 0.0f, 3e9f, 1e38f}, 1000, 20);
  EXPECT_EQ(result[0], 1000.0f);
  EXPECT_EQ(result[3], 135.335281f);
  // Every result, the one for 0 included, stays between the two ends.
  for (const float h : result) EXPECT_TRUE(h >= 135.335281f && h <= 1000.0f);
}

TEST(Rescale, NaNHeightsDoNotDisturbTheExtremes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN compares false with everything, so it can neither lower min nor raise max. -3 and 10
  // must then map exactly as they do in the field without NaNs.
  const std::vector<float> withNaN = Rescaled({nan, -3.0f, 10.0f, nan}, 1000, 20);
  const std::vector<float> without = Rescaled({-3.0f, 10.0f}, 1000, 20);
  EXPECT_EQ(withNaN[1], without[0]);
  EXPECT_EQ(withNaN[2], without[1]);
  EXPECT_EQ(withNaN[0], 135.335281f);  // a NaN t acts as the highest point
}

TEST(Rescale, NegativeAndExtremeMaximumHeights) {
  const std::vector<float> negative = Rescaled({-4.0f, 4.0f}, -1000, 20);
  // A negative maxHeight scales both ends by the same factor, so every result changes sign with
  // it.
  EXPECT_EQ(negative, (std::vector<float>{-1000.0f, -135.335281f}));
  const std::vector<float> huge = Rescaled({-4.0f, 4.0f}, INT32_MAX, 20);
  // INT32_MAX needs 31 significant bits, more than a float's 24, so it rounds to 2^31 =
  // 2147483648.
  EXPECT_EQ(huge[0], 2147483648.0f);
}

TEST(FlatteningCurve, EdgesAndClamps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 0.36787944117144233 is e^(−1), the curve's value halfway up for k = 2.
  EXPECT_EQ(FlatteningCurve(0.5, 2), 0.36787944117144233);
  for (const double k : {0.1, 2.0, 10.0}) {
    EXPECT_EQ(FlatteningCurve(1.0, k), 1.0) << k;
    EXPECT_EQ(FlatteningCurve(1.5, k), 1.0) << k;
    EXPECT_EQ(FlatteningCurve(inf, k), 1.0) << k;
    // For every k, inputs below 0, NaN and -inf act as 0, and inputs above 1 act as 1.
    EXPECT_EQ(FlatteningCurve(-0.5, k), FlatteningCurve(0.0, k)) << k;
    EXPECT_EQ(FlatteningCurve(nan, k), FlatteningCurve(0.0, k)) << k;
    EXPECT_EQ(FlatteningCurve(-inf, k), FlatteningCurve(0.0, k)) << k;
  }
  for (const double k : {0.0, -3.0, nan, -inf}) {
    // Zero, negative, NaN and -inf k all give the curve of k = 0.1, and k above 10 gives the curve
    // of 10.
    EXPECT_EQ(FlatteningCurve(0.3, k), FlatteningCurve(0.3, 0.1)) << k;
  }
  for (const double k : {25.0, inf}) EXPECT_EQ(FlatteningCurve(0.3, k), FlatteningCurve(0.3, 10.0));
  // e^-k at x = 0, to the digits of the known values.
  EXPECT_EQ(static_cast<float>(FlatteningCurve(0.0, 2.0)), 0.135335283f);
  EXPECT_NEAR(FlatteningCurve(0.0, 10.0), 4.539992976248485e-05, 1e-19);
}

}  // namespace
}  // namespace fractal
