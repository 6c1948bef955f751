// The inner loops of the height field: runs of points with the same step,
// in a portable scalar version and in SSE2 and AVX2 versions that compute
// several points at once with the very same operations, hence the same bits.
// A point of a group whose steps are not all exact in double (rare) is
// redone on the scalar path with the draw already made.

#include "HeightFieldDetail.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define FRACTAL_X86_FILLERS 1
#include <immintrin.h>
#endif

namespace fractal::detail {
namespace {

void FillScalar(const PointRun& run, int count, std::size_t step, std::uint32_t& state,
                float sigma) {
  for (int j = 0; j < count; ++j) {
    const std::size_t at = static_cast<std::size_t>(j) * step;
    run.out[at] = ComputePoint(run, at, NextFromState(state), sigma);
  }
}

#if FRACTAL_X86_FILLERS

struct Sums2 {
  __m128d sum;
  __m128d error;
};

inline Sums2 TwoSum2(__m128d a, __m128d b) {
  const __m128d sum = _mm_add_pd(a, b);
  const __m128d bVirtual = _mm_sub_pd(sum, a);
  const __m128d aVirtual = _mm_sub_pd(sum, bVirtual);
  return {sum, _mm_add_pd(_mm_sub_pd(a, aVirtual), _mm_sub_pd(b, bVirtual))};
}

inline __m128d LoadPair(const float* values, std::size_t first, std::size_t second) {
  return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(values + first), _mm_load_ss(values + second)));
}

void FillSse2(const PointRun& run, int count, std::size_t step, std::uint32_t& state,
              float sigma) {
  const __m128d scale = _mm_set1_pd(static_cast<double>(sigma));
  const __m128d negativeHalfScale = _mm_set1_pd(-0.5 * static_cast<double>(sigma));
  const __m128d quarter = _mm_set1_pd(0.25);
  const __m128d inverse32767 = _mm_set1_pd(kInverse32767);
  const __m128d zero = _mm_setzero_pd();
  int j = 0;
  for (; j + 1 < count; j += 2) {
    const std::size_t first = static_cast<std::size_t>(j) * step;
    const std::size_t second = first + step;
    const int k0 = NextFromState(state);
    const int k1 = NextFromState(state);
    // Offsets: u rounded to float, then (u - 0.5) * sigma as an exact difference.
    const __m128d u = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(_mm_set_pd(k1, k0), inverse32767)));
    const Sums2 offset = TwoSum2(_mm_mul_pd(u, scale), negativeHalfScale);
    const __m128d t = _mm_cvtps_pd(_mm_cvtpd_ps(offset.sum));
    // Means: three additions, each checked for exactness, then the offset.
    const Sums2 ab = TwoSum2(LoadPair(run.a, first, second), LoadPair(run.b, first, second));
    const Sums2 abc = TwoSum2(ab.sum, LoadPair(run.c, first, second));
    const Sums2 abcd = TwoSum2(abc.sum, LoadPair(run.d, first, second));
    const Sums2 total = TwoSum2(_mm_mul_pd(abcd.sum, quarter), t);
    const __m128d inexact = _mm_or_pd(
        _mm_or_pd(_mm_cmpneq_pd(offset.error, zero), _mm_cmpneq_pd(ab.error, zero)),
        _mm_or_pd(_mm_or_pd(_mm_cmpneq_pd(abc.error, zero), _mm_cmpneq_pd(abcd.error, zero)),
                  _mm_cmpneq_pd(total.error, zero)));
    const int slow = _mm_movemask_pd(inexact);
    const __m128 narrowed = _mm_cvtpd_ps(total.sum);
    _mm_store_ss(run.out + first, narrowed);
    _mm_store_ss(run.out + second, _mm_shuffle_ps(narrowed, narrowed, 1));
    if (slow != 0) {
      if (slow & 1) run.out[first] = ComputePoint(run, first, k0, sigma);
      if (slow & 2) run.out[second] = ComputePoint(run, second, k1, sigma);
    }
  }
  if (j < count) FillScalar({run.out + j * step, run.a + j * step, run.b + j * step,
                             run.c + j * step, run.d + j * step},
                            count - j, step, state, sigma);
}

#define FRACTAL_AVX2 __attribute__((target("avx2")))

// The generator's step applied four times: state * 22695477^4 + (22695477^3 +
// 22695477^2 + 22695477 + 1), modulo 2^32.
constexpr std::uint32_t kFourStepsMultiplier = 22695477u * 22695477u * 22695477u * 22695477u;
constexpr std::uint32_t kFourStepsIncrement =
    22695477u * 22695477u * 22695477u + 22695477u * 22695477u + 22695477u + 1u;

struct Sums4 {
  __m256d sum;
  __m256d error;
};

FRACTAL_AVX2 inline Sums4 TwoSum4(__m256d a, __m256d b) {
  const __m256d sum = _mm256_add_pd(a, b);
  const __m256d bVirtual = _mm256_sub_pd(sum, a);
  const __m256d aVirtual = _mm256_sub_pd(sum, bVirtual);
  return {sum, _mm256_add_pd(_mm256_sub_pd(a, aVirtual), _mm256_sub_pd(b, bVirtual))};
}

// values[0], values[step], values[2 * step], values[3 * step] as doubles.
FRACTAL_AVX2 inline __m256d LoadFour(const float* values, std::size_t step) {
  if (step == 2) {
    // Two overlapping loads reach values[0..6] and nothing beyond.
    const __m128 low = _mm_loadu_ps(values);
    const __m128 high = _mm_loadu_ps(values + 3);
    return _mm256_cvtps_pd(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  return _mm256_cvtps_pd(_mm_setr_ps(values[0], values[step], values[2 * step], values[3 * step]));
}

FRACTAL_AVX2 void FillAvx2(const PointRun& run, int count, std::size_t step,
                           std::uint32_t& state, float sigma) {
  const __m256d scale = _mm256_set1_pd(static_cast<double>(sigma));
  const __m256d negativeHalfScale = _mm256_set1_pd(-0.5 * static_cast<double>(sigma));
  const __m256d quarter = _mm256_set1_pd(0.25);
  const __m256d inverse32767 = _mm256_set1_pd(kInverse32767);
  const __m256d zero = _mm256_setzero_pd();
  // Four generator states side by side, each stepping four draws at a time,
  // so that no draw waits for the one before it.
  const __m128i fourStepsMultiplier = _mm_set1_epi32(static_cast<int>(kFourStepsMultiplier));
  const __m128i fourStepsIncrement = _mm_set1_epi32(static_cast<int>(kFourStepsIncrement));
  const __m128i drawMask = _mm_set1_epi32(0x7FFF);
  std::uint32_t ahead[4];
  std::uint32_t stepping = state;
  for (std::uint32_t& lane : ahead) {
    NextFromState(stepping);
    lane = stepping;
  }
  __m128i states = _mm_setr_epi32(static_cast<int>(ahead[0]), static_cast<int>(ahead[1]),
                                  static_cast<int>(ahead[2]), static_cast<int>(ahead[3]));
  int j = 0;
  for (; j + 3 < count; j += 4) {
    const std::size_t first = static_cast<std::size_t>(j) * step;
    const __m128i draws = _mm_and_si128(_mm_srli_epi32(states, 16), drawMask);
    alignas(16) int k[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(k), draws);
    state = static_cast<std::uint32_t>(_mm_extract_epi32(states, 3));  // after the group's draws
    states = _mm_add_epi32(_mm_mullo_epi32(states, fourStepsMultiplier), fourStepsIncrement);
    const __m256d u = _mm256_cvtps_pd(_mm256_cvtpd_ps(
        _mm256_mul_pd(_mm256_cvtepi32_pd(draws), inverse32767)));
    const Sums4 offset = TwoSum4(_mm256_mul_pd(u, scale), negativeHalfScale);
    const __m256d t = _mm256_cvtps_pd(_mm256_cvtpd_ps(offset.sum));
    const Sums4 ab = TwoSum4(LoadFour(run.a + first, step), LoadFour(run.b + first, step));
    const Sums4 abc = TwoSum4(ab.sum, LoadFour(run.c + first, step));
    const Sums4 abcd = TwoSum4(abc.sum, LoadFour(run.d + first, step));
    const Sums4 total = TwoSum4(_mm256_mul_pd(abcd.sum, quarter), t);
    const __m256d inexact = _mm256_or_pd(
        _mm256_or_pd(_mm256_cmp_pd(offset.error, zero, _CMP_NEQ_UQ),
                     _mm256_cmp_pd(ab.error, zero, _CMP_NEQ_UQ)),
        _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(abc.error, zero, _CMP_NEQ_UQ),
                                  _mm256_cmp_pd(abcd.error, zero, _CMP_NEQ_UQ)),
                     _mm256_cmp_pd(total.error, zero, _CMP_NEQ_UQ)));
    const int slow = _mm256_movemask_pd(inexact);
    float narrowed[4];
    _mm_storeu_ps(narrowed, _mm256_cvtpd_ps(total.sum));
    for (int lane = 0; lane < 4; ++lane) {
      const std::size_t at = first + static_cast<std::size_t>(lane) * step;
      run.out[at] = (slow >> lane) & 1 ? ComputePoint(run, at, k[lane], sigma) : narrowed[lane];
    }
  }
  if (j < count) FillScalar({run.out + j * step, run.a + j * step, run.b + j * step,
                             run.c + j * step, run.d + j * step},
                            count - j, step, state, sigma);
}

bool HasAvx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

#endif  // FRACTAL_X86_FILLERS

}  // namespace

PointFiller ScalarPointFiller() { return FillScalar; }

#if FRACTAL_X86_FILLERS
PointFiller Sse2PointFiller() { return FillSse2; }
PointFiller Avx2PointFiller() { return HasAvx2() ? FillAvx2 : nullptr; }
PointFiller SelectPointFiller() { return HasAvx2() ? FillAvx2 : FillSse2; }
#else
PointFiller Sse2PointFiller() { return nullptr; }
PointFiller Avx2PointFiller() { return nullptr; }
PointFiller SelectPointFiller() { return FillScalar; }
#endif

}  // namespace fractal::detail
