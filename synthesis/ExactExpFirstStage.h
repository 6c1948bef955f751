// The exponential's first stage, inline because the scalar function and the
// batch kernels run it for every argument; its table is in
// ExactExpFirstStage.cpp.
#pragma once

#include "ExactExpDetail.h"

namespace fractal {
namespace exact_exp_internal {

// ---------------------------------------------------------------------------
// First stage: plain double arithmetic and a 512-entry table
// ---------------------------------------------------------------------------
//
// Decides all but about 0.6% of arguments at a fraction of the double-double
// cost; the rest go on to the fast path (ExactExpFastPath.cpp). Every operation also exists as
// an SSE2/AVX2 lane operation, so the batch kernels repeat it lane by lane.
//
// e^x = 2^M * 2^(j/512) * e^r* with k = 512*M + j = round(x*512/ln2) and
// r* = x - k*ln2/512. k comes from RN(x * kStageInvL), so |r*| <= R =
// ln2/1024 * (1 + 2^-33) < 2^-10.528, and |k| < 2^19 for |x| <= kStageMax.
// 2^(j/512) = T * (1 + tau*) with T = RN(2^(j/512)) in [1, 2),
// so |tau*| <= u = 2^-53; the table holds T and tau = RN(tau*).
//
// Computed (each operation rounded, u = 2^-53):
//   a = x - kd*kStageL1      exact: kStageL1 has 34 bits, so kd*kStageL1 is
//       exact for |k| < 2^19 and a multiple of 2^-43; for k != 0, |x| > 2^-11,
//       so ulp(x) lies in [2^-63, 2^-43], and a, a multiple of ulp(x), has
//       |a| < 2^-10.5 < 2^53 ulp(x); for k == 0, a = x.
//   r = a - kd*kStageL2      |r - r*| <= u*|r| (this subtraction) + 2^-79
//       (kd*kStageL2 < 2^-25.8) + 2^-79.3 (k times ln2/512 - L1 - L2)
//   q = r^2*(1/2 + r*(1/6 + r*(1/24 + r/120)))   ~ e^r - 1 - r
//       Taylor truncation R^6/720 * e^R < 2^-72.6; the roundings and the
//       rounded coefficients < 3.01 u * R^2/2 < 2^-73.4; moving r by
//       |r - r*| changes e^r - 1 - r by < R*|r - r*| < 2^-74. Underflow of
//       r^2 for tiny x adds < 2^-1074.
//   w = q + tau, p = r + w, tail = T*p, approximation T + tail
// Error of T + tail against T*(1 + tau*)*e^r*, relative to T:
//   r                       u*R + 2^-78
//   q, and w (rounding u*|w| < 2^-75, tau vs tau* < 2^-106)   < 2^-71.5
//   rounding of p           u*|p| <= u*R*(1 + R)
//   dropped tau*(r* + q*)   u*R*(1 + R)
//   rounding of tail        u*|T*p|/T <= u*R*(1 + R)*(1 + u)
// Total < 4*u*R*(1 + R)*(1 + 2^-50) + 2^-78 + 2^-71.5 < 2^-61.52.
//
// Rounding test: with B = T * 2^-61 (exact), lo = T + (tail - B) and
// hi = T + (tail + B). The inner roundings move the ends inward by at most
// u*|tail +/- B| <= u*T*(R*(1 + R)*(1 + u) + 2^-61) < 2^-63.52 T, so
// [T + RN(tail - B), T + RN(tail + B)] still holds T + tail +/- 2^-61.27 T,
// and with it the exact value. If lo == hi, every value in between, the
// exact one included, rounds to lo (rounding is monotone), and lo * 2^M is
// e^x correctly rounded: lo >= 1 - 2^-10 and -1020 <= M <= 1019 keep it
// normal.
constexpr double kStageRelErrorBound = 0x1p-61;
// The stage's range, |x| <= kStageMax: symmetric, so that the kernels check it
// with one comparison of |x|; within the fast path's range.
constexpr double kStageMax = 707.0;
constexpr int kStageTableBits = 9;
constexpr uint32_t kStageTableMask = (1u << kStageTableBits) - 1u;
// ln2/512 = kStageL1 + kStageL2 + (< 2^-98.3); kStageL1 has 34 significant bits.
constexpr double kStageL1 = 0x1.62e42fef8p-10;
constexpr double kStageL2 = 0x1.1cf79abc9e3b4p-45;
constexpr double kStageInvL = 0x1.71547652b82fep+9;  // 512/ln2, only picks k

// 2^(j/512) = hi * (1 + rel_lo): hi = RN(v), rel_lo = RN((v - hi) / hi).
// 16-byte entries, aligned, so that one SSE2 load fetches an entry.
alignas(16) extern const ScaledPowerOfTwo kStageTable[1 << kStageTableBits];

struct StageApproximation {
    double hi;     // T, the table value
    double tail;   // T*p
    double bound;  // T * kStageRelErrorBound
    uint64_t shifted;  // bits of x*kStageInvL + kShifter: k in the low bits
};

inline bool InStageRange(double x) { return x >= -kStageMax && x <= kStageMax; }

// Requires InStageRange(x).
inline StageApproximation StageApproximate(double x) {
    const double t = x * kStageInvL + kShifter;
    const double kd = t - kShifter;
    const double a = x - kd * kStageL1;
    const double r = a - kd * kStageL2;
    const ScaledPowerOfTwo& entry = kStageTable[IndexOf(t) & kStageTableMask];
    const double r2 = r * r;
    const double q = r2 * (0.5 + r * (kC3 + r * (kC4 + r * kC5)));
    const double p = r + (q + entry.rel_lo);
    return {entry.hi, entry.hi * p, entry.hi * kStageRelErrorBound, Bits(t)};
}

// floor(k / 512) for |k| < 2^31 without relying on signed shifts.
inline int StageScaleOf(uint32_t k) {
    return static_cast<int>((k + 0x80000000u) >> kStageTableBits) - (1 << (31 - kStageTableBits));
}

// Returns false when x is outside the stage's range or the test cannot decide.
inline bool StageExp(double x, double& result) {
    if (!InStageRange(x)) return false;
    const StageApproximation s = StageApproximate(x);
    const double lo = s.hi + (s.tail - s.bound);
    const double hi = s.hi + (s.tail + s.bound);
    if (lo != hi) return false;
    result = lo * Pow2(StageScaleOf(static_cast<uint32_t>(s.shifted)));
    return true;
}

}  // namespace exact_exp_internal
}  // namespace fractal
