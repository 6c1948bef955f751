// The float texts for libraries without floating-point to_chars are the
// texts to_chars writes: shortest digits, fixed or scientific as it picks.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "ShortestFloatText.h"

namespace fractal::heightmaps {
namespace {

template <typename Number>
std::string ToChars(Number value) {
  char text[64];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

float FromBits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TEST(ShortestFloatText, IsToCharsText) {
  // Powers of two (lopsided intervals), whole numbers past 2^24 (exact
  // digits), the switch between fixed and scientific, subnormals, the extremes.
  for (const float value : {0.0f, -0.0f, 1.0f, 0.1f, 30.0f, 2.5f, 1e-3f, 0.02f, 0.15f, 35.0f, 1e10f, 1e-10f,
                            123456789.0f, 16777217.0f, 3.4028235e38f, 1.17549435e-38f, 1e-45f, -367.87946f}) {
    EXPECT_EQ(ShortestFloatText(value), ToChars(value)) << value;
  }
  for (std::uint32_t exponent = 0; exponent < 255; ++exponent) {
    for (const std::uint32_t mantissa : {0u, 1u, 0x400000u, 0x7fffffu}) {
      const float value = FromBits(exponent << 23 | mantissa);
      ASSERT_EQ(ShortestFloatText(value), ToChars(value)) << std::hexfloat << value;
    }
  }
  std::mt19937 random(20);
  for (int i = 0; i < 300000; ++i) {
    const float value = FromBits(static_cast<std::uint32_t>(random()));
    if (!std::isfinite(value)) continue;
    ASSERT_EQ(ShortestFloatText(value), ToChars(value)) << std::hexfloat << value;
  }
}

// Doubles too (the import settings' numbers): the edges of the range, powers
// of two (lopsided intervals), whole numbers, and random bit patterns.
TEST(ShortestFloatText, DoubleIsToCharsText) {
  for (const double value : {0.0, -0.0, 1.0, 0.1, 19.53125, 1e22, 1e23, 5e-324, 2.2250738585072014e-308,
                             1.7976931348623157e308, 123456789012345680.0, 0.3, 2.0 / 3.0, 65504.0}) {
    EXPECT_EQ(ShortestDoubleText(value), ToChars(value)) << value;
  }
  for (int exponent = -1074; exponent <= 1023; ++exponent) {
    const double value = std::ldexp(1.0, exponent);
    ASSERT_EQ(ShortestDoubleText(value), ToChars(value)) << std::hexfloat << value;
  }
  std::mt19937_64 random(21);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    ASSERT_EQ(ShortestDoubleText(value), ToChars(value)) << std::hexfloat << value;
  }
}

}  // namespace
}  // namespace fractal::heightmaps
