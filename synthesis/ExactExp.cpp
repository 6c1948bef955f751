// The correctly rounded exponentials: the order of their stages, the special
// values, and the choice of batch kernel. The stages are in
// ExactExpFirstStage.*, ExactExpFastPath.cpp and ExactExpFallback.cpp, the
// kernels in ExactExpBatch*.cpp.
#include "ExactExp.h"

#include <initializer_list>

#include "ExactExpBatch.h"
#include "ExactExpDetail.h"
#include "ExactExpFirstStage.h"

namespace fractal {
namespace exact_exp_internal {
namespace {

// ---------------------------------------------------------------------------
// Special values shared by the public functions and the test hooks
// ---------------------------------------------------------------------------

// Returns true and sets *out for NaN, tiny and out-of-range x.
inline bool ExpSpecial(double x, double& out) {
    // Infinities are not above kInfBits, so they fall through to the range tests: +inf gives +inf
    // and -inf gives 0. Only NaNs take the payload branch.
    const uint64_t ax = Bits(x) & kAbsMask;
    if (ax < kTinyBits) {
        out = 1.0;
    } else if (ax > kInfBits) {
        out = QuietNaN(Bits(x));
    } else if (x > 710.0) {
        out = FromBits(kInfBits);
    } else if (x < -746.0) {
        out = 0.0;
    } else {
        return false;
    }
    return true;
}

inline bool Exp2Special(double x, double& out) {
    const uint64_t ax = Bits(x) & kAbsMask;
    if (ax < kTinyBits) {
        out = 1.0;
    } else if (ax > kInfBits) {
        out = QuietNaN(Bits(x));
    } else if (x >= 1024.0) {
        out = FromBits(kInfBits);
    } else if (x <= -1075.0) {
        out = 0.0;  // 2^-1075 is a tie between 0 and 2^-1074: even is 0
    } else {
        // The range tests above keep x within (-1075, 1024), so this conversion cannot overflow. A
        // non-integer x returns false and goes to the fast path or the fallback.
        const int n = static_cast<int>(x);
        if (static_cast<double>(n) != x) return false;
        // Below -1022 the result is subnormal and is built from its bit pattern. For example, n =
        // -1074 sets bit 0 (the least subnormal), and n = -1023 sets bit 51, which is 2^-1023.
        out = n >= -1022 ? Pow2(n) : FromBits(1ull << (n + 1074));
    }
    return true;
}

}  // namespace

double ExpFallback(double x) {
    double special;
    if (ExpSpecial(x, special)) return special;
    return FallbackCore(x, false);
}

double Exp2Fallback(double x) {
    double special;
    if (Exp2Special(x, special)) return special;
    return FallbackCore(x, true);
}

// What ExpCorrectlyRounded does once the first stage has declined.
double ExpAfterFirstStage(double x) {
    double result;
    // The special-value test runs only once the fast path has declined, so inputs the fast path
    // decides never pay for it.
    if (ExpFastPath(x, &result)) return result;
    if (ExpSpecial(x, result)) return result;
    return FallbackCore(x, false);
}

namespace {

void ExpBatchPortable(const double* x, double* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = ExpCorrectlyRounded(x[i]);
}

using BatchFunction = void (*)(const double*, double*, std::size_t);

BatchFunction BatchFunctionFor(BatchKernel kernel) {
    // Returns nullptr when this build lacks the kernel or the processor does not report its
    // instruction set. __builtin_cpu_init runs before each __builtin_cpu_supports query.
    switch (kernel) {
        case BatchKernel::kPortable:
            return ExpBatchPortable;
        case BatchKernel::kSse2:
#if defined(FRACTAL_EXACT_EXP_SSE2)
            return ExpBatchSse2;
#else
            return nullptr;
#endif
        case BatchKernel::kAvx2:
#if defined(FRACTAL_EXACT_EXP_AVX2)
            __builtin_cpu_init();
            if (__builtin_cpu_supports("avx2")) return ExpBatchAvx2;
#endif
            return nullptr;
        case BatchKernel::kAvx512:
#if defined(FRACTAL_EXACT_EXP_AVX2)
            __builtin_cpu_init();
            if (__builtin_cpu_supports("avx512f")) return ExpBatchAvx512;
#endif
            return nullptr;
    }
    return nullptr;
}

BatchFunction FastestBatchFunction() {
    // Tries the widest kernel first; the portable loop is the last resort.
    for (const BatchKernel kernel :
         {BatchKernel::kAvx512, BatchKernel::kAvx2, BatchKernel::kSse2})
        if (const BatchFunction f = BatchFunctionFor(kernel)) return f;
    return ExpBatchPortable;
}

}  // namespace

bool ExpBatchWithKernel(BatchKernel kernel, const double* x, double* out, std::size_t count) {
    const BatchFunction f = BatchFunctionFor(kernel);
    if (f == nullptr) return false;
    f(x, out, count);
    return true;
}

}  // namespace exact_exp_internal

double ExpCorrectlyRounded(double x) {
    using namespace exact_exp_internal;
    double result;
    // StageExp either decides x here or leaves it for the fast path, the special values and the
    // fallback, in that order.
    if (StageExp(x, result)) return result;
    return ExpAfterFirstStage(x);
}

void ExpCorrectlyRoundedBatch(const double* x, double* out, std::size_t count) {
    // A function-local static, so the kernel is chosen once, on the first call, with thread-safe
    // initialization.
    static const exact_exp_internal::BatchFunction batch =
        exact_exp_internal::FastestBatchFunction();
    batch(x, out, count);
}

double Exp2CorrectlyRounded(double x) {
    using namespace exact_exp_internal;
    double result;
    // 2^x has no plain-double first stage and starts at the fast path.
    if (Exp2FastPath(x, &result)) return result;
    if (Exp2Special(x, result)) return result;
    return FallbackCore(x, true);
}

}  // namespace fractal
