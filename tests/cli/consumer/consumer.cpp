// Builds a small terrain through the installed headers and libraries, and
// checks what the headers promise: the seam and the flattened range, and
// the seam again after erosion.
#include <fractal/Erosion.h>
#include <fractal/Synthesis.h>

#include <cmath>
#include <cstdio>
#include <vector>

int main() {
  const int n = 64;
  // The field has n + 1 points per side, so index n is both the last row and the last column: 65 x
  // 65 = 4225 floats.
  const int side = n + 1;
  std::vector<float> heights(side * side);
  // The generator returns the n it worked with. Any other value counts as a refusal.
  if (fractal::GenerateHeightField(heights.data(), n, 346, fractal::AmplitudeForMaxHeight(1000),
                                   fractal::RoughnessExponent(10)) != n) {
    std::puts("GenerateHeightField refused n = 64");
    return 1;
  }
  for (int k = 0; k < side; ++k) {
    // Seamless means that row 0 equals row n and column 0 equals column n, point by point.
    if (heights[k] != heights[k + n * side] || heights[k * side] != heights[k * side + n]) {
      std::puts("the field is not seamless");
      return 1;
    }
  }
  fractal::RescaleAndFlatten(heights.data(), side * side, 1000, 20);
  // Flattened heights must lie between 1000 and 1000 * e^-2 (about 135.34), with 0.001 of slack.
  // The negated test also rejects NaN.
  const double lowest = 1000 * std::exp(-2.0);
  for (float h : heights) {
    if (!(h <= 1000.0f && h >= lowest - 0.001)) {
      std::printf("height %g outside the flattened range\n", h);
      return 1;
    }
  }
  // Erosion works in a caller-supplied scratch buffer whose size in floats comes from
  // ErosionScratchFloats for the same n.
  std::vector<float> scratch(fractal::ErosionScratchFloats(n));
  if (fractal::ErodeHeightField(heights.data(), n, fractal::ErosionForStrength(10, 30.0f), scratch.data()) != n) {
    std::puts("ErodeHeightField refused n = 64");
    return 1;
  }
  for (int k = 0; k < side; ++k) {
    if (heights[k] != heights[k + n * side] || heights[k * side] != heights[k * side + n]) {
      std::puts("the eroded map is not seamless");
      return 1;
    }
  }
  std::puts("consumer: ok");
  return 0;
}
