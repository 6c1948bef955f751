// The inner loops of the height field: runs of points with the same step,
// in a portable scalar version and in SSE2, AVX2 and AVX-512 versions that
// compute several points at once with the same exact results.
// A point of a group whose steps are not all exact in double (rare) is
// redone on the scalar path with the draw already made.

#include "HeightFieldDetail.h"

#include <cfloat>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define FRACTAL_X86_FILLERS 1
#include <immintrin.h>
#endif

namespace fractal::detail {
namespace {

#if FRACTAL_X86_FILLERS
// The run from its point `from` on (for the vector fillers' last points).
PointRun RestOf(const PointRun& run, std::size_t from) {
  return {run.out + from, run.a + from, run.b + from, run.c + from, run.d + from};
}
#endif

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
  if (j < count) FillScalar(RestOf(run, j * step), count - j, step, state, sigma);
}

#define FRACTAL_AVX2 __attribute__((target("avx2")))
#define FRACTAL_AVX2_LAMBDA __attribute__((target("avx2")))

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

FRACTAL_AVX2 void FillAvx2Checked(const PointRun& run, int count, std::size_t step,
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
  if (j < count) FillScalar(RestOf(run, j * step), count - j, step, state, sigma);
}

// Points first + step * lane of a group, for each lane whose bit is set in
// lanes, on the scalar path. Kept out of line: the loop keeps its registers.
__attribute__((noinline)) void RedoPoints(const PointRun& run, std::size_t first, std::size_t step,
                                          const int* k, unsigned lanes, float sigma) {
  for (int lane = 0; lane < 8; ++lane) {
    if ((lanes >> lane) & 1u) {
      const std::size_t at = first + static_cast<std::size_t>(lane) * step;
      run.out[at] = ComputePoint(run, at, k[lane], sigma);
    }
  }
}

FRACTAL_AVX2 inline void RedoLanes(const PointRun& run, std::size_t first, std::size_t step,
                                     __m256i draws, unsigned lanes, float sigma) {
  int k[8];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(k), draws);
  RedoPoints(run, first, step, k, lanes, sigma);
}

// The generator's step applied eight times.
constexpr std::uint32_t kEightStepsMultiplier = kFourStepsMultiplier * kFourStepsMultiplier;
constexpr std::uint32_t kEightStepsIncrement =
    kFourStepsIncrement * kFourStepsMultiplier + kFourStepsIncrement;

// Eight generator states side by side, each stepping eight draws at a time:
// the draws of eight consecutive points at once.
class DrawLanes {
 public:
  FRACTAL_AVX2 explicit DrawLanes(std::uint32_t state) {
    std::uint32_t ahead[8];
    for (std::uint32_t& lane : ahead) {
      NextFromState(state);
      lane = state;
    }
    states_ = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ahead));
    drawn_ = states_;
  }

  // The next eight draws, in order.
  FRACTAL_AVX2 __m256i Next() {
    drawn_ = states_;
    states_ = _mm256_add_epi32(
        _mm256_mullo_epi32(states_, _mm256_set1_epi32(static_cast<int>(kEightStepsMultiplier))),
        _mm256_set1_epi32(static_cast<int>(kEightStepsIncrement)));
    return _mm256_and_si256(_mm256_srli_epi32(drawn_, 16), _mm256_set1_epi32(0x7FFF));
  }

  // The state after the draw of the given lane of the last eight.
  FRACTAL_AVX2 std::uint32_t StateAfter(int lane) const {
    std::uint32_t states[8];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(states), drawn_);
    return states[lane];
  }

 private:
  __m256i states_;
  __m256i drawn_;
};

// Whether the eight-at-a-time fillers below take a run: they round the
// offset simply, which needs sigma in [2^-100, FLT_MAX] to keep it a normal
// float (see the AVX-512 filler), and their gather offsets, up to 7 * step,
// are 32-bit.
inline bool TakesEightAtATime(int count, std::size_t step, float sigma) {
  const float magnitude = sigma < 0 ? -sigma : sigma;
  return count >= 8 && magnitude >= 0x1p-100f && magnitude <= FLT_MAX && step <= (1u << 27);
}

// Lanes whose four neighbours and offset, given by their exponent fields,
// lie too far apart for the double sums to be exact (more than 26), or are
// not finite. Zero and subnormals count as the smallest exponent.
FRACTAL_AVX2 inline unsigned InexactByExponents(__m256 a, __m256 b, __m256 c, __m256 d,
                                                __m256 t) {
  const __m256i field = _mm256_set1_epi32(0x7F800000);
  const auto exponent = [field](__m256 v) FRACTAL_AVX2_LAMBDA {
    return _mm256_and_si256(_mm256_castps_si256(v), field);
  };
  const __m256i ea = exponent(a), eb = exponent(b), ec = exponent(c), ed = exponent(d);
  const __m256i et = exponent(t);
  const __m256i highest = _mm256_max_epu32(
      _mm256_max_epu32(_mm256_max_epu32(ea, eb), _mm256_max_epu32(ec, ed)), et);
  const __m256i lowest = _mm256_min_epu32(
      _mm256_min_epu32(_mm256_min_epu32(ea, eb), _mm256_min_epu32(ec, ed)), et);
  const __m256i inexact = _mm256_or_si256(
      _mm256_cmpgt_epi32(_mm256_sub_epi32(highest, lowest), _mm256_set1_epi32(26 << 23)),
      _mm256_cmpgt_epi32(highest, _mm256_set1_epi32(254 << 23)));
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(inexact)));
}

// The even ones of values[0 .. 14]: two loads that reach no further.
FRACTAL_AVX2 inline __m256 EvenOfFifteen(const float* values) {
  const __m256 low = _mm256_loadu_ps(values);       // 0 .. 7
  const __m256 high = _mm256_loadu_ps(values + 7);  // 7 .. 14
  // Per half: low 0, 2 and high 1, 3, that is values 0, 2, 8, 10 and 4, 6, 12, 14.
  const __m256 mixed = _mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 2, 0));
  return _mm256_castpd_ps(
      _mm256_permute4x64_pd(_mm256_castps_pd(mixed), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Eight points of a run for the AVX2 filler, as for the AVX-512 one below:
// step 2 (the finest level, three quarters of all points) in whole vectors,
// its results put into the even floats of out[0 .. 14] with the odd ones
// written back as read; larger steps gathered and stored singly. Nothing
// beyond the group's last point is touched.
struct StepTwoLanes {
  static constexpr std::size_t step = 2;
  FRACTAL_AVX2 static __m256 Load(const float* values) { return EvenOfFifteen(values); }
  FRACTAL_AVX2 static void Store(float* out, __m256 results) {
    const __m256 low =
        _mm256_blend_ps(_mm256_permutevar8x32_ps(results, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)),
                        _mm256_loadu_ps(out), 0xAA);
    const __m256 high =
        _mm256_blend_ps(_mm256_permutevar8x32_ps(results, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7)),
                        _mm256_loadu_ps(out + 7), 0x55);
    _mm256_storeu_ps(out, low);
    _mm256_storeu_ps(out + 7, high);
  }
};

struct GatheredLanes {
  std::size_t step;
  __m256i offsets;  // 0, step, ..., 7 * step

  FRACTAL_AVX2 static GatheredLanes For(std::size_t step) {
    const int stride = static_cast<int>(step);
    return {step, _mm256_setr_epi32(0, stride, 2 * stride, 3 * stride, 4 * stride, 5 * stride,
                                    6 * stride, 7 * stride)};
  }
  FRACTAL_AVX2 __m256 Load(const float* values) const {
    return _mm256_i32gather_ps(values, offsets, 4);
  }
  FRACTAL_AVX2 void Store(float* out, __m256 results) const {
    float values[8];
    _mm256_storeu_ps(values, results);
    for (std::size_t lane = 0; lane < 8; ++lane) out[lane * step] = values[lane];
  }
};

// Eight points at a time, the AVX-512 filler's method in AVX2.
template <typename Lanes>
FRACTAL_AVX2 void FillEightAvx2(const Lanes& lanes, const PointRun& run, int count,
                                std::uint32_t& state, float sigma) {
  const std::size_t step = lanes.step;
  const __m256d scale = _mm256_set1_pd(static_cast<double>(sigma));
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d quarter = _mm256_set1_pd(0.25);
  DrawLanes draws(state);
  float* const out = run.out;
  const float* const sourceA = run.a;
  const float* const sourceB = run.b;
  const float* const sourceC = run.c;
  const float* const sourceD = run.d;
  int j = 0;
  for (; j + 8 <= count; j += 8) {
    const std::size_t first = static_cast<std::size_t>(j) * step;
    const __m256 a = lanes.Load(sourceA + first), b = lanes.Load(sourceB + first);
    const __m256 c = lanes.Load(sourceC + first), d = lanes.Load(sourceD + first);
    const __m256i k = draws.Next();
    // u = k / 32767 rounded to float: a float division rounds exactly so.
    const __m256 u = _mm256_div_ps(_mm256_cvtepi32_ps(k), _mm256_set1_ps(32767.0f));
    const __m128 tLow = _mm256_cvtpd_ps(
        _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(u)), half), scale));
    const __m128 tHigh = _mm256_cvtpd_ps(
        _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(u, 1)), half), scale));
    const __m256 t = _mm256_insertf128_ps(_mm256_castps128_ps256(tLow), tHigh, 1);
    __m128 halves[2];
    for (int part = 0; part < 2; ++part) {
      const auto widen = [part](__m256 v) FRACTAL_AVX2_LAMBDA {
        return _mm256_cvtps_pd(part == 0 ? _mm256_castps256_ps128(v) : _mm256_extractf128_ps(v, 1));
      };
      const __m256d sum = _mm256_add_pd(
          _mm256_add_pd(_mm256_add_pd(widen(a), widen(b)), widen(c)), widen(d));
      halves[part] = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(sum, quarter), widen(t)));
    }
    const __m256 results = _mm256_insertf128_ps(_mm256_castps128_ps256(halves[0]), halves[1], 1);
    const unsigned slow = InexactByExponents(a, b, c, d, t);
    lanes.Store(out + first, results);
    if (slow != 0) RedoLanes(run, first, step, k, slow, sigma);
  }
  state = draws.StateAfter(7);
  if (j < count) FillAvx2Checked(RestOf(run, j * step), count - j, step, state, sigma);
}

FRACTAL_AVX2 void FillAvx2(const PointRun& run, int count, std::size_t step,
                           std::uint32_t& state, float sigma) {
  if (!TakesEightAtATime(count, step, sigma)) {
    FillAvx2Checked(run, count, step, state, sigma);
  } else if (step == 2) {
    FillEightAvx2(StepTwoLanes{}, run, count, state, sigma);
  } else {
    FillEightAvx2(GatheredLanes::For(step), run, count, state, sigma);
  }
}

bool HasAvx2() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

// The AVX-512 filler: eight points at a time, loaded and stored as the
// groups below describe; short runs and extreme sigmas go to the AVX2 filler.
//
// Instead of checking every sum, it checks the points' magnitudes: when the
// four neighbours and the offset, all floats, have exponents within 26 of
// one another, every partial sum and the mean plus offset fit in 53 bits, so
// the double arithmetic is exact and rounds once, to float, at the end.
// The offset (u - 0.5) * sigma: u - 0.5 is exact in double, and so is its
// product with sigma except for draws below 256. There the product rounds
// once, to double, and then to float; that gives the nearest float unless
// the double lands exactly on a point halfway between two floats, and the
// tests check every such draw against every sigma in [1, 2) to show that it
// never does. Scaling sigma by a power of two scales the product exactly, so
// this holds for every sigma in [2^-100, FLT_MAX], which keeps the offset a
// normal float; other runs go to the AVX2 filler too.
#define FRACTAL_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx2")))

// The masked forms with every lane selected compute the plain ones; they
// spare GCC's unmasked forms' undefined source, which it warns about.
constexpr __mmask8 kAllLanes = 0xff;

// Eight points of a run, step floats apart: their values from one source,
// and their results stored, other floats left alone. No access reaches past
// the group's last point. Steps 2 and 4 (the finest two levels, 94% of all
// points) take whole vectors with masks and pick the points out; larger
// steps gather and store singly (GatheredLanes above).
struct MaskedStepTwoLanes {
  static constexpr std::size_t step = 2;
  FRACTAL_AVX512 static __m256 Load(const float* values) {
    const __m512i pairs = _mm512_castps_si512(_mm512_maskz_loadu_ps(0x7FFF, values));
    return _mm256_castsi256_ps(_mm512_maskz_cvtepi64_epi32(kAllLanes, pairs));  // low halves
  }
  FRACTAL_AVX512 static void Store(float* out, __m256 results) {
    const __m512i spread = _mm512_maskz_cvtepu32_epi64(kAllLanes, _mm256_castps_si256(results));
    _mm512_mask_storeu_ps(out, 0x5555, _mm512_castsi512_ps(spread));
  }
};

struct MaskedStepFourLanes {
  static constexpr std::size_t step = 4;
  FRACTAL_AVX512 static __m256 Load(const float* values) {
    const __m512 low = _mm512_loadu_ps(values);
    const __m512 high = _mm512_maskz_loadu_ps(0x1FFF, values + 16);
    const __m512i everyFourth =
        _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 0, 0, 0, 0, 0, 0, 0, 0);
    return _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(
        kAllLanes, _mm512_castps_pd(_mm512_permutex2var_ps(low, everyFourth, high)), 0));
  }
  FRACTAL_AVX512 static void Store(float* out, __m256 results) {
    const __m512 wide = _mm512_castpd_ps(
        _mm512_maskz_insertf64x4(kAllLanes, _mm512_setzero_pd(), _mm256_castps_pd(results), 0));
    const __m512i firstFour = _mm512_setr_epi32(0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0);
    const __m512i lastFour = _mm512_setr_epi32(4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0);
    _mm512_mask_storeu_ps(out, 0x1111, _mm512_maskz_permutexvar_ps(0x1111, firstFour, wide));
    _mm512_mask_storeu_ps(out + 16, 0x1111, _mm512_maskz_permutexvar_ps(0x1111, lastFour, wide));
  }
};


FRACTAL_AVX512 inline __m512d Widen(__m256 values) {
  return _mm512_maskz_cvtps_pd(kAllLanes, values);
}



// The offsets of eight draws.
FRACTAL_AVX512 inline __m256 OffsetsOf(__m256i draws, __m512d sigma) {
  // u = k / 32767 rounded to float: a float division rounds exactly so.
  const __m256 u = _mm256_div_ps(_mm256_cvtepi32_ps(draws), _mm256_set1_ps(32767.0f));
  return _mm512_maskz_cvtpd_ps(
      kAllLanes, _mm512_mul_pd(_mm512_sub_pd(Widen(u), _mm512_set1_pd(0.5)), sigma));
}

// ((a + b + c) + d) / 4 + t in double, rounded to float: exact but for the
// lanes that InexactLanes reports.
FRACTAL_AVX512 inline __m256 MeanPlusOffset(__m512d a, __m512d b, __m512d c, __m512d d,
                                            __m256 t) {
  const __m512d sum = _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(a, b), c), d);
  return _mm512_maskz_cvtpd_ps(
      kAllLanes, _mm512_add_pd(_mm512_mul_pd(sum, _mm512_set1_pd(0.25)), Widen(t)));
}

// Lanes whose four neighbours and offset lie too far apart in magnitude for
// the double sums to be exact (the largest not below 2^26 times the smallest,
// which keeps their exponents within 26), or are not finite, or are zero.
FRACTAL_AVX512 inline unsigned InexactLanes(__m256 a, __m256 b, __m256 c, __m256 d, __m256 t) {
  constexpr int kLargestMagnitude = 0x0B;  // VRANGEPS: the larger magnitude, sign cleared
  constexpr int kSmallestMagnitude = 0x0A;
  const __m256 largest = _mm256_range_ps(
      _mm256_range_ps(_mm256_range_ps(a, b, kLargestMagnitude),
                      _mm256_range_ps(c, d, kLargestMagnitude), kLargestMagnitude),
      t, kLargestMagnitude);
  const __m256 smallest = _mm256_range_ps(
      _mm256_range_ps(_mm256_range_ps(a, b, kSmallestMagnitude),
                      _mm256_range_ps(c, d, kSmallestMagnitude), kSmallestMagnitude),
      t, kSmallestMagnitude);
  // NaNs pass through VRANGEPS and fail the comparison; so do infinities.
  return _mm256_cmp_ps_mask(largest, _mm256_mul_ps(smallest, _mm256_set1_ps(0x1p26f)),
                            _CMP_NLT_UQ);
}


template <typename Lanes>
FRACTAL_AVX512 void FillEightAvx512(const Lanes& lanes, const PointRun& run, int count,
                                    std::uint32_t& state, float sigma) {
  const std::size_t step = lanes.step;
  const __m512d scale = _mm512_set1_pd(static_cast<double>(sigma));
  DrawLanes draws(state);
  // Held locally: the stores below could otherwise alias run's fields.
  float* const out = run.out;
  const float* const sourceA = run.a;
  const float* const sourceB = run.b;
  const float* const sourceC = run.c;
  const float* const sourceD = run.d;
  // Each group's sources are read before the previous group's store: a
  // load that follows an overlapping masked store would wait for it.
  __m256 a = lanes.Load(sourceA), b = lanes.Load(sourceB);
  __m256 c = lanes.Load(sourceC), d = lanes.Load(sourceD);
  int j = 0;
  for (; j + 8 <= count; j += 8) {
    const std::size_t first = static_cast<std::size_t>(j) * step;
    const __m256i k = draws.Next();
    const __m256 t = OffsetsOf(k, scale);
    const __m256 results = MeanPlusOffset(Widen(a), Widen(b), Widen(c), Widen(d), t);
    const unsigned slow =
        InexactLanes(a, b, c, d, t);
    if (j + 16 <= count) {
      a = lanes.Load(sourceA + first + 8 * step);
      b = lanes.Load(sourceB + first + 8 * step);
      c = lanes.Load(sourceC + first + 8 * step);
      d = lanes.Load(sourceD + first + 8 * step);
    }
    lanes.Store(out + first, results);
    if (slow != 0) RedoLanes(run, first, step, k, slow, sigma);
  }
  state = draws.StateAfter(7);
  if (j < count) FillAvx2(RestOf(run, j * step), count - j, step, state, sigma);
}

FRACTAL_AVX512 void FillAvx512(const PointRun& run, int count, std::size_t step,
                               std::uint32_t& state, float sigma) {
  if (!TakesEightAtATime(count, step, sigma)) {
    FillAvx2(run, count, step, state, sigma);
  } else if (step == 2) {
    FillEightAvx512(MaskedStepTwoLanes{}, run, count, state, sigma);
  } else if (step == 4) {
    FillEightAvx512(MaskedStepFourLanes{}, run, count, state, sigma);
  } else {
    FillEightAvx512(GatheredLanes::For(step), run, count, state, sigma);
  }
}

bool HasAvx512() {
  static const bool available = __builtin_cpu_supports("avx512f") &&
                                __builtin_cpu_supports("avx512dq") &&
                                __builtin_cpu_supports("avx512vl");
  return available;
}

#endif  // FRACTAL_X86_FILLERS

}  // namespace

PointFiller ScalarPointFiller() { return FillScalar; }

#if FRACTAL_X86_FILLERS
PointFiller Sse2PointFiller() { return FillSse2; }
PointFiller Avx2PointFiller() { return HasAvx2() ? FillAvx2 : nullptr; }
PointFiller Avx512PointFiller() { return HasAvx512() ? FillAvx512 : nullptr; }
PointFiller SelectPointFiller() {
  if (HasAvx512()) return FillAvx512;
  return HasAvx2() ? FillAvx2 : FillSse2;
}
#else
PointFiller Sse2PointFiller() { return nullptr; }
PointFiller Avx2PointFiller() { return nullptr; }
PointFiller Avx512PointFiller() { return nullptr; }
PointFiller SelectPointFiller() { return FillScalar; }
#endif

}  // namespace fractal::detail
