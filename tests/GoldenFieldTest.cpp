// Fingerprints of fields made on the reference machine. Every build, 32-bit
// and Windows included, must reproduce them bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FieldHash.h"
#include "fractal/Synthesis.h"

namespace fractal {
namespace {

struct GoldenCase {
  int n;
  std::int32_t seed;
  std::int32_t roughness;
  std::int32_t maxHeight;
  std::int32_t flattening;
  std::uint64_t fieldHash;
  std::uint64_t terrainHash;
};

const GoldenCase kGoldenCases[] = {
#include "GoldenFieldCases.inc"
};

TEST(GoldenField, EveryBuildReproducesTheReferenceBits) {
  for (const GoldenCase& c : kGoldenCases) {
    std::vector<float> field(static_cast<std::size_t>(c.n + 1) * (c.n + 1));
    GenerateHeightField(field.data(), c.n, c.seed, AmplitudeForMaxHeight(c.maxHeight),
                        RoughnessExponent(c.roughness));
    EXPECT_EQ(testing::HashFloats(field.data(), field.size()), c.fieldHash)
        << "n " << c.n << " seed " << c.seed << " roughness " << c.roughness;
    RescaleAndFlatten(field.data(), static_cast<std::int32_t>(field.size()), c.maxHeight, c.flattening);
    EXPECT_EQ(testing::HashFloats(field.data(), field.size()), c.terrainHash)
        << "n " << c.n << " seed " << c.seed << " flattening " << c.flattening;
  }
}

}  // namespace
}  // namespace fractal
