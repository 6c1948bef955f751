// Inline building blocks of the height field, shared by the public
// functions and the generator's loops.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ExactArithmetic.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fractal::detail {

inline int NextFromState(std::uint32_t& state) {
  state = state * 22695477u + 1u;
  return static_cast<int>((state >> 16) & 0x7FFF);
}

// k / 32767 rounded to float. Rounding the double quotient again gives the
// nearest float for every k in 0..32767 (checked exhaustively by the tests).
inline float UnitFraction(int k) { return static_cast<float>(k / 32767.0); }

// t = (u - 0.5) * sigma rounded once to float. The exact product has at most
// 61 bits, so it is what a 64-bit significand holds; u * sigma and 0.5 * sigma
// are exact in double, and their difference is exact as a sum with error.
inline float Offset(int k, float sigma) {
  const float u = UnitFraction(k);
  const double scaled = static_cast<double>(u) * sigma;
  const double half = 0.5 * static_cast<double>(sigma);
  if (scaled - scaled != 0) {  // infinite or NaN sigma
    return exact::NarrowToFloat((static_cast<double>(u) - 0.5) * sigma);
  }
  const exact::SumWithError difference = exact::TwoSum(scaled, -half);
  return exact::NarrowToFloat(difference.sum, difference.error);
}

inline Extended SquareAverageAt(const float* buffer, std::size_t stride, int r, int c, int h) {
  const float* above = buffer + static_cast<std::size_t>(r - h) * stride;
  const float* below = buffer + static_cast<std::size_t>(r + h) * stride;
  return exact::AverageOfFour(above[c - h], above[c + h], below[c - h], below[c + h]);
}

inline Extended DiamondAverageAt(const float* buffer, std::size_t stride, int n, int r, int c,
                                 int h) {
  const auto at = [&](int row, int column) {
    return buffer[static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(column)];
  };
  if (r == 0) return exact::AverageOfFour(at(0, c - h), at(0, c + h), at(n - h, c), at(h, c));
  if (c == 0) return exact::AverageOfFour(at(r - h, 0), at(r + h, 0), at(r, h), at(r, n - h));
  return exact::AverageOfFour(at(r - h, c), at(r + h, c), at(r, c - h), at(r, c + h));
}

// One run of points of a pass: point j is written to out[j * step] and is
// the mean of a[j * step], b[j * step], c[j * step], d[j * step], summed in
// that order, plus its offset.
struct PointRun {
  float* out;
  const float* a;
  const float* b;
  const float* c;
  const float* d;
};

inline float ComputePoint(const PointRun& run, std::size_t at, int k, float sigma) {
  return exact::AddAndNarrow(exact::AverageOfFour(run.a[at], run.b[at], run.c[at], run.d[at]),
                             Offset(k, sigma));
}

#if defined(__SSE2__)
// Two points at a time in SSE2 doubles: the same operations as the scalar
// path, so the same bits. A pair in which any step is inexact in double goes
// through the scalar path with the draws already made.
struct TwoSums {
  __m128d sum;
  __m128d error;
};

inline TwoSums TwoSum2(__m128d a, __m128d b) {
  const __m128d sum = _mm_add_pd(a, b);
  const __m128d bVirtual = _mm_sub_pd(sum, a);
  const __m128d aVirtual = _mm_sub_pd(sum, bVirtual);
  return {sum, _mm_add_pd(_mm_sub_pd(a, aVirtual), _mm_sub_pd(b, bVirtual))};
}

inline __m128d LoadPair(const float* values, std::size_t first, std::size_t second) {
  return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(values + first), _mm_load_ss(values + second)));
}

inline void FillPoints(const PointRun& run, int count, std::size_t step, std::uint32_t& state,
                       float sigma) {
  const __m128d scale = _mm_set1_pd(static_cast<double>(sigma));
  const __m128d negativeHalfScale = _mm_set1_pd(-0.5 * static_cast<double>(sigma));
  const __m128d quarter = _mm_set1_pd(0.25);
  const __m128d divisor = _mm_set1_pd(32767.0);
  const __m128d zero = _mm_setzero_pd();
  int j = 0;
  for (; j + 1 < count; j += 2) {
    const std::size_t first = static_cast<std::size_t>(j) * step;
    const std::size_t second = first + step;
    const int k0 = NextFromState(state);
    const int k1 = NextFromState(state);
    // Offsets: u rounded to float, then (u - 0.5) * sigma as an exact difference.
    const __m128d u = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_div_pd(_mm_set_pd(k1, k0), divisor)));
    const TwoSums offset = TwoSum2(_mm_mul_pd(u, scale), negativeHalfScale);
    const __m128d t = _mm_cvtps_pd(_mm_cvtpd_ps(offset.sum));
    // Means: three additions, each checked for exactness.
    const TwoSums first2 = TwoSum2(LoadPair(run.a, first, second), LoadPair(run.b, first, second));
    const TwoSums second2 = TwoSum2(first2.sum, LoadPair(run.c, first, second));
    const TwoSums third2 = TwoSum2(second2.sum, LoadPair(run.d, first, second));
    const TwoSums total = TwoSum2(_mm_mul_pd(third2.sum, quarter), t);
    const __m128d inexact = _mm_or_pd(
        _mm_or_pd(_mm_cmpneq_pd(offset.error, zero), _mm_cmpneq_pd(first2.error, zero)),
        _mm_or_pd(_mm_or_pd(_mm_cmpneq_pd(second2.error, zero), _mm_cmpneq_pd(third2.error, zero)),
                  _mm_cmpneq_pd(total.error, zero)));
    if (_mm_movemask_pd(inexact) == 0) {
      const __m128 narrowed = _mm_cvtpd_ps(total.sum);
      _mm_store_ss(run.out + first, narrowed);
      _mm_store_ss(run.out + second, _mm_shuffle_ps(narrowed, narrowed, 1));
    } else {
      run.out[first] = ComputePoint(run, first, k0, sigma);
      run.out[second] = ComputePoint(run, second, k1, sigma);
    }
  }
  if (j < count) {
    const std::size_t at = static_cast<std::size_t>(j) * step;
    run.out[at] = ComputePoint(run, at, NextFromState(state), sigma);
  }
}
#else
inline void FillPoints(const PointRun& run, int count, std::size_t step, std::uint32_t& state,
                       float sigma) {
  for (int j = 0; j < count; ++j) {
    const std::size_t at = static_cast<std::size_t>(j) * step;
    run.out[at] = ComputePoint(run, at, NextFromState(state), sigma);
  }
}
#endif

}  // namespace fractal::detail
