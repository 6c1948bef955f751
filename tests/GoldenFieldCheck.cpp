// The golden fields again, as a plain program, so that the synthesis can be
// compiled with other `long double` formats (-mlong-double-64: a double;
// -mlong-double-128: a quad) and shown not to depend on that format.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "FieldHash.h"
#include "GoldenFields.h"
#include "fractal/Synthesis.h"

using fractal::testing::GoldenCase;
using fractal::testing::kGoldenCases;

int main() {
  int failures = 0;
  std::printf("long double here: %u bytes, %d-bit significand\n",
              static_cast<unsigned>(sizeof(long double)), __LDBL_MANT_DIG__);
  for (const GoldenCase& c : kGoldenCases) {
    std::vector<float> field(static_cast<std::size_t>(c.n + 1) * (c.n + 1));
    fractal::GenerateHeightField(field.data(), c.n, c.seed,
                                 fractal::AmplitudeForMaxHeight(c.maxHeight),
                                 fractal::RoughnessExponent(c.roughness));
    const bool fieldMatches = fractal::testing::HashFloats(field.data(), field.size()) == c.fieldHash;
    fractal::RescaleAndFlatten(field.data(), static_cast<std::int32_t>(field.size()), c.maxHeight,
                               c.flattening);
    const bool terrainMatches =
        fractal::testing::HashFloats(field.data(), field.size()) == c.terrainHash;
    if (!fieldMatches || !terrainMatches) {
      std::printf("MISMATCH n %d seed %d roughness %d: field %s, terrain %s\n", c.n, c.seed,
                  c.roughness, fieldMatches ? "ok" : "differs", terrainMatches ? "ok" : "differs");
      ++failures;
    }
  }
  std::printf("%d of %zu golden cases differ\n", failures, sizeof kGoldenCases / sizeof kGoldenCases[0]);
  return failures == 0 ? 0 : 1;
}
