// The synthesis written the straightforward way, with x87 `long double` for
// the extended sums and the platform's exp. It is the yardstick for the
// production code: the tests compare the two bit for bit (where long double
// is the 64-bit-significand x87 format) and the benchmarks measure both.
#pragma once

#include <cstdint>

namespace fractal::reference {

using ExpFunction = double (*)(double);

int GenerateHeightField(float* buffer, int n, std::int32_t seed, float amplitude, float H);

double FlatteningCurve(double x, double k, ExpFunction exp);

void RescaleAndFlatten(float* heights, std::int32_t count, std::int32_t maxHeight,
                       std::int32_t flattening, ExpFunction exp);

// True where long double carries a 64-bit significand, as the reference needs.
constexpr bool kHasX87LongDouble = sizeof(long double) >= 10 && __LDBL_MANT_DIG__ == 64;

}  // namespace fractal::reference

namespace fractal::plain {

// Diamond-square as it is usually written: float sums, the library's expf,
// no care for exactness. Only a yardstick for speed; its bits differ.
int GenerateHeightField(float* buffer, int n, std::int32_t seed, float amplitude, float H);
void RescaleAndFlatten(float* heights, std::int32_t count, std::int32_t maxHeight,
                       std::int32_t flattening);

}  // namespace fractal::plain
