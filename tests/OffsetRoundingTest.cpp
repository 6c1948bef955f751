// The vector fillers form the offset as (u - 0.5) * sigma in double and round
// it to float. That is the nearest float to the exact product unless the
// product is inexact in double and rounds exactly onto a point halfway
// between two floats. These tests show that never happens.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "ExactArithmetic.h"
#include "HeightFieldDetail.h"

namespace fractal {
namespace {

float FloatWithSignificand(std::uint32_t fraction) {
  const std::uint32_t bits = (127u << 23) | fraction;  // in [1, 2)
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool OnFloatTie(double value) {
  return (exact::BitsOf(value) & ((std::uint64_t{1} << 29) - 1)) == (std::uint64_t{1} << 28);
}

// From draw 256 on, u >= 2^-7, so u - 0.5 has no bit below 2^-30 and at most
// 24 significant bits when u >= 0.25; either way its product with a 24-bit
// sigma fits in a double. A sample of sigmas confirms it.
TEST(OffsetRounding, ProductIsExactFromDraw256) {
  for (int k = 256; k <= 32767; ++k) {
    const double centred = static_cast<double>(detail::UnitFraction(k)) - 0.5;
    for (std::uint32_t fraction = 0; fraction < (1u << 23); fraction += 4099) {
      const float sigma = FloatWithSignificand(fraction);
      ASSERT_EQ(exact::TwoProduct(centred, sigma).error, 0.0) << k << " " << sigma;
    }
  }
}

// Below draw 256, every draw against every sigma in [1, 2): no rounded
// product lands on a tie. Powers of two carry this to every normal sigma.
TEST(OffsetRounding, NoRoundedProductLandsOnAFloatTie) {
  for (int k = 0; k < 256; ++k) {
    const double centred = static_cast<double>(detail::UnitFraction(k)) - 0.5;
    for (std::uint32_t fraction = 0; fraction < (1u << 23); ++fraction) {
      const float sigma = FloatWithSignificand(fraction);
      const double product = centred * sigma;
      if (OnFloatTie(product)) {
        ASSERT_EQ(exact::TwoProduct(centred, sigma).error, 0.0) << k << " " << sigma;
      }
    }
  }
}

}  // namespace
}  // namespace fractal
