#include "ExactExpBatch.h"
#include "ExactExpFirstStage.h"

#if defined(FRACTAL_EXACT_EXP_AVX2)

namespace fractal {
namespace exact_exp_internal {
namespace {

// StageExpAvx2 on eight lanes. Only reached after the processor has reported
// AVX-512F; kept to this file's internal scope like the AVX2 kernel. Needs
// nothing beyond AVX-512F: the bitwise operations on doubles go through the
// integer forms.
__attribute__((target("avx512f"))) inline __mmask8 StageExpAvx512(__m512d x, __m512d* result) {
    const __m512d magnitude = _mm512_castsi512_pd(
        _mm512_and_si512(_mm512_castpd_si512(x), _mm512_set1_epi64(kAbsMask)));
    const __mmask8 in_range =
        _mm512_cmp_pd_mask(magnitude, _mm512_set1_pd(kStageMax), _CMP_LE_OQ);
    const __m512d shifter = _mm512_set1_pd(kShifter);
    const __m512d t = _mm512_add_pd(_mm512_mul_pd(x, _mm512_set1_pd(kStageInvL)), shifter);
    const __m512d kd = _mm512_sub_pd(t, shifter);
    const __m512d a = _mm512_sub_pd(x, _mm512_mul_pd(kd, _mm512_set1_pd(kStageL1)));
    const __m512d r = _mm512_sub_pd(a, _mm512_mul_pd(kd, _mm512_set1_pd(kStageL2)));

    const __m512i k = _mm512_castpd_si512(t);
    const __m512i j = _mm512_and_si512(k, _mm512_set1_epi64(kStageTableMask));
    // Eight 16-byte entry loads: gathers are slow on some processors. Even
    // entries go to one register and odd ones to the other, so that the
    // in-lane unpacks below give the eight values in order.
    uint64_t index[8];
    _mm512_storeu_si512(index, j);
    __m256d pairs[4];  // entries 0 and 2, 4 and 6, 1 and 3, 5 and 7
    for (int pair = 0; pair < 4; ++pair) {
        const int low = (pair & 1) * 4 + (pair >> 1);
        pairs[pair] = _mm256_insertf128_pd(
            _mm256_castpd128_pd256(_mm_load_pd(&kStageTable[index[low]].hi)),
            _mm_load_pd(&kStageTable[index[low + 2]].hi), 1);
    }
    // The masked forms with every lane selected compute the plain ones; they
    // spare GCC's unmasked forms' undefined source, which it warns about.
    const __mmask8 all = 0xff;
    const __m512d even =
        _mm512_maskz_insertf64x4(all, _mm512_castpd256_pd512(pairs[0]), pairs[1], 1);
    const __m512d odd =
        _mm512_maskz_insertf64x4(all, _mm512_castpd256_pd512(pairs[2]), pairs[3], 1);
    const __m512d table_hi = _mm512_maskz_unpacklo_pd(all, even, odd);
    const __m512d table_rel_lo = _mm512_maskz_unpackhi_pd(all, even, odd);

    const __m512d r2 = _mm512_mul_pd(r, r);
    __m512d poly = _mm512_add_pd(_mm512_set1_pd(kC4), _mm512_mul_pd(r, _mm512_set1_pd(kC5)));
    poly = _mm512_add_pd(_mm512_set1_pd(kC3), _mm512_mul_pd(r, poly));
    poly = _mm512_add_pd(_mm512_set1_pd(0.5), _mm512_mul_pd(r, poly));
    const __m512d q = _mm512_mul_pd(r2, poly);
    const __m512d p = _mm512_add_pd(r, _mm512_add_pd(q, table_rel_lo));
    const __m512d tail = _mm512_mul_pd(table_hi, p);
    const __m512d bound = _mm512_mul_pd(table_hi, _mm512_set1_pd(kStageRelErrorBound));
    const __m512d lo = _mm512_add_pd(table_hi, _mm512_sub_pd(tail, bound));
    const __m512d hi = _mm512_add_pd(table_hi, _mm512_add_pd(tail, bound));

    const __m512i scale =
        _mm512_maskz_slli_epi64(all, _mm512_sub_epi64(k, j), 52 - kStageTableBits);
    *result = _mm512_castsi512_pd(_mm512_add_epi64(_mm512_castpd_si512(lo), scale));
    return _mm512_cmp_pd_mask(lo, hi, _CMP_EQ_OQ) & in_range;
}

}  // namespace

__attribute__((target("avx512f"))) void ExpBatchAvx512(const double* x, double* out,
                                                       std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m512d v = _mm512_loadu_pd(x + i);
        __m512d y;
        const __mmask8 decided = StageExpAvx512(v, &y);
        if (decided == 0xff) {
            _mm512_storeu_pd(out + i, y);
        } else {
            double xs[8], ys[8];
            _mm512_storeu_pd(xs, v);
            _mm512_storeu_pd(ys, y);
            StoreBlock(xs, ys, 8, decided, out + i);
        }
    }
    for (; i < count; ++i) out[i] = ExpCorrectlyRounded(x[i]);
}

}  // namespace exact_exp_internal
}  // namespace fractal

#endif  // FRACTAL_EXACT_EXP_AVX2
