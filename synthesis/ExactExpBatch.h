// The batch kernels of the exponential, one file per instruction set, and
// what they share.
#pragma once

#include <cstddef>

#include "ExactExpDetail.h"

// SSE2 is the baseline of every x86 target here; the AVX2 and AVX-512F
// kernels are chosen at run time. None relies on the stack being aligned
// beyond 4 bytes (32-bit Windows), so stack copies use unaligned loads and
// stores.
#if defined(__SSE2__)
#define FRACTAL_EXACT_EXP_SSE2 1
#include <emmintrin.h>
// The AVX kernels and their run-time choice exist only on x86; elsewhere
// (WebAssembly, whose SIMD may stand in for SSE2) the SSE2 kernel is the widest.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define FRACTAL_EXACT_EXP_AVX2 1
#include <immintrin.h>
#endif
#endif

namespace fractal {
namespace exact_exp_internal {

// Stores the decided lanes of a kernel's block and finishes the others on
// the scalar path. xs holds the block's arguments: out may be x itself.
inline void StoreBlock(const double* xs, const double* ys, int lanes, int decided, double* out) {
    for (int lane = 0; lane < lanes; ++lane)
        out[lane] = (decided >> lane) & 1 ? ys[lane] : ExpAfterFirstStage(xs[lane]);
}

#if defined(FRACTAL_EXACT_EXP_SSE2)
void ExpBatchSse2(const double* x, double* out, std::size_t count);
#endif
#if defined(FRACTAL_EXACT_EXP_AVX2)
// Only to be called after the processor has reported AVX2, respectively AVX-512F.
__attribute__((target("avx2"))) void ExpBatchAvx2(const double* x, double* out, std::size_t count);
__attribute__((target("avx512f"))) void ExpBatchAvx512(const double* x, double* out, std::size_t count);
#endif

}  // namespace exact_exp_internal
}  // namespace fractal
