#include "ExactExpBatch.h"
#include "ExactExpFirstStage.h"

#if defined(FRACTAL_EXACT_EXP_SSE2)

namespace fractal {
namespace exact_exp_internal {
namespace {

// StageExp on two lanes, operation for operation. Returns the mask of the
// decided lanes, whose values are in *result. Lanes outside the stage's range
// (NaN included) compute garbage, within the table, and count as undecided.
inline int StageExpSse2(__m128d x, __m128d* result) {
    const __m128d in_range = _mm_cmple_pd(_mm_and_pd(x, _mm_castsi128_pd(_mm_set1_epi64x(kAbsMask))),
                                          _mm_set1_pd(kStageMax));
    const __m128d shifter = _mm_set1_pd(kShifter);
    const __m128d t = _mm_add_pd(_mm_mul_pd(x, _mm_set1_pd(kStageInvL)), shifter);
    const __m128d kd = _mm_sub_pd(t, shifter);
    const __m128d a = _mm_sub_pd(x, _mm_mul_pd(kd, _mm_set1_pd(kStageL1)));
    const __m128d r = _mm_sub_pd(a, _mm_mul_pd(kd, _mm_set1_pd(kStageL2)));

    const __m128i k = _mm_castpd_si128(t);
    const uint32_t j0 = static_cast<uint32_t>(_mm_cvtsi128_si32(k)) & kStageTableMask;
    const uint32_t j1 =
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(k, 0xee))) & kStageTableMask;
    const __m128d e0 = _mm_load_pd(&kStageTable[j0].hi);
    const __m128d e1 = _mm_load_pd(&kStageTable[j1].hi);
    const __m128d table_hi = _mm_unpacklo_pd(e0, e1);
    const __m128d table_rel_lo = _mm_unpackhi_pd(e0, e1);

    const __m128d r2 = _mm_mul_pd(r, r);
    __m128d poly = _mm_add_pd(_mm_set1_pd(kC4), _mm_mul_pd(r, _mm_set1_pd(kC5)));
    poly = _mm_add_pd(_mm_set1_pd(kC3), _mm_mul_pd(r, poly));
    poly = _mm_add_pd(_mm_set1_pd(0.5), _mm_mul_pd(r, poly));
    const __m128d q = _mm_mul_pd(r2, poly);
    const __m128d p = _mm_add_pd(r, _mm_add_pd(q, table_rel_lo));
    const __m128d tail = _mm_mul_pd(table_hi, p);
    const __m128d bound = _mm_mul_pd(table_hi, _mm_set1_pd(kStageRelErrorBound));
    const __m128d lo = _mm_add_pd(table_hi, _mm_sub_pd(tail, bound));
    const __m128d hi = _mm_add_pd(table_hi, _mm_add_pd(tail, bound));

    // lo * 2^M, as an exponent increment: (k & ~511) << 43 == M << 52, and
    // the shifter's own bits (51 and up) leave through the top.
    const __m128i scale =
        _mm_slli_epi64(_mm_andnot_si128(_mm_set1_epi64x(kStageTableMask), k), 52 - kStageTableBits);
    *result = _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(lo), scale));
    return _mm_movemask_pd(_mm_and_pd(_mm_cmpeq_pd(lo, hi), in_range));
}

}  // namespace

void ExpBatchSse2(const double* x, double* out, std::size_t count) {
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m128d v = _mm_loadu_pd(x + i);
        __m128d y;
        const int decided = StageExpSse2(v, &y);
        if (decided == 3) {
            _mm_storeu_pd(out + i, y);
        } else {
            double xs[2], ys[2];
            _mm_storeu_pd(xs, v);
            _mm_storeu_pd(ys, y);
            StoreBlock(xs, ys, 2, decided, out + i);
        }
    }
    if (i < count) out[i] = ExpCorrectlyRounded(x[i]);
}

}  // namespace exact_exp_internal
}  // namespace fractal

#endif  // FRACTAL_EXACT_EXP_SSE2
