// What the parts of the correctly rounded exponential share: bit helpers,
// the constants more than one stage uses, and the entry points one part calls
// in another. Internal to the synthesis.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ExactExp.h"

// The error analysis assumes every operation is one correctly rounded double
// operation: no excess precision (x87), no reassociation, no contraction into
// FMA (build with -ffp-contract=off where the compiler would otherwise fuse).
#if defined(__FAST_MATH__)
#error "the exponential needs strict IEEE-754 arithmetic; do not build it with -ffast-math"
#endif
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
#error "the exponential needs double arithmetic without excess precision (use -msse2 -mfpmath=sse)"
#endif

namespace fractal {
namespace exact_exp_internal {

// ---------------------------------------------------------------------------
// Bit helpers
// ---------------------------------------------------------------------------

inline uint64_t Bits(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline double FromBits(uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

constexpr uint64_t kAbsMask = 0x7fffffffffffffffull;
constexpr uint64_t kInfBits = 0x7ff0000000000000ull;
constexpr uint64_t kQuietBit = 0x0008000000000000ull;
// |x| below 2^-54: e^x and 2^x both round to exactly 1.
constexpr uint64_t kTinyBits = 0x3c90000000000000ull;

inline double QuietNaN(uint64_t bits) { return FromBits(bits | kQuietBit); }

constexpr double kInvLn2 = 0x1.71547652b82fep+0;  // only picks k
constexpr double kShifter = 0x1.8p52;             // x + kShifter rounds x to an integer
// Taylor coefficients 1/6, 1/24, 1/120 rounded to double.
constexpr double kC3 = 0x1.5555555555555p-3;
constexpr double kC4 = 0x1.5555555555555p-5;
constexpr double kC5 = 0x1.1111111111111p-7;

inline double Pow2(int m) {  // 2^m for -1022 <= m <= 1023
    return FromBits(static_cast<uint64_t>(m + 1023) << 52);
}

// Reduction index from the shifted value t = k + kShifter: low bits hold k.
inline uint32_t IndexOf(double t) { return static_cast<uint32_t>(Bits(t)); }

// ln2 as 32-bit fraction limbs, truncated, most significant first
// (ExactExpFallback.cpp).
constexpr int kLn2LimbCount = 24;
extern const uint32_t kLn2Limbs[kLn2LimbCount];

// The fallback (ExactExpFallback.cpp): e^x (base2 == false) or 2^x, for
// finite x with 2^-54 <= |x|, x in [-746, 710] for e^x and (-1076, 1024)
// for 2^x.
double FallbackCore(double x, bool base2);

// What ExpCorrectlyRounded does once the first stage has declined: the fast
// path, the special values, then the fallback (ExactExp.cpp).
double ExpAfterFirstStage(double x);

}  // namespace exact_exp_internal
}  // namespace fractal
