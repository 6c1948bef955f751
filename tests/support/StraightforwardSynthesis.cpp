/*
 * Two diamond-square height-field generators and two rescale-and-flatten passes. The reference
 * versions fix every rounding step: they sum neighbours in long double in a set order and round to
 * float at set points. The plain versions make the same walk in float. Each generator seeds the
 * shared random stream once and takes one draw per visited point, so the order of the loops
 * decides which draw lands where. Each rescaling pass finds the extremes in a first sweep and maps
 * every height in a second; the reference one uses an exp function passed in by its caller.
 */
#include "StraightforwardSynthesis.h"

#include <cmath>
#include <cstddef>

#include "fractal/Synthesis.h"

namespace fractal::reference {
namespace {

// Computes k/32767 in long double and rounds that to float as u, then returns low + (high - low) *
// u in long double. For k = 32767, u is 1 and the result is high. The float rounding of u is part
// of the bits the result depends on.
long double UniformDraw(float low, float high) {
  const int k = NextRandom();
  const float u = static_cast<float>(k * (1.0L / 32767.0L));
  return (static_cast<long double>(high) - low) * u + low;
}

}  // namespace

int GenerateHeightField(float* buffer, int n, std::int32_t seed, float amplitude, float H) {
  // Only powers of two from 2 up pass. For n = 64, 64 & 63 is 0; for n = 96, 96 & 95 is 64, and
  // the call returns 0 without touching the buffer.
  if (n < 2 || (n & (n - 1)) != 0) return 0;
  SeedRandom(seed);
  const std::size_t stride = static_cast<std::size_t>(n) + 1;
  // Row-major accessor over the (n + 1)-wide grid. Row n and column n hold copies of row 0 and
  // column 0.
  const auto v = [&](int r, int c) -> float& { return buffer[static_cast<std::size_t>(r) * stride + c]; };
  // Each halving of the step multiplies the noise scale by rho = 2^-H. For H = 1, sigma goes
  // amplitude/2, then amplitude/4, and so on.
  const float rho = static_cast<float>(std::pow(2.0, -static_cast<double>(H)));
  float sigma = static_cast<float>(static_cast<long double>(amplitude) * rho);
  v(0, n) = v(n, n) = v(n, 0) = v(0, 0) = 0.0f;
  // Diamond step first: each square of side 2h gets its centre from its four corners plus one
  // draw. The square step below then fills the edge midpoints, using those centres.
  for (int h = n / 2; h >= 1; h /= 2) {
    for (int r = h; r < n; r += 2 * h) {
      for (int c = h; c < n; c += 2 * h) {
        const float t = static_cast<float>(UniformDraw(-0.5f, 0.5f) * sigma);
        // The parentheses fix the order in which the four corners are added in long double. The
        // sum is rounded to float only once the noise is added.
        const long double sum = ((static_cast<long double>(v(r - h, c - h)) + v(r - h, c + h)) +
                                 v(r + h, c - h)) + v(r + h, c + h);
        v(r, c) = static_cast<float>(sum * 0.25L + t);
      }
    }
    // Row 0 and every second row at step h hold corners at even multiples of h, so their gaps
    // start at column h. The rows between hold the diamond centres, so their gaps start at column
    // 0.
    bool evenRow = false;
    for (int r = 0; r < n; r += h) {
      evenRow = !evenRow;
      for (int c = evenRow ? h : 0; c < n; c += 2 * h) {
        const float t = static_cast<float>(UniformDraw(-0.5f, 0.5f) * sigma);
        long double sum;
        // Row 0 has no row above, so its up neighbour wraps to row n - h; column 0 likewise takes
        // its left neighbour from column n - h. Each branch keeps its own order of terms, and the
        // float result depends on that order.
        if (r == 0) {
          sum = ((static_cast<long double>(v(0, c - h)) + v(0, c + h)) + v(n - h, c)) + v(h, c);
        } else if (c == 0) {
          sum = ((static_cast<long double>(v(r - h, 0)) + v(r + h, 0)) + v(r, h)) + v(r, n - h);
        } else {
          sum = ((static_cast<long double>(v(r - h, c)) + v(r + h, c)) + v(r, c - h)) + v(r, c + h);
        }
        v(r, c) = static_cast<float>(sum * 0.25L + t);
        // Copying into row n and column n keeps the map periodic. Later steps read these copies as
        // the down and right neighbours of points next to the far edges.
        if (r == 0) v(n, c) = v(r, c);
        if (c == 0) v(r, n) = v(r, c);
      }
    }
    // Sigma is rounded back to float at every level, so after m levels it has been rounded m
    // times.
    sigma = static_cast<float>(static_cast<long double>(rho) * sigma);
  }
  return n;
}

// Clamps x into [0, 1] and k into [0.1, 10]; the negated tests send NaN to 0 and 0.1. a = k(x - 1)
// + 1 takes three separate roundings. For x = 0.5 and k = 2, a is 0 and the result is exactly the
// constant.
double FlatteningCurve(double x, double k, ExpFunction exp) {
  if (!(x >= 0)) x = 0;
  if (x > 1) x = 1;
  if (!(k > 0)) k = 0.1;
  if (k > 10) k = 10;
  double a = x - 1;
  a *= k;
  a += 1;
  return exp(a) * 0.36787944117144233;
}

void RescaleAndFlatten(float* heights, std::int32_t count, std::int32_t maxHeight,
                       std::int32_t flattening, ExpFunction exp) {
  if (count <= 0) return;
  // The extremes start at ±65536 and are kept as ints. A height below min, compared in double,
  // replaces min truncated toward zero, so a lowest height of 3.7 is stored as 3.
  int min = 65536;
  int max = -65536;
  for (std::int32_t i = 0; i < count; ++i) {
    if (static_cast<double>(min) > heights[i]) min = static_cast<int>(heights[i]);
    if (static_cast<double>(max) < heights[i]) max = static_cast<int>(heights[i]);
  }
  const int range = max - min;
  // flattening 20 gives k = 2 once the long double product is rounded to double.
  const double k = static_cast<double>(flattening * 0.1L);
  for (std::int32_t i = 0; i < count; ++i) {
    // t is measured from the truncated minimum over the truncated range, so it can fall slightly
    // outside [0, 1]. The curve clamps x = 1 - t back into [0, 1].
    const float t = static_cast<float>((static_cast<double>(heights[i]) - min) / range);
    const double x = 1.0 - t;
    heights[i] = static_cast<float>(maxHeight * FlatteningCurve(x, k, exp));
  }
}

}  // namespace fractal::reference

namespace fractal::plain {

// Same visiting order and one draw per point as the reference. Here the sums, draws and sigma stay
// in float, and the square step always adds up, down, left, right.
int GenerateHeightField(float* buffer, int n, std::int32_t seed, float amplitude, float H) {
  if (n < 2 || (n & (n - 1)) != 0) return 0;
  SeedRandom(seed);
  const std::size_t stride = static_cast<std::size_t>(n) + 1;
  const auto v = [&](int r, int c) -> float& { return buffer[static_cast<std::size_t>(r) * stride + c]; };
  // Each draw is k/32767 - 0.5, computed in float.
  const auto draw = [] { return NextRandom() / 32767.0f - 0.5f; };
  const float rho = std::pow(2.0f, -H);
  float sigma = amplitude * rho;
  v(0, n) = v(n, n) = v(n, 0) = v(0, 0) = 0.0f;
  for (int h = n / 2; h >= 1; h /= 2) {
    for (int r = h; r < n; r += 2 * h) {
      for (int c = h; c < n; c += 2 * h) {
        v(r, c) = (v(r - h, c - h) + v(r - h, c + h) + v(r + h, c - h) + v(r + h, c + h)) * 0.25f +
                  draw() * sigma;
      }
    }
    bool evenRow = false;
    for (int r = 0; r < n; r += h) {
      evenRow = !evenRow;
      for (int c = evenRow ? h : 0; c < n; c += 2 * h) {
        const float up = v(r == 0 ? n - h : r - h, c);
        const float left = v(r, c == 0 ? n - h : c - h);
        v(r, c) = (up + v(r + h, c) + left + v(r, c + h)) * 0.25f + draw() * sigma;
        if (r == 0) v(n, c) = v(r, c);
        if (c == 0) v(r, n) = v(r, c);
      }
    }
    sigma *= rho;
  }
  return n;
}

void RescaleAndFlatten(float* heights, std::int32_t count, std::int32_t maxHeight,
                       std::int32_t flattening) {
  if (count <= 0) return;
  float min = heights[0];
  float max = heights[0];
  for (std::int32_t i = 0; i < count; ++i) {
    min = std::fmin(min, heights[i]);
    max = std::fmax(max, heights[i]);
  }
  // A flat map gets range 1, so every t is 0 and every height becomes maxHeight.
  const float range = max > min ? max - min : 1.0f;
  const float k = std::fmin(std::fmax(flattening / 10.0f, 0.1f), 10.0f);
  for (std::int32_t i = 0; i < count; ++i) {
    const float t = (heights[i] - min) / range;
    // exp(-k t) runs from maxHeight at the lowest height down to maxHeight * e^-k at the highest.
    // Here k is flattening/10, clamped to [0.1, 10].
    heights[i] = static_cast<float>(maxHeight) * std::exp(-k * t);
  }
}

}  // namespace fractal::plain
