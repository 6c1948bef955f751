#pragma once

#include <cstddef>
#include <cstdint>

// Correctly rounded exponentials built only from IEEE-754 double +, -, *, /
// (round to nearest) and integer operations, so every platform produces the
// same bits. Allocation-free, thread-safe, no errno, no traps.

namespace fractal {

// e^x rounded to the nearest double (ties to even; a tie never occurs for
// x != 0 because e^x is then transcendental).
// - Correctly rounded for every finite x, including results in the
//   subnormal range and overflow to +inf for x > 709.782712893384.
//   x < -745.1332191019412 gives +0 (the exact value is below half the
//   smallest subnormal).
// - |x| < 2^-54 returns exactly 1.0 (proven to be the correct rounding).
// - NaN in gives a quiet NaN with the same payload; +inf -> +inf, -inf -> +0.
// A plain-double first stage decides all but about 0.6% of inputs with
// |x| <= 707, a double-double fast path all but about 1e-7 of the rest.
// Inputs whose value lies too close to a rounding boundary for both go to a
// multi-word fallback with a proven error bound of more than 240 bits, then
// more than 620 bits; the hardest inputs known in [-9, 1] need about 115
// bits. Should 620 bits ever not decide, the nearest double to that
// approximation is returned.
double ExpCorrectlyRounded(double x);

// out[i] = ExpCorrectlyRounded(x[i]) for i < count: the same bits, computed
// two, four or eight at a time with SSE2, AVX2 or AVX-512F where the
// processor has them (fastest for x in [-707, 707]; other values take the
// scalar path). x and out may be the same array; they must not overlap
// otherwise. Neither needs any alignment.
void ExpCorrectlyRoundedBatch(const double* x, double* out, std::size_t count);

// 2^x rounded to the nearest double (ties to even) for every double x.
// - Integer x is exact: 2^n for n >= -1074; 2^-1075 is a tie and rounds to
//   +0 (even); x <= -1075 -> +0; x >= 1024 -> +inf.
// - Non-integer x whose result falls in the subnormal range is still
//   correctly rounded (handled by the accurate fallback).
// - |x| < 2^-54 returns exactly 1.0. NaN -> quiet NaN with the same payload.
double Exp2CorrectlyRounded(double x);

// Internals exposed only so the tests can check the pieces separately.
namespace exact_exp_internal {

struct DoubleDouble {
    double hi;
    double lo;
};

// A power of two as hi * (1 + rel_lo): hi = RN(v), rel_lo = RN((v - hi) / hi).
struct ScaledPowerOfTwo {
    double hi;
    double rel_lo;
};

// The first stage, in plain double with a 512-entry table: returns false
// (leaving *result untouched) when x lies outside [-707, 707] or when its
// rounding test cannot decide; ExpCorrectlyRounded then tries the fast path.
bool ExpFirstStage(double x, double* result);

// The first stage's unrounded approximation: e^x ~= (hi + tail) * 2^scale
// with an error below kFirstStageRelError * hi * 2^scale (hi is a table
// value in [1, 2), |tail| < 2^-10 hi). Returns false outside [-707, 707].
struct FirstStageApproximation {
    double hi;
    double tail;
    int scale;
};
bool ExpFirstStageApproximation(double x, FirstStageApproximation* out);

// Half-width, relative to hi, of the interval the first stage's rounding test
// checks; it covers the approximation error and the test's own roundings.
extern const double kFirstStageRelError;

// The batch implementations: kPortable always exists, kSse2 on x86 builds,
// kAvx2 and kAvx512 on x86 builds when the processor (and system) supports
// AVX2, respectively AVX-512F.
enum class BatchKernel { kPortable, kSse2, kAvx2, kAvx512 };

// Runs ExpCorrectlyRoundedBatch's work with the given implementation.
// Returns false, touching nothing, when this build or processor lacks it.
bool ExpBatchWithKernel(BatchKernel kernel, const double* x, double* out, std::size_t count);

// The fast path: returns false (leaving *result untouched) when x lies outside
// the fast path's range or when the rounding test cannot decide.
bool ExpFastPath(double x, double* result);
bool Exp2FastPath(double x, double* result);

// The fast path's unrounded approximation: e^x (or 2^x) ~= (hi + lo) * 2^scale
// with relative error below kFastPathRelError. Returns false outside the fast
// path's range.
struct FastApproximation {
    double hi;
    double lo;
    int scale;
};
bool ExpFastApproximation(double x, FastApproximation* out);
bool Exp2FastApproximation(double x, FastApproximation* out);

// Relative error bound the fast path's rounding test assumes.
extern const double kFastPathRelError;

// The accurate multi-word evaluation alone (special values are handled as in
// the public functions; everything else skips the fast path).
double ExpFallback(double x);
double Exp2Fallback(double x);

// Tables and constants, for verification against an independent reference.
struct Constants {
    const DoubleDouble* coarse;  // 2^(i/64), i = 0..63
    const DoubleDouble* fine;    // 2^(i/4096), i = 0..63
    int table_size;              // 64
    double ln2_over_4096[3];     // first two parts have <= 30 significant bits
    double inv_ln2_times_4096;
    DoubleDouble ln2;
    double inv_ln2;
    double poly[3];              // coefficients of r^3, r^4, r^5
    const uint32_t* ln2_fraction_limbs;  // ln2 * 2^(32*count), truncated,
    int ln2_limb_count;                  // most significant limb first
    // The first stage's.
    const ScaledPowerOfTwo* stage_table;  // 2^(j/512), j = 0..511
    int stage_table_size;                 // 512
    double stage_ln2_over_512[2];         // the first part has <= 34 significant bits
    double stage_inv_ln2_times_512;
};
const Constants& ConstantsForTesting();

}  // namespace exact_exp_internal
}  // namespace fractal
