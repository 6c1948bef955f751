// The random source and the periodic diamond-square height field.

#include <cstddef>

#include "ExactArithmetic.h"
#include "ExactExp.h"
#include "HeightFieldDetail.h"
#include "fractal/Synthesis.h"

namespace fractal {
namespace {

thread_local std::uint32_t randomState = 1;

}  // namespace

void SeedRandom(std::int32_t seed) { randomState = static_cast<std::uint32_t>(seed); }

int NextRandom() { return detail::NextFromState(randomState); }

Extended UniformRandom(float low, float high) {
  const float u = detail::UnitFraction(NextRandom());
  if (low == -0.5f && high == 0.5f) return {static_cast<double>(u) - 0.5, 0.0};
  const double plain = (static_cast<double>(high) - low) * u + low;
  if (plain - plain != 0) return {plain, 0.0};  // infinities and NaNs
  using namespace exact;
  const SoftExtended span = SoftAdd(SoftFromDouble(high), SoftFromDouble(-static_cast<double>(low)));
  const SoftExtended scaled = SoftMultiply(span, SoftFromDouble(u));
  return SoftToExtended(SoftAdd(scaled, SoftFromDouble(low)));
}

bool IsPowerOfTwo(std::int32_t value) {
  const std::uint32_t bits = static_cast<std::uint32_t>(value);
  return bits != 0 && (bits & (bits - 1)) == 0;
}

Extended SquareAverage(int r, int c, int h, int stride, const float* buffer) {
  return detail::SquareAverageAt(buffer, static_cast<std::size_t>(stride), r, c, h);
}

Extended DiamondAverage(int r, int c, int h, int stride, int n, const float* buffer) {
  return detail::DiamondAverageAt(buffer, static_cast<std::size_t>(stride), n, r, c, h);
}

int GenerateHeightField(float* buffer, int n, std::int32_t seed, float amplitude, float H) {
  return detail::GenerateHeightFieldWith(detail::SelectPointFiller(), buffer, n, seed, amplitude, H);
}

int detail::GenerateHeightFieldWith(PointFiller fill, float* buffer, int n, std::int32_t seed,
                                    float amplitude, float H) {
  if (n < 2 || !IsPowerOfTwo(n)) return 0;
  SeedRandom(seed);
  // The draws run on a local copy of the state, written back at the end:
  // nothing else can draw on this thread during the call.
  std::uint32_t state = randomState;

  const std::size_t stride = static_cast<std::size_t>(n) + 1;
  const std::size_t last = static_cast<std::size_t>(n);
  const auto row = [&](int r) { return buffer + static_cast<std::size_t>(r) * stride; };
  const float ratio = exact::NarrowToFloat(Exp2CorrectlyRounded(-static_cast<double>(H)));
  float sigma = exact::NarrowToFloat(static_cast<double>(amplitude) * ratio);

  buffer[0] = 0.0f;
  buffer[last] = 0.0f;
  buffer[last * stride] = 0.0f;
  buffer[last * stride + last] = 0.0f;

  for (int h = n / 2; h >= 1; h /= 2) {
    const std::size_t step = 2 * static_cast<std::size_t>(h);
    const int perRow = n / (2 * h);  // points of one pass in one row
    // Square pass: cell centres, rows outer, columns inner.
    for (int r = h; r < n; r += 2 * h) {
      const float* above = row(r - h);
      const float* below = row(r + h);
      fill({row(r) + h, above, above + step, below, below + step}, perRow, step,
                         state, sigma);
    }
    // Diamond pass: edge midpoints; even multiples of h start at column h,
    // odd ones at column 0. Row 0 and column 0 are copied to row n and column n.
    bool evenRow = false;
    for (int r = 0; r < n; r += h) {
      evenRow = !evenRow;
      float* current = row(r);
      if (r == 0) {
        // Row 0 wraps upwards to row n - h and sums across first.
        fill({current + h, current, current + step, row(n - h) + h, row(h) + h},
                           perRow, step, state, sigma);
        float* copy = row(n);
        for (std::size_t c = static_cast<std::size_t>(h); c < last; c += step) copy[c] = current[c];
      } else if (evenRow) {
        fill({current + h, row(r - h) + h, row(r + h) + h, current, current + step},
                           perRow, step, state, sigma);
      } else {
        // Column 0 wraps leftwards to column n - h.
        const float offset = detail::Offset(detail::NextFromState(state), sigma);
        current[0] = exact::AddAndNarrow(
            exact::AverageOfFour(row(r - h)[0], row(r + h)[0], current[h], current[n - h]), offset);
        current[last] = current[0];
        if (perRow > 1) {
          fill({current + step, row(r - h) + step, row(r + h) + step, current + h,
                              current + step + h},
                             perRow - 1, step, state, sigma);
        }
      }
    }
    sigma = exact::NarrowToFloat(static_cast<double>(ratio) * sigma);
  }

  randomState = state;
  return n;
}

float AmplitudeForMaxHeight(std::int32_t maxHeight) {
  return static_cast<float>(maxHeight / 2);
}

float RoughnessExponent(std::int32_t roughness) {
  // (100 - roughness) / 100 rounded once to float: the double quotient plus
  // the sign of its exact remainder decides the float.
  const double numerator = 100.0 - static_cast<double>(roughness);  // exact
  const double quotient = numerator / 100.0;
  const exact::SumWithError product = exact::TwoProduct(quotient, 100.0);
  const double remainder = (numerator - product.sum) - product.error;  // exact
  return exact::NarrowToFloat(quotient, remainder);
}

}  // namespace fractal
