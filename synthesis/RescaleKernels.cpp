// The rescaling's per-point loops in a portable scalar version and in SSE2
// and AVX2 versions. The vector versions apply the very same IEEE operations
// in the same order, lane by lane (no fused multiply-adds), so they give the
// same bits: the hardware's double-to-float conversion rounds to nearest and
// overflows to infinity exactly as exact::NarrowToFloat does, and the clamps
// are written so that NaN and -0 come out as in CurveExponent.

#include "RescaleKernels.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define FRACTAL_X86_RESCALE 1
#include <immintrin.h>
#endif

namespace fractal::detail {
namespace {

void ScanScalar(const float* heights, std::size_t size, float* lowest, float* highest) {
  float low = *lowest;
  float high = *highest;
  for (std::size_t i = 0; i < size; ++i) {
    const float h = heights[i];
    low = h < low ? h : low;  // a NaN compares false and is skipped
    high = h > high ? h : high;
  }
  *lowest = low;
  *highest = high;
}

void ExponentsScalar(const float* heights, std::size_t length, const RescaleFrame& frame,
                     double* exponents) {
  for (std::size_t i = 0; i < length; ++i) exponents[i] = ExponentOfHeight(heights[i], frame);
}

void HeightsScalar(const double* exponentials, std::size_t length, double top, float* heights) {
  for (std::size_t i = 0; i < length; ++i) heights[i] = HeightOfExponential(exponentials[i], top);
}

#if FRACTAL_X86_RESCALE

// Folds the lanes' minima into *lowest and their maxima into *highest, in the
// scalar loop's form.
void CombineLanes(const float* lows, const float* highs, int lanes, float* lowest,
                  float* highest) {
  for (int lane = 0; lane < lanes; ++lane) {
    *lowest = lows[lane] < *lowest ? lows[lane] : *lowest;
    *highest = highs[lane] > *highest ? highs[lane] : *highest;
  }
}

// MINPS(h, low) is h < low ? h : low, and MAXPS likewise: the scalar loop's
// own expressions, NaN h included.
void ScanSse2(const float* heights, std::size_t size, float* lowest, float* highest) {
  __m128 low0 = _mm_set1_ps(*lowest), low1 = low0;
  __m128 high0 = _mm_set1_ps(*highest), high1 = high0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const __m128 h0 = _mm_loadu_ps(heights + i);
    const __m128 h1 = _mm_loadu_ps(heights + i + 4);
    low0 = _mm_min_ps(h0, low0);
    low1 = _mm_min_ps(h1, low1);
    high0 = _mm_max_ps(h0, high0);
    high1 = _mm_max_ps(h1, high1);
  }
  float lows[4], highs[4];
  _mm_storeu_ps(lows, _mm_min_ps(low0, low1));
  _mm_storeu_ps(highs, _mm_max_ps(high0, high1));
  CombineLanes(lows, highs, 4, lowest, highest);
  ScanScalar(heights + i, size - i, lowest, highest);
}

struct FrameSse2 {
  __m128d min, span, clampedK, one, zero;
};

// ExponentOfHeight on two lanes. (x >= 0) & x keeps -0 and turns NaN and
// negatives into +0; MINPD(x, 1) is x < 1 ? x : 1 for the non-NaN x left.
inline __m128d ExponentsOfTwo(__m128 heights, const FrameSse2& f) {
  const __m128d quotient = _mm_div_pd(_mm_sub_pd(_mm_cvtps_pd(heights), f.min), f.span);
  const __m128d t = _mm_cvtps_pd(_mm_cvtpd_ps(quotient));
  __m128d x = _mm_sub_pd(f.one, t);
  x = _mm_and_pd(_mm_cmpge_pd(x, f.zero), x);
  x = _mm_min_pd(x, f.one);
  return _mm_add_pd(_mm_mul_pd(_mm_sub_pd(x, f.one), f.clampedK), f.one);
}

void ExponentsSse2(const float* heights, std::size_t length, const RescaleFrame& frame,
                   double* exponents) {
  const FrameSse2 f = {_mm_set1_pd(frame.min), _mm_set1_pd(frame.span),
                       _mm_set1_pd(frame.clampedK), _mm_set1_pd(1.0), _mm_setzero_pd()};
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    const __m128 h = _mm_loadu_ps(heights + i);
    _mm_storeu_pd(exponents + i, ExponentsOfTwo(h, f));
    _mm_storeu_pd(exponents + i + 2, ExponentsOfTwo(_mm_movehl_ps(h, h), f));
  }
  ExponentsScalar(heights + i, length - i, frame, exponents + i);
}

void HeightsSse2(const double* exponentials, std::size_t length, double top, float* heights) {
  const __m128d inverseE = _mm_set1_pd(kInverseE);
  const __m128d scale = _mm_set1_pd(top);
  std::size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    const __m128d low = _mm_mul_pd(scale, _mm_mul_pd(_mm_loadu_pd(exponentials + i), inverseE));
    const __m128d high =
        _mm_mul_pd(scale, _mm_mul_pd(_mm_loadu_pd(exponentials + i + 2), inverseE));
    _mm_storeu_ps(heights + i, _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
  }
  HeightsScalar(exponentials + i, length - i, top, heights + i);
}

// The AVX2 versions. Only reached after the processor has reported AVX2;
// they stay in this file's internal scope, so no out-of-line copy built for
// AVX2 can be picked up elsewhere, and they keep few values live so that
// nothing 32-byte wide needs to go through the stack.
#define FRACTAL_AVX2 __attribute__((target("avx2")))

FRACTAL_AVX2 void ScanAvx2(const float* heights, std::size_t size, float* lowest,
                           float* highest) {
  __m256 low0 = _mm256_set1_ps(*lowest), low1 = low0;
  __m256 high0 = _mm256_set1_ps(*highest), high1 = high0;
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m256 h0 = _mm256_loadu_ps(heights + i);
    const __m256 h1 = _mm256_loadu_ps(heights + i + 8);
    low0 = _mm256_min_ps(h0, low0);
    low1 = _mm256_min_ps(h1, low1);
    high0 = _mm256_max_ps(h0, high0);
    high1 = _mm256_max_ps(h1, high1);
  }
  float lows[8], highs[8];
  _mm256_storeu_ps(lows, _mm256_min_ps(low0, low1));
  _mm256_storeu_ps(highs, _mm256_max_ps(high0, high1));
  CombineLanes(lows, highs, 8, lowest, highest);
  ScanScalar(heights + i, size - i, lowest, highest);
}

// ExponentsOfTwo on four lanes.
FRACTAL_AVX2 inline __m256d ExponentsOfFour(__m128 heights, __m256d min, __m256d span,
                                            __m256d clampedK) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d quotient = _mm256_div_pd(_mm256_sub_pd(_mm256_cvtps_pd(heights), min), span);
  const __m256d t = _mm256_cvtps_pd(_mm256_cvtpd_ps(quotient));
  __m256d x = _mm256_sub_pd(one, t);
  x = _mm256_and_pd(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_GE_OQ), x);
  x = _mm256_min_pd(x, one);
  return _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(x, one), clampedK), one);
}

FRACTAL_AVX2 void ExponentsAvx2(const float* heights, std::size_t length,
                                const RescaleFrame& frame, double* exponents) {
  const __m256d min = _mm256_set1_pd(frame.min);
  const __m256d span = _mm256_set1_pd(frame.span);
  const __m256d clampedK = _mm256_set1_pd(frame.clampedK);
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    _mm256_storeu_pd(exponents + i,
                     ExponentsOfFour(_mm_loadu_ps(heights + i), min, span, clampedK));
    _mm256_storeu_pd(exponents + i + 4,
                     ExponentsOfFour(_mm_loadu_ps(heights + i + 4), min, span, clampedK));
  }
  ExponentsScalar(heights + i, length - i, frame, exponents + i);
}

FRACTAL_AVX2 void HeightsAvx2(const double* exponentials, std::size_t length, double top,
                              float* heights) {
  const __m256d inverseE = _mm256_set1_pd(kInverseE);
  const __m256d scale = _mm256_set1_pd(top);
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const __m256d low =
        _mm256_mul_pd(scale, _mm256_mul_pd(_mm256_loadu_pd(exponentials + i), inverseE));
    const __m256d high =
        _mm256_mul_pd(scale, _mm256_mul_pd(_mm256_loadu_pd(exponentials + i + 4), inverseE));
    _mm_storeu_ps(heights + i, _mm256_cvtpd_ps(low));
    _mm_storeu_ps(heights + i + 4, _mm256_cvtpd_ps(high));
  }
  HeightsScalar(exponentials + i, length - i, top, heights + i);
}

bool HasAvx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

constexpr RescaleKernels kSse2Kernels = {ScanSse2, ExponentsSse2, HeightsSse2};
constexpr RescaleKernels kAvx2Kernels = {ScanAvx2, ExponentsAvx2, HeightsAvx2};

#endif  // FRACTAL_X86_RESCALE

constexpr RescaleKernels kScalarKernels = {ScanScalar, ExponentsScalar, HeightsScalar};

}  // namespace

const RescaleKernels* ScalarRescaleKernels() { return &kScalarKernels; }

#if FRACTAL_X86_RESCALE
const RescaleKernels* Sse2RescaleKernels() { return &kSse2Kernels; }
const RescaleKernels* Avx2RescaleKernels() { return HasAvx2() ? &kAvx2Kernels : nullptr; }
const RescaleKernels& SelectRescaleKernels() { return HasAvx2() ? kAvx2Kernels : kSse2Kernels; }
#else
const RescaleKernels* Sse2RescaleKernels() { return nullptr; }
const RescaleKernels* Avx2RescaleKernels() { return nullptr; }
const RescaleKernels& SelectRescaleKernels() { return kScalarKernels; }
#endif

}  // namespace fractal::detail
