/*
 * Computes e^x for an array of doubles, four lanes at a time with AVX2. StageExpAvx2 reduces each
 * x by a table step, evaluates a short polynomial, and rounds the result shifted down and up by an
 * error bound. A lane counts as decided when both roundings agree and |x| is within kStageMax.
 * ExpBatchAvx2 stores a block directly when all four lanes are decided; otherwise it passes the
 * block to StoreBlock. The last zero to three elements go through ExpCorrectlyRounded.
 */
#include "ExactExpBatch.h"
#include "ExactExpFirstStage.h"

#if defined(FRACTAL_EXACT_EXP_AVX2)

namespace fractal {
namespace exact_exp_internal {
namespace {

// StageExpSse2 on four lanes. Only reached after the processor has reported
// AVX2; every function compiled for it stays in this file's internal scope,
// so no out-of-line copy built for AVX2 can be picked up elsewhere.
__attribute__((target("avx2"))) inline int StageExpAvx2(__m256d x, __m256d* result) {
    const __m256d in_range =
        _mm256_cmp_pd(_mm256_and_pd(x, _mm256_castsi256_pd(_mm256_set1_epi64x(kAbsMask))),
                      _mm256_set1_pd(kStageMax), _CMP_LE_OQ);
    const __m256d shifter = _mm256_set1_pd(kShifter);
    // Adding kShifter rounds x*kStageInvL to the integer k, which lands in t's low bits;
    // subtracting kShifter again gives k as a double.
    const __m256d t = _mm256_add_pd(_mm256_mul_pd(x, _mm256_set1_pd(kStageInvL)), shifter);
    const __m256d kd = _mm256_sub_pd(t, shifter);
    const __m256d a = _mm256_sub_pd(x, _mm256_mul_pd(kd, _mm256_set1_pd(kStageL1)));
    const __m256d r = _mm256_sub_pd(a, _mm256_mul_pd(kd, _mm256_set1_pd(kStageL2)));

    const __m256i k = _mm256_castpd_si256(t);
    const __m256i j = _mm256_and_si256(k, _mm256_set1_epi64x(kStageTableMask));
    const __m128i j01 = _mm256_castsi256_si128(j);
    const __m128i j23 = _mm256_extracti128_si256(j, 1);
    // Entries 0 and 2 in one register, 1 and 3 in the other, so that the
    // in-lane unpacks below give the four values in order.
    const __m256d e02 = _mm256_insertf128_pd(
        _mm256_castpd128_pd256(_mm_load_pd(&kStageTable[_mm_cvtsi128_si32(j01)].hi)),
        _mm_load_pd(&kStageTable[_mm_cvtsi128_si32(j23)].hi), 1);
    const __m256d e13 = _mm256_insertf128_pd(
        _mm256_castpd128_pd256(_mm_load_pd(&kStageTable[_mm_extract_epi32(j01, 2)].hi)),
        _mm_load_pd(&kStageTable[_mm_extract_epi32(j23, 2)].hi), 1);
    const __m256d table_hi = _mm256_unpacklo_pd(e02, e13);
    const __m256d table_rel_lo = _mm256_unpackhi_pd(e02, e13);

    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d poly = _mm256_add_pd(_mm256_set1_pd(kC4), _mm256_mul_pd(r, _mm256_set1_pd(kC5)));
    poly = _mm256_add_pd(_mm256_set1_pd(kC3), _mm256_mul_pd(r, poly));
    poly = _mm256_add_pd(_mm256_set1_pd(0.5), _mm256_mul_pd(r, poly));
    const __m256d q = _mm256_mul_pd(r2, poly);
    const __m256d p = _mm256_add_pd(r, _mm256_add_pd(q, table_rel_lo));
    const __m256d tail = _mm256_mul_pd(table_hi, p);
    // lo and hi lie table_hi*kStageRelErrorBound below and above table_hi + tail; if they round
    // equal, every value between does too.
    const __m256d bound = _mm256_mul_pd(table_hi, _mm256_set1_pd(kStageRelErrorBound));
    const __m256d lo = _mm256_add_pd(table_hi, _mm256_sub_pd(tail, bound));
    const __m256d hi = _mm256_add_pd(table_hi, _mm256_add_pd(tail, bound));

    // (k - j) is M times the table size, so the shift yields M << 52 and the integer add raises
    // lo's exponent by M. For example, k = 3*size + 5 gives j = 5 and M = 3. The shifter's bits
    // leave through the top.
    const __m256i scale = _mm256_slli_epi64(_mm256_sub_epi64(k, j), 52 - kStageTableBits);
    *result = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(lo), scale));
    // NaN compares unordered, so a NaN lane is never decided.
    return _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(lo, hi, _CMP_EQ_OQ), in_range));
}

}  // namespace

__attribute__((target("avx2"))) void ExpBatchAvx2(const double* x, double* out,
                                                  std::size_t count) {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d v = _mm256_loadu_pd(x + i);
        __m256d y;
        const int decided = StageExpAvx2(v, &y);
        // 15 means all four mask bits are set.
        if (decided == 15) {
            _mm256_storeu_pd(out + i, y);
        } else {
            double xs[4], ys[4];
            _mm256_storeu_pd(xs, v);
            _mm256_storeu_pd(ys, y);
            StoreBlock(xs, ys, 4, decided, out + i);
        }
    }
    for (; i < count; ++i) out[i] = ExpCorrectlyRounded(x[i]);
}

}  // namespace exact_exp_internal
}  // namespace fractal

#endif  // FRACTAL_EXACT_EXP_AVX2
