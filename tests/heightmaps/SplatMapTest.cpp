// Splat maps: the rounding that keeps every pixel's weights at 255, the
// default rules on small fixtures, the rules file's refusals, the wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "FileReaders.h"
#include "SplatMap.h"
#include "TestTerrain.h"

namespace fractal::heightmaps {
namespace {

using Pixel = std::array<int, 4>;

// Runs SplatBytes on one mix and widens its four bytes to ints for comparison. With the default
// fill of 1, a mix of all zeros comes out as 255 in the second channel.
Pixel BytesOf(std::array<double, 4> weights, std::size_t layers = 4, std::size_t fill = 1) {
  unsigned char bytes[4];
  SplatBytes(weights.data(), layers, fill, bytes);
  return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

// Worked example for "largest remainder wins": the shares of 255 are 140.25, 76.5 and 38.25, and
// their floors sum to 254. The one byte left goes to the largest remainder, 0.5, so the result is
// 140, 77, 38. For four equal weights each share is 63.75 and the floors sum to 252, so the three
// tied remainders go to the first three channels.
TEST(SplatBytes, SharesOf255RoundedByLargestRemainders) {
  struct Case {
    const char* name;
    std::array<double, 4> weights;
    std::size_t layers;
    Pixel expected;
  };
  const Case cases[] = {
      {"one layer takes all", {0, 1, 0, 0}, 4, {0, 255, 0, 0}},
      {"three equal thirds", {1, 1, 1, 0}, 4, {85, 85, 85, 0}},
      {"four equal: ties to the earlier channels", {1, 1, 1, 1}, 4, {64, 64, 64, 63}},
      {"largest remainder wins", {0.55, 0.3, 0.15, 0}, 4, {140, 77, 38, 0}},
      {"sums above 1 scaled down", {3, 1, 0, 0}, 4, {191, 64, 0, 0}},
      {"nothing: the fill layer", {0, 0, 0, 0}, 4, {0, 255, 0, 0}},
      {"a tiny weight", {1e-12, 1, 0, 0}, 4, {0, 255, 0, 0}},
      {"channels beyond the layers stay 0", {1, 1, 5, 5}, 2, {128, 127, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BytesOf(c.weights, c.layers), c.expected) << c.name;
  }
}

// Random mixes: the sum must be exactly 255 and each byte within one of its exact share. When the
// total is 0 the share check is skipped, because the fill layer then takes everything.
TEST(SplatBytes, EveryMixSumsTo255AndEachIsWithinOneOfItsShare) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> weight(0.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    std::array<double, 4> weights{};
    // About a third of the weights are forced to 0, so there are mixes with one, two or no active
    // layers as well as full ones.
    for (double& w : weights) w = random() % 3 == 0 ? 0.0 : weight(random);
    const Pixel pixel = BytesOf(weights);
    const double total = weights[0] + weights[1] + weights[2] + weights[3];
    ASSERT_EQ(pixel[0] + pixel[1] + pixel[2] + pixel[3], 255);
    for (std::size_t k = 0; k < 4 && total > 0; ++k) {
      ASSERT_LT(std::fabs(pixel[k] - weights[k] * 255.0 / total), 1.0);
    }
  }
}

// A small map of heights from f(column, row), spacing 10 m.
struct Fixture {
  // Nine points a side, so the centre sampled by Centre is column 4, row 4.
  static constexpr std::int32_t kSide = 9;
  std::vector<float> heights;
  MapDescription map;

  explicit Fixture(const std::function<float(int, int)>& f) : heights(kSide * kSide) {
    for (int r = 0; r < kSide; ++r) {
      // Row-major storage, with f taking the column first; the test lambdas rely on that order.
      for (int c = 0; c < kSide; ++c) heights[r * kSide + c] = f(c, r);
    }
    // With a spacing of 10 m, a rise of 17.32 m per column is tan 60°, which is the steep fixture
    // below.
    map.grid = HeightGrid{heights.data(), kSide, kSide, 10.0f};
    // The range is taken from the heights themselves; rules such as height, which go by fraction
    // of the range, depend on it.
    map.range = FindHeightRange(map.grid);
  }

  Pixel Centre(const SplatRules& rules, const SplatMasks& masks = {}) const {
    unsigned char rgba[4];
    // Clamped edges, so the pixel is computed only from this fixture's own points.
    SplatPixel(map, NormalEdges::Clamp, rules, masks, kSide / 2, kSide / 2, rgba);
    return {rgba[0], rgba[1], rgba[2], rgba[3]};
  }
};

TEST(SplatRules, DefaultRulesPaintTheFixtures) {
  const SplatRules& rules = DefaultSplatRules();
  ASSERT_EQ(SplatLayersText(rules), "R=rock G=grass B=sediment A=snow");
  std::vector<float> deposition(Fixture::kSide * Fixture::kSide, 0.0f);
  // Deposition is 1 only at the centre point. With the range set to 0..1, that point sits at the
  // top of the mask's range.
  deposition[(Fixture::kSide / 2) * Fixture::kSide + Fixture::kSide / 2] = 1.0f;
  SplatMasks depositionMask;
  depositionMask.deposition = deposition.data();
  depositionMask.depositionRange = {0.0f, 1.0f};
  struct Case {
    const char* name;
    std::function<float(int, int)> heights;
    SplatMasks masks;
    Pixel expected;
  };
  const Case cases[] = {
      {"gentle slope mid-height: grass", [](int c, int) { return 100.0f + 5.0f * c; }, {}, {0, 255, 0, 0}},
      {"steep ramp, 60 degrees: rock", [](int c, int) { return 17.32f * c; }, {}, {255, 0, 0, 0}},
      {"ramp just under 35 degrees: rock and grass, grass's remainder larger",
       [](int c, int) { return 7.0f * c; }, {}, {127, 128, 0, 0}},
      {"a bowl's low centre: sediment",
       [](int c, int r) { return 100.0f + 0.5f * static_cast<float>((c - 4) * (c - 4) + (r - 4) * (r - 4)); },
       {}, {0, 0, 255, 0}},
      {"high gentle ground: snow",
       [](int c, int r) { return r == 0 ? 0.0f : 100.0f + 0.1f * c; }, {}, {0, 0, 0, 255}},
      {"deposition on mid ground: sediment", [](int c, int) { return 100.0f + 1.0f * c; }, depositionMask,
       {0, 0, 255, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fixture(c.heights).Centre(rules, c.masks), c.expected) << c.name;
  }
}

TEST(SplatRules, ConditionsAreSoftRangesMultipliedAndLayersTakeTheirBestRule) {
  // "[steep]" appears twice, giving one layer two rules; the layer takes the better of them.
  // height_m is in metres, while height is a fraction of the map's range.
  const SplatRules rules = ParseSplatRules(
      "[base]\n"
      "[steep]  # comment after a header\n"
      "slope = 10 20 inf inf\n"
      "height_m = -inf -inf 1000 1000\n"
      "[ridge]\n"
      "curvature = convex\n"
      "[steep]\n"
      "height = 0.9 1 1 1\n");
  ASSERT_EQ(SplatLayersText(rules), "R=base G=steep B=ridge");
  // base has no conditions, so it becomes the fill layer, channel 0.
  EXPECT_EQ(rules.fillLayer, 0u);
  // A slope of 26.6 degrees at the centre (full) that bends over (convex):
  // two layers at 1, the tie to the earlier channel.
  const Fixture ridge([](int c, int) { return 500.0f - 0.5f * static_cast<float>((c - 4) * (c - 4)) + 5.0f * c; });
  // The derivative at c = 4 is 5 m per 10 m, about 26.6°, above slope's full edge of 20. At 520 m,
  // height_m also passes, and the bend gives convex, so steep and ridge both reach 1.
  EXPECT_EQ(ridge.Centre(rules), (Pixel{0, 128, 127, 0}));
  // 1.5 m over 10 m: 8.5 degrees, below the slope's soft edge; a plane has no curvature.
  const Fixture gentle([](int c, int) { return 500.0f + 1.5f * c; });
  EXPECT_EQ(gentle.Centre(rules), (Pixel{255, 0, 0, 0}));
  // Above 1000 m the first [steep] rule fails whatever the slope; the
  // second wants the top tenth of the range.
  const Fixture high([](int c, int) { return 2000.0f + 5.0f * c; });
  // The range is 2000 to 2040 and the centre is at 2020, half way, which misses the second rule's
  // 0.9 to 1. Nothing else matches, so base gets everything.
  EXPECT_EQ(high.Centre(rules), (Pixel{255, 0, 0, 0}));

  // An edge from an infinity is 1 all along, not the NaN of inf / inf.
  const SplatRules infinite = ParseSplatRules("[base]\n[low]\nheight_m = -inf 1000 1000 inf\n");
  // [low]'s rising edge runs from -inf to 1000 and its falling edge from 1000 to inf, so 500 m and
  // 2020 m are both fully inside.
  EXPECT_EQ(gentle.Centre(infinite), (Pixel{0, 255, 0, 0}));
  EXPECT_EQ(high.Centre(infinite), (Pixel{0, 255, 0, 0}));
}

TEST(SplatRules, BadRulesAreRefusedNamingTheLine) {
  struct Case {
    const char* text;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"", {"no layers"}},
      {"# only a comment\n", {"no layers"}},
      {"[rock]\nslope = 30 40 90 90\n", {"no fill layer"}},
      {"[a]\n[b]\n", {"line 2:", "'b' has no conditions, as 'a' (line 1)"}},
      {"[grass]\nslope = 30 40 90\n", {"line 2:", "four numbers"}},
      {"[grass]\nslope = 40 30 90 90\n", {"line 2:", "must not decrease"}},
      {"[grass]\nslope = 30 40 nan 90\n", {"line 2:", "four numbers"}},
      {"[grass]\nslope = 30 40 90 90x\n", {"line 2:", "four numbers"}},
      {"[grass]\n\nsteepness = 1 2 3 4\n", {"line 3:", "'steepness' is no quantity", "slope, height"}},
      {"slope = 1 2 3 4\n[grass]\n", {"line 1:", "before any layer"}},
      {"[grass\n", {"line 1:", "without closing"}},
      {"[gr ass]\n", {"line 1:", "no layer name"}},
      {"[g]\n[a]\nslope=0 0 1 1\n[b]\nslope=0 0 1 1\n[c]\nslope=0 0 1 1\n[d]\nslope=0 0 1 1\n",
       {"line 8:", "a fifth layer 'd'", "four channels"}},
      {"[g]\n[a]\ncurvature = concave -1\n", {"line 3:", "width"}},
      {"[g]\n[a]\njust words\n", {"line 3:", "neither [LAYER] nor"}},
  };
  for (const Case& c : cases) {
    try {
      ParseSplatRules(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const SplatRulesError& error) {
      // Each expected part only has to appear somewhere in the message, not as the whole text.
      for (const std::string& part : c.parts) {
        EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << error.what() << " for " << c.text;
      }
    }
  }
  // A rules file that cannot be opened gives the same error type as a bad one.
  EXPECT_THROW(ReadSplatRules("/nonexistent/rules.txt"), SplatRulesError);
}

TEST(SplatMap, AWrappedMapsEdgesGetTheSamePixelsAsTheirCopiesAcrossTheWrap) {
  const TestTerrain<65> terrain;
  const GridRegion whole{0, 0, 65, 65};
  std::vector<unsigned char> pixels(65 * 65 * 4);
  // Computes every row, 0 to 65, of the whole 65 × 65 map in one call.
  SplatMapRows(terrain.map, NormalEdges::Wrap, DefaultSplatRules(), {}, terrain.map.rowOrder, whole, 0, 65,
               pixels.data());
  // Copies out the four RGBA bytes of pixel (c, r).
  const auto at = [&](int c, int r) { return std::vector<unsigned char>(&pixels[(r * 65 + c) * 4], &pixels[(r * 65 + c) * 4 + 4]); };
  for (int i = 0; i < 65; ++i) {
    // On a wrapped 65-point map, column 64 repeats column 0 and row 64 repeats row 0, so their
    // pixels must match.
    ASSERT_EQ(at(0, i), at(64, i)) << "row " << i;
    ASSERT_EQ(at(i, 0), at(i, 64)) << "column " << i;
  }
  // The picture's bytes are the rows' whatever the threads.
  testing::ScratchDirectory folder;
  // The file is written independently, and its decoded pixels are compared with the rows computed
  // above.
  WriteSplatMap(terrain.map, NormalEdges::Wrap, DefaultSplatRules(), {}, terrain.map.rowOrder, whole, folder / "a.png",
                {}, {});
  const auto picture = testing::ReadPng(folder / "a.png");
  ASSERT_TRUE(picture);
  // In PNG, colour type 6 is 8-bit RGBA, one byte for each layer.
  EXPECT_EQ(picture->colorType, 6);
  EXPECT_EQ(picture->bytes, pixels);
  EXPECT_EQ(picture->texts.at("SplatLayers"), "R=rock G=grass B=sediment A=snow");
}

}  // namespace
}  // namespace fractal::heightmaps
