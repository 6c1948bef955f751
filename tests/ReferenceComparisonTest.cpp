// The production synthesis against the straightforward x87 reference, bit for
// bit, over a table of sizes, seeds, amplitudes and roughness exponents. The
// reference rescales with this library's exp, which its own tests hold
// against MPFR; everything around the exp is checked here.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ExactExp.h"
#include "FieldHash.h"
#include "StraightforwardSynthesis.h"
#include "fractal/Synthesis.h"

namespace fractal {
namespace {

// Compares bit patterns, so NaNs and signed zeros must match exactly; returns a.size() when
// nothing differs, and b must be at least as long as a.
std::size_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (testing::FloatBits(a[i]) != testing::FloatBits(b[i])) return i;
  }
  return a.size();
}

class ReferenceComparison : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here skips every test of this fixture.
    if (!reference::kHasX87LongDouble) GTEST_SKIP() << "long double is not the x87 format here";
  }

  // Generates with both the production and the reference code, then rescales both results at three
  // flattening values. The maximum height is twice the amplitude truncated to an integer: 3.5
  // gives 6, and -250 gives -500.
  static void Compare(int n, std::int32_t seed, float amplitude, float H) {
    const std::size_t size = static_cast<std::size_t>(n + 1) * (n + 1);
    std::vector<float> produced(size);
    std::vector<float> expected(size);
    ASSERT_EQ(GenerateHeightField(produced.data(), n, seed, amplitude, H), n);
    ASSERT_EQ(reference::GenerateHeightField(expected.data(), n, seed, amplitude, H), n);
    // A result equal to size means the two fields match bit for bit.
    const std::size_t field = FirstDifference(produced, expected);
    ASSERT_EQ(field, size) << "field differs at " << field << " for n " << n << " seed " << seed
                           << " amplitude " << amplitude << " H " << H;
    for (const std::int32_t flattening : {1, 20, 100}) {
      // Each rescale starts from its own generated field, and the two were just shown to be
      // identical.
      std::vector<float> rescaled = produced;
      std::vector<float> rescaledExpected = expected;
      RescaleAndFlatten(rescaled.data(), static_cast<std::int32_t>(size), 2 * static_cast<std::int32_t>(amplitude), flattening);
      reference::RescaleAndFlatten(rescaledExpected.data(), static_cast<std::int32_t>(size),
                                   2 * static_cast<std::int32_t>(amplitude), flattening,
                                   ExpCorrectlyRounded);
      const std::size_t at = FirstDifference(rescaled, rescaledExpected);
      ASSERT_EQ(at, size) << "rescaled field differs at " << at << " for n " << n << " seed "
                          << seed << " flattening " << flattening;
    }
  }
};

// This covers 6 sizes, 8 seeds, 7 amplitudes and 6 exponents, which is 2016 comparisons.
TEST_F(ReferenceComparison, SmallAndMediumSizesOverManyParameters) {
  const std::int32_t seeds[] = {1, 0, -1, 346, 12345, -987654, INT32_MIN, INT32_MAX};
  const float amplitudes[] = {500.0f, 100.0f, 1.0f, 3.5f, 50000.0f, 7e6f, -250.0f};
  const float exponents[] = {0.9f, 0.5f, 1.0f, 0.0f, 0.37f, 0.01f};
  for (const int n : {2, 4, 8, 32, 64, 256}) {
    for (const std::int32_t seed : seeds) {
      for (const float amplitude : amplitudes) {
        for (const float H : exponents) Compare(n, seed, amplitude, H);
      }
    }
  }
}

// Only a few parameter sets are run at these sizes.
TEST_F(ReferenceComparison, LargeSizes) {
  Compare(1024, 346, 500.0f, 0.9f);
  Compare(1024, -5, 0.5f, 0.2f);
  Compare(4096, 7, 500.0f, 0.9f);
}

}  // namespace
}  // namespace fractal
