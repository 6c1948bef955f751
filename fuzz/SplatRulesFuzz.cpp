// Splat rules from whatever a rules file may hold: either a refusal naming
// what is wrong, or rules of one to four layers with exactly one fill layer
// and soft ranges that do not decrease, whose pixels on a small map always
// sum to 255.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "SplatMap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fractal::heightmaps;
  const std::string text(reinterpret_cast<const char*>(data), size);
  SplatRules rules;
  try {
    rules = ParseSplatRules(text);
  } catch (const SplatRulesError& error) {
    FUZZ_CHECK(error.what()[0] != '\0');
    return 0;
  }
  FUZZ_CHECK(!rules.layers.empty() && rules.layers.size() <= kSplatChannels);
  FUZZ_CHECK(rules.fillLayer < rules.layers.size());
  for (const SplatRule& rule : rules.rules) {
    FUZZ_CHECK(rule.layer < rules.layers.size());
    for (const SplatCondition& c : rule.conditions) {
      FUZZ_CHECK(c.low <= c.fullFrom && c.fullFrom <= c.fullTo && c.fullTo <= c.high);
    }
  }
  // A small wrapped map with a cliff, a hollow and a NaN.
  std::vector<float> heights = {0, 0, 50, 0, 0, 10, 300, 0, 0, -5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50, 0, 0};
  heights[12] = std::numeric_limits<float>::quiet_NaN();
  MapDescription map;
  map.grid = HeightGrid{heights.data(), 5, 5, 10.0f};
  map.range = FindHeightRange(map.grid);
  const std::vector<float> mask(25, 0.5f);
  SplatMasks masks;
  masks.flow = masks.deposition = masks.wear = mask.data();
  masks.flowRange = masks.depositionRange = masks.wearRange = {0.0f, 1.0f};
  for (const NormalEdges edges : {NormalEdges::Wrap, NormalEdges::Clamp}) {
    for (std::int32_t point = 0; point < 25; ++point) {
      unsigned char rgba[4];
      SplatPixel(map, edges, rules, point % 2 == 0 ? masks : SplatMasks{}, point % 5, point / 5, rgba);
      FUZZ_CHECK(rgba[0] + rgba[1] + rgba[2] + rgba[3] == 255);
    }
  }
  return 0;
}
