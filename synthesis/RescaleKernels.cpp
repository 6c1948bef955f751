// The rescaling's per-point loops: the extremes scan and the mapping, in a
// portable scalar version and in SSE2, AVX2 and AVX-512 versions that give
// the same bits. The SSE2 mapping applies the very same IEEE operations in
// the same order, lane by lane: the hardware's double-to-float conversion
// rounds to nearest and overflows to infinity exactly as
// exact::NarrowToFloat does, and the clamps are written so that NaN and -0
// come out as in CurveExponent. The AVX2 and AVX-512 mappings decide each
// height from approximations, as explained below.

#include "RescaleKernels.h"

#include "ExactExp.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define FRACTAL_X86_RESCALE 1
#include <immintrin.h>
#endif

namespace fractal::detail {

float MapHeightExactly(float h, const RescaleFrame& frame) {
  return HeightOfExponential(ExpCorrectlyRounded(ExponentOfHeight(h, frame)), frame.top);
}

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

void MapScalar(float* heights, std::size_t size, const RescaleFrame& frame) {
  for (std::size_t i = 0; i < size; ++i) heights[i] = MapHeightExactly(heights[i], frame);
}

#if FRACTAL_X86_RESCALE

// The SSE2 mapping's steps one height at a time, for the heights after its
// last whole group.
void ExponentsScalar(const float* heights, std::size_t length, const RescaleFrame& frame,
                     double* exponents) {
  for (std::size_t i = 0; i < length; ++i) exponents[i] = ExponentOfHeight(heights[i], frame);
}

void HeightsScalar(const double* exponentials, std::size_t length, double top, float* heights) {
  for (std::size_t i = 0; i < length; ++i) heights[i] = HeightOfExponential(exponentials[i], top);
}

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

// The exponentials go in batches, which lets them run several at a time.
void MapSse2(float* heights, std::size_t size, const RescaleFrame& frame) {
  constexpr std::size_t kBatch = 256;
  double exponents[kBatch];
  for (std::size_t start = 0; start < size; start += kBatch) {
    const std::size_t length = size - start < kBatch ? size - start : kBatch;
    float* batch = heights + start;
    ExponentsSse2(batch, length, frame, exponents);
    ExpCorrectlyRoundedBatch(exponents, exponents, length);
    HeightsSse2(exponents, length, frame.top, batch);
  }
}

// The fused mappings below compute a height from approximations and keep it
// only where the approximation provably rounds as the exact chain does:
// - The quotient (h - min) / span becomes (h - min) * (1 / span), within 6
//   units in the last place. t, its rounding to float, is the same unless the
//   quotient lies that close to a point halfway between two floats. (Below
//   the float range t can differ, but 1 - t is then 1 either way.)
// - With t clamped to [0, 1] (NaN as 1), the height is top * e^(-k t):
//   e^exponent / e differs from it by less than 2^-47 relative, and e^(-k t)
//   comes from a table and a short polynomial, within 2^-42. Every step
//   after the exponential rounds monotonically, so the stored float is the
//   exact one unless the approximate height lies within 2^12 units in the
//   last place of a point halfway between two floats.
// Lanes that come that close (about one in 8000) are redone by
// MapHeightExactly; the tolerances leave a margin of 8 or more.
constexpr std::int64_t kQuotientTolerance = 64;
constexpr std::int64_t kHeightTolerance = std::int64_t{1} << 15;
static_assert((kQuotientTolerance & (kQuotientTolerance - 1)) == 0 &&
                  (kHeightTolerance & (kHeightTolerance - 1)) == 0,
              "the AVX-512 tie test needs powers of two");

// The bit pattern of a double plus this, modulo 2^29, falls in [0, 2 * tolerance]
// exactly when the low 29 bits lie within tolerance of 2^28, the pattern of a
// point halfway between two floats.
constexpr std::int64_t TieOffset(std::int64_t tolerance) {
  return (std::int64_t{1} << 28) + tolerance;
}
constexpr std::int64_t kLow29Bits = (std::int64_t{1} << 29) - 1;

// x + kShifter - kShifter is x rounded to an integer, which the sum keeps in
// its low bits.
constexpr double kShifter = 0x1.8p52;
constexpr double kLn2OverSixteen = 0x1.62e42fefa39efp-5;

// 1 / n!, the Taylor coefficients of e^r, rounded to double.
constexpr double InverseFactorial(int n) {
  double factorial = 1.0;
  for (int k = 2; k <= n; ++k) factorial *= k;
  return 1.0 / factorial;
}
struct TaylorCoefficients {
  double inverseFactorial[6];
  constexpr TaylorCoefficients() : inverseFactorial() {
    for (int n = 0; n < 6; ++n) inverseFactorial[n] = InverseFactorial(n);
  }
};
constexpr TaylorCoefficients kTaylor;

// 2^(j/16), j = 0..15, rounded to double.
constexpr double kSixteenthPowersOfTwo[16] = {
    0x1.0000000000000p+0, 0x1.0b5586cf9890fp+0, 0x1.172b83c7d517bp+0, 0x1.2387a6e756238p+0,
    0x1.306fe0a31b715p+0, 0x1.3dea64c123422p+0, 0x1.4bfdad5362a27p+0, 0x1.5ab07dd485429p+0,
    0x1.6a09e667f3bcdp+0, 0x1.7a11473eb0187p+0, 0x1.8ace5422aa0dbp+0, 0x1.9c49182a3f090p+0,
    0x1.ae89f995ad3adp+0, 0x1.c199bdd85529cp+0, 0x1.d5818dcfba487p+0, 0x1.ea4afa2a490dap+0,
};

// Maps heights[lane] anew from original[lane] for each lane below lanes whose
// bit is set in unsure.
void RedoUnsureLanes(float* heights, const float* original, int lanes, unsigned unsure,
                     const RescaleFrame& frame) {
  for (int lane = 0; lane < lanes; ++lane) {
    if ((unsure >> lane) & 1u) heights[lane] = MapHeightExactly(original[lane], frame);
  }
}

// The AVX2 versions. Only reached after the processor has reported AVX2 and
// FMA; they stay in this file's internal scope, so no out-of-line copy built
// for AVX2 can be picked up elsewhere. (Where the stack is only 16-byte
// aligned, as on Windows, the toolchain files make every vector move an
// unaligned one.)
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

// Lanes of v near a point halfway between two floats; see TieOffset.
FRACTAL_AVX2 inline int NearFloatTie4(__m256d v, std::int64_t tolerance) {
  const __m256i folded = _mm256_and_si256(
      _mm256_add_epi64(_mm256_castpd_si256(v), _mm256_set1_epi64x(TieOffset(tolerance))),
      _mm256_set1_epi64x(kLow29Bits));
  return _mm256_movemask_pd(_mm256_castsi256_pd(
      _mm256_cmpgt_epi64(_mm256_set1_epi64x(2 * tolerance + 1), folded)));
}

// The fused mapping on four lanes. It needs FMA beside AVX2 (every processor
// with AVX2 has it).
#define FRACTAL_AVX2_FMA __attribute__((target("avx2,fma")))

// top * e^a for a in [-10, 0] within 2^-42: 2^m * (top * 2^(j/16)) * e^r
// with |r| <= ln2 / 32, the sixteen scaled powers gathered from a table and
// e^r from its Taylor polynomial of degree 5. Fused multiply-adds are
// welcome: only the approximation's error bound matters, never its bits.
FRACTAL_AVX2_FMA inline __m256d ApproximateScaledExp4(__m256d clamped, __m256d negativeK,
                                                      __m256d negativeKSixteenthsOverLn2,
                                                      const double* scaledPowers) {
  const __m256d shifter = _mm256_set1_pd(kShifter);
  const __m256d shifted = _mm256_fmadd_pd(clamped, negativeKSixteenthsOverLn2, shifter);
  const __m256d n = _mm256_sub_pd(shifted, shifter);
  const __m256d r = _mm256_fnmadd_pd(n, _mm256_set1_pd(kLn2OverSixteen),
                                     _mm256_mul_pd(clamped, negativeK));
  __m256d polynomial = _mm256_set1_pd(kTaylor.inverseFactorial[5]);
  for (int degree = 4; degree >= 0; --degree) {
    polynomial =
        _mm256_fmadd_pd(polynomial, r, _mm256_set1_pd(kTaylor.inverseFactorial[degree]));
  }
  // The low four bits of n pick the power; the rest, shifted into the
  // exponent field, scale by 2^m.
  const __m256i bits = _mm256_castpd_si256(shifted);
  const __m256d power =
      _mm256_i64gather_pd(scaledPowers, _mm256_and_si256(bits, _mm256_set1_epi64x(15)), 8);
  const __m256i scale =
      _mm256_slli_epi64(_mm256_andnot_si256(_mm256_set1_epi64x(15), bits), 48);
  return _mm256_castsi256_pd(
      _mm256_add_epi64(_mm256_castpd_si256(_mm256_mul_pd(power, polynomial)), scale));
}

FRACTAL_AVX2_FMA void MapAvx2(float* heights, std::size_t size, const RescaleFrame& frame) {
  if (frame.top == 0) return MapScalar(heights, size, frame);  // no scale to add to
  double scaledPowers[16];
  for (int j = 0; j < 16; ++j) scaledPowers[j] = frame.top * kSixteenthPowersOfTwo[j];
  const __m256d min = _mm256_set1_pd(frame.min);
  const __m256d inverseSpan = _mm256_set1_pd(1.0 / frame.span);
  const __m256d negativeK = _mm256_set1_pd(-frame.clampedK);
  const __m256d negativeKSixteenthsOverLn2 = _mm256_set1_pd(-frame.clampedK / kLn2OverSixteen);
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    const __m128 h = _mm_loadu_ps(heights + i);
    const __m256d quotient = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(h), min), inverseSpan);
    int unsure = NearFloatTie4(quotient, kQuotientTolerance);
    const __m256d t = _mm256_cvtps_pd(_mm256_cvtpd_ps(quotient));
    // MINPD gives 1 for NaN, and MAXPD then keeps it.
    const __m256d clamped =
        _mm256_max_pd(_mm256_min_pd(t, _mm256_set1_pd(1.0)), _mm256_setzero_pd());
    const __m256d height = ApproximateScaledExp4(clamped, negativeK, negativeKSixteenthsOverLn2,
                                                 scaledPowers);
    unsure |= NearFloatTie4(height, kHeightTolerance);
    _mm_storeu_ps(heights + i, _mm256_cvtpd_ps(height));
    if (unsure != 0) {
      float original[4];
      _mm_storeu_ps(original, h);
      RedoUnsureLanes(heights + i, original, 4, static_cast<unsigned>(unsure), frame);
    }
  }
  MapScalar(heights + i, size - i, frame);
}

bool HasAvx2() {
  static const bool available =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
}

// The AVX-512 version of the fused mapping, under the same rules as the AVX2
// kernels. Needs nothing beyond AVX-512F.
#define FRACTAL_AVX512 __attribute__((target("avx512f")))

// The masked forms with every lane selected compute the plain ones; they
// spare GCC's unmasked forms' undefined source, which it warns about.
constexpr __mmask8 kAllLanes = 0xff;

// NearFloatTie4 on eight lanes, for a tolerance that is a power of two: the
// lanes whose low 29 bits lie in [2^28 - tolerance, 2^28 + tolerance) are
// those where the sum below has no bit set from 2 * tolerance to 2^28.
FRACTAL_AVX512 inline __mmask8 NearFloatTie8(__m512d v, std::int64_t tolerance) {
  const __m512i folded =
      _mm512_add_epi64(_mm512_castpd_si512(v), _mm512_set1_epi64(TieOffset(tolerance)));
  return _mm512_testn_epi64_mask(folded, _mm512_set1_epi64(kLow29Bits & ~(2 * tolerance - 1)));
}

// top * e^a for a in [-10, 0] within 2^-42: 2^m * (top * 2^(j/16)) * e^r
// with |r| <= ln2 / 32, the sixteen scaled powers held in two registers and
// e^r from its Taylor polynomial of degree 5.
FRACTAL_AVX512 inline __m512d ApproximateScaledExp8(__m512d clamped, __m512d negativeK,
                                                    __m512d negativeKSixteenthsOverLn2,
                                                    __m512d powersLow, __m512d powersHigh) {
  // Fused multiply-adds are welcome here: only the approximation's error
  // bound matters, never its bits.
  const __m512d shifter = _mm512_set1_pd(kShifter);
  const __m512d shifted = _mm512_fmadd_pd(clamped, negativeKSixteenthsOverLn2, shifter);
  const __m512d n = _mm512_sub_pd(shifted, shifter);
  const __m512d r = _mm512_fnmadd_pd(n, _mm512_set1_pd(kLn2OverSixteen),
                                     _mm512_mul_pd(clamped, negativeK));
  __m512d polynomial = _mm512_set1_pd(kTaylor.inverseFactorial[5]);
  for (int degree = 4; degree >= 0; --degree) {
    polynomial =
        _mm512_fmadd_pd(polynomial, r, _mm512_set1_pd(kTaylor.inverseFactorial[degree]));
  }
  // The low four bits of n pick the power; the rest, shifted into the
  // exponent field, scale by 2^m.
  const __m512i bits = _mm512_castpd_si512(shifted);
  const __m512d power = _mm512_permutex2var_pd(powersLow, bits, powersHigh);
  const __m512i scale = _mm512_maskz_slli_epi64(
      kAllLanes, _mm512_maskz_andnot_epi64(kAllLanes, _mm512_set1_epi64(15), bits), 48);
  return _mm512_castsi512_pd(
      _mm512_add_epi64(_mm512_castpd_si512(_mm512_mul_pd(power, polynomial)), scale));
}

FRACTAL_AVX512 void MapAvx512(float* heights, std::size_t size, const RescaleFrame& frame) {
  if (frame.top == 0) return MapScalar(heights, size, frame);  // no scale to add to
  double scaledPowers[16];
  for (int j = 0; j < 16; ++j) scaledPowers[j] = frame.top * kSixteenthPowersOfTwo[j];
  const __m512d powersLow = _mm512_loadu_pd(scaledPowers);
  const __m512d powersHigh = _mm512_loadu_pd(scaledPowers + 8);
  const __m512d min = _mm512_set1_pd(frame.min);
  const __m512d inverseSpan = _mm512_set1_pd(1.0 / frame.span);
  const __m512d negativeK = _mm512_set1_pd(-frame.clampedK);
  const __m512d negativeKSixteenthsOverLn2 = _mm512_set1_pd(-frame.clampedK / kLn2OverSixteen);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const __m256 h = _mm256_loadu_ps(heights + i);
    const __m512d quotient = _mm512_mul_pd(
        _mm512_sub_pd(_mm512_maskz_cvtps_pd(kAllLanes, h), min), inverseSpan);
    __mmask8 unsure = NearFloatTie8(quotient, kQuotientTolerance);
    const __m512d t =
        _mm512_maskz_cvtps_pd(kAllLanes, _mm512_maskz_cvtpd_ps(kAllLanes, quotient));
    // MINPD gives 1 for NaN, and MAXPD then keeps it.
    const __m512d clamped = _mm512_maskz_max_pd(
        kAllLanes, _mm512_maskz_min_pd(kAllLanes, t, _mm512_set1_pd(1.0)), _mm512_setzero_pd());
    const __m512d height = ApproximateScaledExp8(clamped, negativeK, negativeKSixteenthsOverLn2,
                                                 powersLow, powersHigh);
    unsure |= NearFloatTie8(height, kHeightTolerance);
    _mm256_storeu_ps(heights + i, _mm512_maskz_cvtpd_ps(kAllLanes, height));
    if (unsure != 0) {
      float original[8];
      _mm256_storeu_ps(original, h);
      RedoUnsureLanes(heights + i, original, 8, unsure, frame);
    }
  }
  MapScalar(heights + i, size - i, frame);
}

bool HasAvx512() {
  static const bool available = __builtin_cpu_supports("avx512f");
  return available;
}

constexpr RescaleKernels kSse2Kernels = {ScanSse2, MapSse2};
constexpr RescaleKernels kAvx2Kernels = {ScanAvx2, MapAvx2};
constexpr RescaleKernels kAvx512Kernels = {ScanAvx2, MapAvx512};

#endif  // FRACTAL_X86_RESCALE

constexpr RescaleKernels kScalarKernels = {ScanScalar, MapScalar};

}  // namespace

const RescaleKernels* ScalarRescaleKernels() { return &kScalarKernels; }

#if FRACTAL_X86_RESCALE
const RescaleKernels* Sse2RescaleKernels() { return &kSse2Kernels; }
const RescaleKernels* Avx2RescaleKernels() { return HasAvx2() ? &kAvx2Kernels : nullptr; }
const RescaleKernels* Avx512RescaleKernels() { return HasAvx512() ? &kAvx512Kernels : nullptr; }
const RescaleKernels& SelectRescaleKernels() {
  if (HasAvx512()) return kAvx512Kernels;
  return HasAvx2() ? kAvx2Kernels : kSse2Kernels;
}
#else
const RescaleKernels* Sse2RescaleKernels() { return nullptr; }
const RescaleKernels* Avx2RescaleKernels() { return nullptr; }
const RescaleKernels* Avx512RescaleKernels() { return nullptr; }
const RescaleKernels& SelectRescaleKernels() { return kScalarKernels; }
#endif

}  // namespace fractal::detail
