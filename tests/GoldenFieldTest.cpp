// Every build, 32-bit and Windows included, reproduces the golden fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FieldHash.h"
#include "GoldenFields.h"
#include "fractal/Synthesis.h"

namespace fractal {
namespace {

using testing::GoldenCase;
using testing::kGoldenCases;

TEST(GoldenField, EveryBuildReproducesTheReferenceBits) {
  for (const GoldenCase& c : kGoldenCases) {
    // The buffer holds (n + 1) squared floats because the generator also writes the repeated last
    // row and column; the size is widened before the multiply.
    std::vector<float> field(static_cast<std::size_t>(c.n + 1) * (c.n + 1));
    GenerateHeightField(field.data(), c.n, c.seed, AmplitudeForMaxHeight(c.maxHeight),
                        RoughnessExponent(c.roughness));
    // EXPECT rather than ASSERT lets the loop go on, so every differing case is reported in one
    // run.
    EXPECT_EQ(testing::HashFloats(field.data(), field.size()), c.fieldHash)
        << "n " << c.n << " seed " << c.seed << " roughness " << c.roughness;
    // Rescaling overwrites the generated heights in place, so the terrain hash is taken from the
    // very field just hashed.
    RescaleAndFlatten(field.data(), static_cast<std::int32_t>(field.size()), c.maxHeight, c.flattening);
    EXPECT_EQ(testing::HashFloats(field.data(), field.size()), c.terrainHash)
        << "n " << c.n << " seed " << c.seed << " flattening " << c.flattening;
  }
}

}  // namespace
}  // namespace fractal
