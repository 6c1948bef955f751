// Checks ExpCorrectlyRounded / Exp2CorrectlyRounded bit for bit against MPFR.
// Set FRACTAL_EXACT_EXP_QUICK=1 to run a twentieth of the random points
// (automatic in address-sanitizer builds, where MPFR is several times slower).

#include "ExactExp.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using fractal::Exp2CorrectlyRounded;
using fractal::ExpCorrectlyRounded;
namespace internal = fractal::exact_exp_internal;

// Copies the double's bytes into an integer, so comparisons see every bit: +0 and -0 differ, and
// NaNs compare by sign and payload, which == on doubles cannot do.
uint64_t Bits(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Inverse of Bits; lets the tests build NaNs with chosen sign, quiet bit and payload.
double FromBits(uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// %a prints the exact hexadecimal significand and exponent, so a failure message shows every bit
// of the argument and the result.
std::string Hex(double x) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%a", x);
    return buffer;
}

// Returns full / 20, truncated, in address-sanitizer builds or when the variable is set to a
// non-empty value that does not start with '0'; for example, Points(2500000) gives 125000 in quick
// mode.
long Points(long full) {
#if defined(__SANITIZE_ADDRESS__)
    return full / 20;
#else
    const char* quick = std::getenv("FRACTAL_EXACT_EXP_QUICK");
    return quick != nullptr && quick[0] != '\0' && quick[0] != '0' ? full / 20 : full;
#endif
}

// MPFR evaluator with double's exponent range, so results in the subnormal
// range and overflow round exactly as a double would.
class Reference {
public:
    // MPFR's exponent range is global to the process, so the old range is saved here and restored
    // by the destructor. With significands in [1/2, 1), emin -1073 makes 2^-1074 the smallest
    // nonzero value and emax 1024 puts overflow at 2^1024, as for a double.
    Reference() {
        old_emin_ = mpfr_get_emin();
        old_emax_ = mpfr_get_emax();
        mpfr_set_emin(-1073);
        mpfr_set_emax(1024);
        mpfr_init2(x_, 53);
        mpfr_init2(y_, 53);
    }
    // Clears both values before putting back the saved exponent range, so nothing outlives the
    // narrowed range.
    ~Reference() {
        mpfr_clear(x_);
        mpfr_clear(y_);
        mpfr_set_emin(old_emin_);
        mpfr_set_emax(old_emax_);
    }
    // A copy would clear the same mpfr_t twice and restore the exponent range twice, so copying is
    // disabled.
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    double Exp(double x) { return Eval(x, mpfr_exp); }
    double Exp2(double x) { return Eval(x, mpfr_exp2); }

private:
    // A 53-bit mpfr holds any double exactly, so setting x_ does not round. The ternary value from
    // f tells mpfr_subnormalize which way the first rounding went, so its re-rounding to the
    // shorter subnormal significand gives one correct rounding and not a double one. mpfr_get_d
    // then returns the value unchanged, or infinity above emax.
    double Eval(double x, int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t)) {
        mpfr_set_d(x_, x, MPFR_RNDN);
        const int ternary = f(y_, x_, MPFR_RNDN);
        mpfr_subnormalize(y_, ternary, MPFR_RNDN);
        return mpfr_get_d(y_, MPFR_RNDN);
    }

    // The exponent range in force before this object existed.
    mpfr_exp_t old_emin_, old_emax_;
    // Argument and result, both at double precision.
    mpfr_t x_, y_;
};

// High-precision scratch values, freed on scope exit.
struct Big {
    // 600 bits by default, far beyond the ~120 bits of a double-double, so the tests' own
    // arithmetic adds no error that matters.
    explicit Big(mpfr_prec_t precision = 600) { mpfr_init2(v, precision); }
    ~Big() { mpfr_clear(v); }
    Big(const Big&) = delete;
    Big& operator=(const Big&) = delete;
    mpfr_t v;
};

// log2 |value|; minus infinity for 0.
double Log2OfMagnitude(Big& value) {
    mpfr_abs(value.v, value.v, MPFR_RNDN);
    if (mpfr_zero_p(value.v)) return -std::numeric_limits<double>::infinity();
    long exponent;
    const double mantissa = mpfr_get_d_2exp(&exponent, value.v, MPFR_RNDN);
    return static_cast<double>(exponent) + std::log2(mantissa);
}

// log2 of the distance from e^x to the nearest midpoint between consecutive
// doubles, in units in the last place of the result (normal results only).
double MidpointDistanceLog2(double x) {
    // MPFR's exponent e puts y in [2^(e-1), 2^e), so scaling by 2^(53 - e) moves it into [2^52,
    // 2^53). The integer part is then the 53-bit significand, and the fractional part is the
    // position inside one unit in the last place. Subtracting 0.5 measures the distance to the
    // midpoint, so a fraction of 0.5 + 2^-40 gives -40, and an exact midpoint gives minus
    // infinity.
    Big a, y, f;
    mpfr_set_d(a.v, x, MPFR_RNDN);
    mpfr_exp(y.v, a.v, MPFR_RNDN);
    mpfr_mul_2si(y.v, y.v, 53 - mpfr_get_exp(y.v), MPFR_RNDN);
    mpfr_frac(f.v, y.v, MPFR_RNDN);
    mpfr_sub_d(f.v, f.v, 0.5, MPFR_RNDN);
    mpfr_abs(f.v, f.v, MPFR_RNDN);
    return std::log2(mpfr_get_d(f.v, MPFR_RNDN));
}

// log2 of the relative error of the fast path's unrounded approximation.
double FastApproximationErrorLog2(double x, bool base2) {
    // Inputs outside the fast approximation's range return minus infinity, so they never become
    // the worst case in the error test.
    internal::FastApproximation approx{};
    const bool in_range = base2 ? internal::Exp2FastApproximation(x, &approx)
                                : internal::ExpFastApproximation(x, &approx);
    if (!in_range) return -std::numeric_limits<double>::infinity();
    // The approximation is rebuilt as (hi + lo) * 2^scale at 200 bits and compared with e^x or
    // 2^x, giving (approximation - exact) / exact.
    Big a(200), exact(200), got(200);
    mpfr_set_d(a.v, x, MPFR_RNDN);
    if (base2)
        mpfr_exp2(exact.v, a.v, MPFR_RNDN);
    else
        mpfr_exp(exact.v, a.v, MPFR_RNDN);
    mpfr_set_d(got.v, approx.hi, MPFR_RNDN);
    mpfr_add_d(got.v, got.v, approx.lo, MPFR_RNDN);
    mpfr_mul_2si(got.v, got.v, approx.scale, MPFR_RNDN);
    mpfr_sub(got.v, got.v, exact.v, MPFR_RNDN);
    mpfr_div(got.v, got.v, exact.v, MPFR_RNDN);
    return Log2OfMagnitude(got);
}

// Compares f against the reference on every input, reporting the first few
// mismatches; returns the number of mismatches.
template <typename Inputs, typename F, typename Ref>
long CountMismatches(const Inputs& inputs, F f, Ref ref, const char* what) {
    // f and ref are called once each per input. Bit comparison means a wrong sign of zero or a
    // wrong NaN payload also counts as a mismatch. Counting goes on after the fifth failure, so
    // the returned total is complete while the log stays short.
    long mismatches = 0;
    for (const double x : inputs) {
        const double got = f(x);
        const double want = ref(x);
        if (Bits(got) != Bits(want) && ++mismatches <= 5)
            ADD_FAILURE() << what << "(" << Hex(x) << ") = " << Hex(got) << ", want " << Hex(want);
    }
    return mismatches;
}

// The top 53 bits of a 64-bit draw, times 2^-53, give a multiple of 2^-53 in [0, 1). Rounding in
// lo + (hi - lo) * u can still land the result on hi itself.
double Uniform(std::mt19937_64& rng, double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(rng() >> 11) * 0x1p-53);
}

// Random bit patterns of doubles in [-9, 1] with magnitude >= 2^-64: the
// magnitude bits are uniform, so each binade is hit about equally often
// (smaller magnitudes all give 1 and are covered separately).
std::vector<double> RandomBitPatternsInRange(long count, uint64_t seed) {
    // Positive doubles order their bit patterns like their values, so a uniform integer between
    // Bits(2^-64) and Bits(1.0) or Bits(9.0) is a uniform bit pattern, and each binade holds 2^52
    // of them. The sign comes from the top bit of one draw and the magnitude from a second draw.
    // The +1 makes both ends reachable, and the bias from the modulo is negligible at these span
    // sizes.
    std::mt19937_64 rng(seed);
    std::vector<double> xs;
    xs.reserve(static_cast<size_t>(count));
    const uint64_t min_magnitude = Bits(0x1p-64);
    const uint64_t max_positive = Bits(1.0), max_negative = Bits(9.0);
    while (static_cast<long>(xs.size()) < count) {
        const uint64_t r = rng();
        const bool negative = (r >> 63) != 0;
        const uint64_t span = (negative ? max_negative : max_positive) - min_magnitude + 1;
        const uint64_t magnitude = min_magnitude + rng() % span;
        xs.push_back(FromBits(magnitude | (negative ? 0x8000000000000000ull : 0)));
    }
    return xs;
}

// The same seed always yields the same vector, so failures reproduce.
std::vector<double> UniformInRange(long count, uint64_t seed, double lo, double hi) {
    std::mt19937_64 rng(seed);
    std::vector<double> xs(static_cast<size_t>(count));
    for (double& x : xs) x = Uniform(rng, lo, hi);
    return xs;
}

// ---------------------------------------------------------------------------
// Tables and constants
// ---------------------------------------------------------------------------

// hi == RN(v) and lo == RN(v - hi).
void ExpectDoubleDouble(const internal::DoubleDouble& dd, const mpfr_t v, const std::string& what) {
    Big rest;
    EXPECT_EQ(Bits(dd.hi), Bits(mpfr_get_d(v, MPFR_RNDN))) << what;
    mpfr_sub_d(rest.v, v, dd.hi, MPFR_RNDN);
    EXPECT_EQ(Bits(dd.lo), Bits(mpfr_get_d(rest.v, MPFR_RNDN))) << what;
}

// coarse[i] must be RN(2^(i/64)) and fine[i] must be RN(2^(i/4096)) as double-doubles. The product
// of coarse[a] and fine[b] then covers 2^(j/4096) for every j = 64a + b from 0 to 4095.
TEST(ExactExpConstants, TablesAreDoubleDoubleRoundingsOfPowersOfTwo) {
    const internal::Constants& c = internal::ConstantsForTesting();
    // The size is asserted before the loop, so a different table size stops the test instead of
    // reading past the arrays.
    ASSERT_EQ(c.table_size, 64);
    Big e, v;
    for (int i = 0; i < c.table_size; ++i) {
        mpfr_set_si(e.v, i, MPFR_RNDN);
        mpfr_div_ui(e.v, e.v, 64, MPFR_RNDN);
        mpfr_exp2(v.v, e.v, MPFR_RNDN);
        ExpectDoubleDouble(c.coarse[i], v.v, "2^(" + std::to_string(i) + "/64)");
        mpfr_set_si(e.v, i, MPFR_RNDN);
        mpfr_div_ui(e.v, e.v, 4096, MPFR_RNDN);
        mpfr_exp2(v.v, e.v, MPFR_RNDN);
        ExpectDoubleDouble(c.fine[i], v.v, "2^(" + std::to_string(i) + "/4096)");
    }
}

// inv_ln2 must be RN(1/ln2). Scaling by 4096 is exact in binary, so inv_ln2_times_4096 is checked
// against RN(4096/ln2).
TEST(ExactExpConstants, Ln2SplitsAndCoefficients) {
    const internal::Constants& c = internal::ConstantsForTesting();
    Big ln2, t;
    mpfr_const_log2(ln2.v, MPFR_RNDN);
    ExpectDoubleDouble(c.ln2, ln2.v, "ln2");
    mpfr_ui_div(t.v, 1, ln2.v, MPFR_RNDN);
    EXPECT_EQ(Bits(c.inv_ln2), Bits(mpfr_get_d(t.v, MPFR_RNDN)));
    mpfr_mul_ui(t.v, t.v, 4096, MPFR_RNDN);
    EXPECT_EQ(Bits(c.inv_ln2_times_4096), Bits(mpfr_get_d(t.v, MPFR_RNDN)));

    // The first two parts need <= 30 significant bits (k * part exact for
    // |k| < 2^22), and the three together must be within 2^-130 of ln2/4096.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Bits(c.ln2_over_4096[i]) & ((1ull << 23) - 1), 0u) << "part " << i;
    // The parts are subtracted one after another at 600 bits. Rounding the leftover upward makes
    // the comparison with 2^-130 err on the strict side.
    mpfr_div_ui(t.v, ln2.v, 4096, MPFR_RNDN);
    for (const double part : c.ln2_over_4096) mpfr_sub_d(t.v, t.v, part, MPFR_RNDN);
    mpfr_abs(t.v, t.v, MPFR_RNDN);
    EXPECT_LT(mpfr_get_d(t.v, MPFR_RNDU), 0x1p-130);

    // poly[0..2] must be the nearest doubles to 1/3!, 1/4! and 1/5!.
    const unsigned long factorials[] = {6, 24, 120};
    for (int i = 0; i < 3; ++i) {
        mpfr_set_ui(t.v, 1, MPFR_RNDN);
        mpfr_div_ui(t.v, t.v, factorials[i], MPFR_RNDN);
        EXPECT_EQ(Bits(c.poly[i]), Bits(mpfr_get_d(t.v, MPFR_RNDN))) << "1/" << factorials[i];
    }
}

// ln2 lies in [0, 1), so each multiplication by 2^32 followed by floor yields its next 32 fraction
// bits. Subtracting the limb is exact, and 2000 bits keep the limbs exact while limb_count * 32
// stays well below that.
TEST(ExactExpConstants, Ln2LimbsAreTruncatedBinaryExpansion) {
    const internal::Constants& c = internal::ConstantsForTesting();
    ASSERT_GE(c.ln2_limb_count, 21);  // the fallback's widest precision
    Big frac(2000), limb(2000);
    mpfr_const_log2(frac.v, MPFR_RNDN);
    for (int i = 0; i < c.ln2_limb_count; ++i) {
        mpfr_mul_2ui(frac.v, frac.v, 32, MPFR_RNDN);
        mpfr_floor(limb.v, frac.v);
        EXPECT_EQ(c.ln2_fraction_limbs[i], mpfr_get_ui(limb.v, MPFR_RNDN)) << "limb " << i;
        mpfr_sub(frac.v, frac.v, limb.v, MPFR_RNDN);
    }
}

// Each entry must have hi = RN(2^(j/512)) and rel_lo = RN((2^(j/512) - hi) / hi), a low part
// stored relative to hi, so that hi * (1 + rel_lo) approximates the power.
TEST(ExactExpConstants, FirstStageTableAndReduction) {
    const internal::Constants& c = internal::ConstantsForTesting();
    ASSERT_EQ(c.stage_table_size, 512);
    Big e, v, rest;
    for (int j = 0; j < c.stage_table_size; ++j) {
        SCOPED_TRACE("2^(" + std::to_string(j) + "/512)");
        mpfr_set_si(e.v, j, MPFR_RNDN);
        mpfr_div_ui(e.v, e.v, 512, MPFR_RNDN);
        mpfr_exp2(v.v, e.v, MPFR_RNDN);
        const internal::ScaledPowerOfTwo& entry = c.stage_table[j];
        EXPECT_EQ(Bits(entry.hi), Bits(mpfr_get_d(v.v, MPFR_RNDN)));
        mpfr_sub_d(rest.v, v.v, entry.hi, MPFR_RNDN);
        mpfr_div_d(rest.v, rest.v, entry.hi, MPFR_RNDN);
        EXPECT_EQ(Bits(entry.rel_lo), Bits(mpfr_get_d(rest.v, MPFR_RNDN)));
    }
    // The first part needs <= 34 significant bits (k * part exact for
    // |k| < 2^19), and both together must be within 2^-98 of ln2/512.
    EXPECT_EQ(Bits(c.stage_ln2_over_512[0]) & ((1ull << 19) - 1), 0u);
    Big ln2, t;
    mpfr_const_log2(ln2.v, MPFR_RNDN);
    mpfr_div_ui(t.v, ln2.v, 512, MPFR_RNDN);
    for (const double part : c.stage_ln2_over_512) mpfr_sub_d(t.v, t.v, part, MPFR_RNDN);
    mpfr_abs(t.v, t.v, MPFR_RNDN);
    EXPECT_LT(mpfr_get_d(t.v, MPFR_RNDU), 0x1p-98);
    // stage_inv_ln2_times_512 must be RN(512/ln2).
    mpfr_ui_div(t.v, 512, ln2.v, MPFR_RNDN);
    EXPECT_EQ(Bits(c.stage_inv_ln2_times_512), Bits(mpfr_get_d(t.v, MPFR_RNDN)));
}

// ---------------------------------------------------------------------------
// e^x on [-9, 1]
// ---------------------------------------------------------------------------

TEST(ExpCorrectlyRounded, RandomPointsInMainInterval) {
    // Runs over two sets, uniform values (seed 1) and uniform bit patterns (seed 2). For each set
    // it counts how often the first stage declines on every input, and how often the fast path
    // declines on the eligible inputs. It then requires the full function to match MPFR on every
    // input.
    Reference ref;
    struct Set {
        const char* name;
        std::vector<double> xs;
    };
    const Set sets[] = {
        {"uniform", UniformInRange(Points(2500000), 1, -9.0, 1.0)},
        {"bit patterns", RandomBitPatternsInRange(Points(1500000), 2)},
    };
    for (const Set& set : sets) {
        long undecided = 0, eligible = 0, stage_undecided = 0;
        for (const double x : set.xs) {
            double r;
            if (!internal::ExpFirstStage(x, &r)) ++stage_undecided;
            if (std::abs(x) < 0x1p-54) continue;  // answered before the fast path
            ++eligible;
            // The result written to r is not used; only the decline counts matter here.
            if (!internal::ExpFastPath(x, &r)) ++undecided;
        }
        // Zero mismatches are required in every set, including inputs that reach the fallback.
        EXPECT_EQ(CountMismatches(set.xs, ExpCorrectlyRounded,
                                  [&](double x) { return ref.Exp(x); }, "exp"),
                  0)
            << set.name;
        // Expected rates ~1e-7 and ~0.6%; much more means a stage lost accuracy.
        EXPECT_LE(undecided, 1e-5 * eligible) << set.name;
        // Allows 1.5% of all inputs to be left undecided by the first stage.
        EXPECT_LE(stage_undecided, 0.015 * static_cast<double>(set.xs.size())) << set.name;
        // The bracketed prefix lines the output up with gtest's own lines.
        std::printf("[          ] %s: undecided by the first stage %ld of %zu, by the fast path "
                    "%ld of %ld\n",
                    set.name, stage_undecided, set.xs.size(), undecided, eligible);
    }
}

// Calls ExpFallback directly on ordinary points, which the dispatcher would mostly answer in
// earlier stages, so the fallback is checked on its own (seeds 3 and 4).
TEST(ExpCorrectlyRounded, FallbackAloneMatchesReference) {
    Reference ref;
    std::vector<double> xs = UniformInRange(Points(20000), 3, -9.0, 1.0);
    const std::vector<double> patterns = RandomBitPatternsInRange(Points(20000), 4);
    xs.insert(xs.end(), patterns.begin(), patterns.end());
    EXPECT_EQ(CountMismatches(xs, internal::ExpFallback, [&](double x) { return ref.Exp(x); },
                              "fallback exp"),
              0);
}

TEST(ExpCorrectlyRounded, EndsZeroAndTinyArguments) {
    Reference ref;
    EXPECT_EQ(Bits(ExpCorrectlyRounded(0.0)), Bits(1.0));
    EXPECT_EQ(Bits(ExpCorrectlyRounded(-0.0)), Bits(1.0));
    EXPECT_EQ(Bits(ExpCorrectlyRounded(1.0)), Bits(0x1.5bf0a8b145769p+1));  // nearest to e

    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> xs;
    // Each base plus its three neighbours on each side gives 7 inputs, so 20 bases give 140. Next
    // to 0.0 the neighbours are the smallest subnormals of each sign.
    for (const double base : {-9.0, 1.0, 0.0, 0x1p-54, -0x1p-54, 0x1p-53, -0x1p-53, 0x1p-52,
                               -0x1p-52, 0x1p-30, -0x1p-30, 4.9e-324, -4.9e-324, 0x1p-1022,
                               -0x1p-1022, 0.5, -0.5, -1.0, 0x1.62e42fefa39efp-1, -8.0}) {
        double lo = base, hi = base;
        xs.push_back(base);
        for (int i = 0; i < 3; ++i) {
            lo = std::nextafter(lo, -inf);
            hi = std::nextafter(hi, inf);
            xs.push_back(lo);
            xs.push_back(hi);
        }
    }
    EXPECT_EQ(CountMismatches(xs, ExpCorrectlyRounded, [&](double x) { return ref.Exp(x); }, "exp"), 0);
    // The same inputs are also given straight to the fallback, including tiny arguments that the
    // dispatcher answers before reaching it.
    EXPECT_EQ(CountMismatches(xs, internal::ExpFallback, [&](double x) { return ref.Exp(x); },
                              "fallback exp"),
              0);
}

// Inputs whose e^x lies unusually close to a midpoint between doubles.
// The scans evaluated e^x over runs of 2^20 consecutive doubles with a cubic
// recurrence in 128-bit fixed point and re-checked hits with MPFR; the
// constructions took x = RN(log(midpoint)) for many midpoints near 1, where
// consecutive doubles x move e^x by far less than one unit of the result.
struct HardCase {
    // The argument whose e^x is close to a midpoint.
    double x;
    double max_distance_log2;  // measured distance to a midpoint, log2 ulps
    // Printed in the scoped trace only.
    const char* origin;
};

// Every entry must be declined by both the first stage and the fast path (see the test below). The
// line-758 test and the batch arguments use these entries to force undecided lanes.
const HardCase kHardCases[] = {
    {-0x1.0644ab5635396p+3, -34.2, "scan of [-9, -8]"},
    {-0x1.7dab32f334bbdp+1, -32.6, "scan of [-4, -2]"},
    {-0x1.685e0d0526124p+0, -33.0, "scan of [-2, -1]"},
    {-0x1.68677cb7e2a4bp-1, -36.0, "scan of [-1, -0.5]"},
    {-0x1.9b0bc143e8fc9p-3, -33.5, "scan of [-0.25, -0.125]"},
    {0x1.f6213a221a177p-3, -35.2, "scan of [0.125, 0.25]"},
    {0x1.1d77176ad40b7p-1, -33.2, "scan of [0.5, 1]"},
    {0x1.abea9d09219ccp-8, -27.7, "midpoint construction near 2^-8"},
    {-0x1.3a8305ab4b5d3p-16, -32.3, "midpoint construction near 2^-16"},
    {-0x1.ad42bd83e45f8p-24, -41.3, "midpoint construction near 2^-24"},
    {0x1.9e9cbbfd6080bp-31, -58.5, "published hard case 7.5417527749959590085206221e-10"},
    {-0x1.cfd2c0001a42ep-36, -54.3, "midpoint construction near 2^-36"},
    {0x1.ff7fffffffe01p-44, -54.9, "midpoint construction near 2^-44"},
    {0x1.7ffffffffffffp-52, -54.9, "midpoint construction near 2^-52"},
    {-0x1.4000000000001p-52, -53.1, "midpoint construction near 2^-52"},
    {0x1p-53, -54.9, "e^x = 1 + 2^-53 + 2^-107 + ..."},
    {-0x1p-54, -55.9, "e^x = 1 - 2^-54 + 2^-109 - ..."},
};

// The recorded distance is checked again with MPFR first, so a table entry that is not in fact
// hard fails here and is not passed off as a fallback case.
TEST(ExpCorrectlyRounded, HardCasesGoThroughTheFallback) {
    Reference ref;
    for (const HardCase& c : kHardCases) {
        SCOPED_TRACE(Hex(c.x) + " (" + c.origin + ")");
        // Guards the table itself: each entry must really be that hard.
        EXPECT_LE(MidpointDistanceLog2(c.x), c.max_distance_log2);
        double fast;
        // If a stage did decide, the message prints the value it chose.
        EXPECT_FALSE(internal::ExpFirstStage(c.x, &fast)) << "first stage decided " << Hex(fast);
        EXPECT_FALSE(internal::ExpFastPath(c.x, &fast)) << "decided as " << Hex(fast);
        const double want = ref.Exp(c.x);
        EXPECT_EQ(Bits(internal::ExpFallback(c.x)), Bits(want)) << Hex(want);
        EXPECT_EQ(Bits(ExpCorrectlyRounded(c.x)), Bits(want)) << Hex(want);
    }
}

// ---------------------------------------------------------------------------
// The fast path's error bound
// ---------------------------------------------------------------------------

// Inputs next to the reduction's rounding boundaries (x*4096/ln2 or x*4096
// half-way between integers), where |r| is largest and the first reduction
// step is closest to losing exactness.
// Appends the four doubles on each side of x.
void AppendNeighbours(std::vector<double>& xs, double x) {
    // x itself is not appended; only its four neighbours on each side, eight values in all. The
    // ±1e300 targets only give the direction of each step.
    double lo = x, hi = x;
    for (int i = 0; i < 4; ++i) {
        lo = std::nextafter(lo, -1e300);
        hi = std::nextafter(hi, 1e300);
        xs.push_back(lo);
        xs.push_back(hi);
    }
}

// For exp2, (k + 0.5) / 4096 is exact in double for these k. For exp, (k + 0.5) * ln2 / 4096 is
// formed at 600 bits and rounded once. Each k gives 9 inputs, the base and its 8 neighbours. For
// example, k = 4180000 gives about 1020.5 for exp2 and about 707.4 for exp.
std::vector<double> ReductionBoundaryInputs(bool base2) {
    std::vector<double> xs;
    Big t;
    for (const long k : {0L, 1L, -1L, -2L, 2L, 63L, -64L, 4095L, -4097L, 36863L, -36864L,
                         1000000L, -1000000L, 4180000L, -4170000L}) {
        if (base2) {
            xs.push_back((static_cast<double>(k) + 0.5) / 4096.0);
        } else {
            mpfr_const_log2(t.v, MPFR_RNDN);
            mpfr_mul_d(t.v, t.v, static_cast<double>(k) + 0.5, MPFR_RNDN);
            mpfr_div_ui(t.v, t.v, 4096, MPFR_RNDN);
            xs.push_back(mpfr_get_d(t.v, MPFR_RNDN));
        }
        // xs.back() is the base just pushed.
        AppendNeighbours(xs, xs.back());
    }
    return xs;
}

// Checks the stated bound and the measured error for both exp and exp2 on boundary inputs, the
// main interval and a wide range.
TEST(ExactExpFastPath, ErrorStaysWithinTheRoundingTestBound) {
    // The derivation in ExactExpFastPath.cpp gives 2^-78.44; the test uses 2^-77.
    const double derived_log2 = -78.44;
    // derived_log2 + 1.44 is -77.0, so the constant may be at most 2^-77.
    ASSERT_LE(std::log2(internal::kFastPathRelError), derived_log2 + 1.44);
    for (const bool base2 : {false, true}) {
        std::vector<double> xs = ReductionBoundaryInputs(base2);
        // Seeds 5 and 6 are reused for both bases, so exp and exp2 see the same main-interval
        // points.
        const std::vector<double> main = UniformInRange(Points(100000), 5, -9.0, 1.0);
        const std::vector<double> wide = base2 ? UniformInRange(Points(50000), 6, -1021.0, 1023.0)
                                               : UniformInRange(Points(50000), 6, -707.0, 709.0);
        xs.insert(xs.end(), main.begin(), main.end());
        xs.insert(xs.end(), wide.begin(), wide.end());
        // Starting at minus infinity lets out-of-range inputs, which return minus infinity, never
        // displace a real measurement.
        double worst = -std::numeric_limits<double>::infinity();
        double worst_x = 0.0;
        for (const double x : xs) {
            const double e = FastApproximationErrorLog2(x, base2);
            if (e > worst) {
                worst = e;
                worst_x = x;
            }
        }
        // The measured worst error must fall below the derived 2^-78.44 itself, not only below the
        // looser constant.
        EXPECT_LT(worst, derived_log2) << (base2 ? "exp2" : "exp") << " at " << Hex(worst_x);
        std::printf("[          ] %s fast path: worst relative error 2^%.2f\n",
                    base2 ? "exp2" : "exp", worst);
    }
}

// ---------------------------------------------------------------------------
// The first stage
// ---------------------------------------------------------------------------

// log2 of |(hi + tail) * 2^scale - e^x| / (hi * 2^scale), the error measure
// of the first stage's bound; -inf outside its range.
double FirstStageErrorLog2(double x) {
    // The error is divided by hi * 2^scale and not by e^x, to match the form of the first stage's
    // bound. The two divisions at 200 bits give the same quotient as a single one.
    internal::FirstStageApproximation approx{};
    if (!internal::ExpFirstStageApproximation(x, &approx))
        return -std::numeric_limits<double>::infinity();
    Big a(200), exact(200), got(200);
    mpfr_set_d(a.v, x, MPFR_RNDN);
    mpfr_exp(exact.v, a.v, MPFR_RNDN);
    mpfr_set_d(got.v, approx.hi, MPFR_RNDN);
    mpfr_add_d(got.v, got.v, approx.tail, MPFR_RNDN);
    mpfr_mul_2si(got.v, got.v, approx.scale, MPFR_RNDN);
    mpfr_sub(got.v, got.v, exact.v, MPFR_RNDN);
    mpfr_div_d(got.v, got.v, approx.hi, MPFR_RNDN);
    mpfr_div_2si(got.v, got.v, approx.scale, MPFR_RNDN);
    return Log2OfMagnitude(got);
}

// Arguments next to (k + 1/2) ln2/512, where the first stage's reduced
// argument is largest, and next to the ends of its range.
std::vector<double> FirstStageBoundaryInputs() {
    // k = 738 lands near 1 and k = -6648 near -9; k = ±522000 reach about ±706.7, close to the
    // ±707 ends that are also added.
    std::vector<double> xs;
    Big t;
    for (const long k : {0L, 1L, -1L, 2L, -2L, 255L, -256L, 511L, -512L, 738L, -6648L, 100000L,
                         -100000L, 522000L, -522000L}) {
        mpfr_const_log2(t.v, MPFR_RNDN);
        mpfr_mul_d(t.v, t.v, static_cast<double>(k) + 0.5, MPFR_RNDN);
        mpfr_div_ui(t.v, t.v, 512, MPFR_RNDN);
        xs.push_back(mpfr_get_d(t.v, MPFR_RNDN));
    }
    xs.push_back(707.0);
    xs.push_back(-707.0);
    // The base count is taken before the loop, so neighbours appended to xs are not themselves
    // expanded. Each of the 17 bases adds 8 neighbours.
    const size_t bases = xs.size();
    for (size_t i = 0; i < bases; ++i) AppendNeighbours(xs, xs[i]);
    return xs;
}

// Measures the first stage's worst relative error on boundary inputs, uniform and bit-pattern
// points, and a wide range (seeds 21 to 23).
TEST(ExactExpFirstStage, ErrorStaysWithinItsBound) {
    // The derivation in ExactExpFirstStage.h gives 2^-61.52 for the approximation;
    // the rounding test's half-width 2^-61 also covers the test's roundings.
    const double derived_log2 = -61.52;
    // The two assertions confine the constant to [2^-61.02, 2^-60].
    ASSERT_GE(std::log2(internal::kFirstStageRelError), derived_log2 + 0.5);
    ASSERT_LE(std::log2(internal::kFirstStageRelError), -60.0);
    std::vector<double> xs = FirstStageBoundaryInputs();
    const std::vector<double> main = UniformInRange(Points(200000), 21, -9.0, 1.0);
    const std::vector<double> patterns = RandomBitPatternsInRange(Points(50000), 22);
    const std::vector<double> wide = UniformInRange(Points(50000), 23, -707.0, 707.0);
    // Loops over pointers so that the three vectors are not copied.
    for (const auto* set : {&main, &patterns, &wide}) xs.insert(xs.end(), set->begin(), set->end());
    double worst = -std::numeric_limits<double>::infinity();
    double worst_x = 0.0;
    for (const double x : xs) {
        const double e = FirstStageErrorLog2(x);
        if (e > worst) {
            worst = e;
            worst_x = x;
        }
    }
    EXPECT_LT(worst, derived_log2) << "at " << Hex(worst_x);
    std::printf("[          ] first stage: worst relative error 2^%.2f\n", worst);
}

// Each value the first stage decides must match MPFR, and at least 98% of all inputs here must be
// decided.
TEST(ExactExpFirstStage, DecidedValuesMatchReferenceAndRangeIsKept) {
    Reference ref;
    std::vector<double> xs = FirstStageBoundaryInputs();
    const std::vector<double> main = UniformInRange(Points(300000), 24, -9.0, 1.0);
    const std::vector<double> wide = UniformInRange(Points(100000), 25, -707.0, 707.0);
    xs.insert(xs.end(), main.begin(), main.end());
    xs.insert(xs.end(), wide.begin(), wide.end());
    // Zeros, subnormal and tiny arguments are counted only if the stage decides them.
    for (const double x : {0.0, -0.0, 4.9e-324, -0x1p-1022, 0x1p-60, -0x1p-54})
        xs.push_back(x);
    long decided = 0, mismatches = 0;
    for (const double x : xs) {
        double got;
        // Declined inputs are skipped; the fallback's correctness is checked elsewhere.
        if (!internal::ExpFirstStage(x, &got)) continue;
        ++decided;
        const double want = ref.Exp(x);
        if (Bits(got) != Bits(want) && ++mismatches <= 5)
            ADD_FAILURE() << "first stage(" << Hex(x) << ") = " << Hex(got) << ", want " << Hex(want);
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GE(decided, static_cast<long>(0.98 * static_cast<double>(xs.size())));

    // Outside |x| <= 707, and for NaN and infinities, it must decline.
    const double inf = std::numeric_limits<double>::infinity();
    for (const double x : {std::nextafter(707.0, inf), std::nextafter(-707.0, -inf), 709.0, 710.0,
                           -745.0, 1e300, -1e300, inf, -inf, std::nan("")}) {
        // The sentinel must survive, so declining must leave the output untouched.
        double got = 12345.0;
        EXPECT_FALSE(internal::ExpFirstStage(x, &got)) << Hex(x);
        EXPECT_EQ(got, 12345.0) << Hex(x);
    }
}

// ---------------------------------------------------------------------------
// e^x outside [-9, 1]: overflow, subnormal results, specials
// ---------------------------------------------------------------------------

TEST(ExpCorrectlyRounded, WholeDomainIncludingOverflowAndSubnormals) {
    // Covers [-750, 712] (seed 7) and, more densely, [-746, -707] (seed 8), where results are
    // subnormal or round to zero.
    Reference ref;
    std::vector<double> xs = UniformInRange(Points(200000), 7, -750.0, 712.0);
    const std::vector<double> subnormal = UniformInRange(Points(20000), 8, -746.0, -707.0);
    xs.insert(xs.end(), subnormal.begin(), subnormal.end());
    const double inf = std::numeric_limits<double>::infinity();
    // Largest finite result, underflow to 0, normal/subnormal boundary, and
    // both sides of the fast path's range ends.
    for (const double base : {0x1.62e42fefa39efp+9, -0x1.74910d52d3051p+9, -0x1.6232bdd7abcd2p+9,
                              -707.0, 709.0, 710.0, -746.0, -745.0, -708.0, 700.0}) {
        double lo = base, hi = base;
        xs.push_back(base);
        for (int i = 0; i < 3; ++i) {
            lo = std::nextafter(lo, -inf);
            hi = std::nextafter(hi, inf);
            xs.push_back(lo);
            xs.push_back(hi);
        }
    }
    // Reference rounds through the narrowed exponent range, so overflow to infinity and underflow
    // to zero are compared bit for bit as well.
    EXPECT_EQ(CountMismatches(xs, ExpCorrectlyRounded, [&](double x) { return ref.Exp(x); }, "exp"), 0);
    // Pins the bits at the first base without relying on MPFR, and checks that the next double up
    // overflows to infinity.
    EXPECT_EQ(Bits(ExpCorrectlyRounded(0x1.62e42fefa39efp+9)), Bits(0x1.fffffffffff2ap+1023));
    EXPECT_EQ(ExpCorrectlyRounded(std::nextafter(0x1.62e42fefa39efp+9, inf)), inf);
}

// Expected e^x and 2^x for arguments whose results are 0, infinity, or exact powers of two.
TEST(ExactExp, SpecialValues) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x, exp, exp2;
    };
    const Case cases[] = {
        {inf, inf, inf},         {-inf, 0.0, 0.0},         {1e6, inf, inf},
        {-1e6, 0.0, 0.0},        {1e308, inf, inf},        {-1e308, 0.0, 0.0},
        {1024.0, inf, inf},      {-1075.0, 0.0, 0.0},      {-1074.0, 0.0, 4.9406564584124654e-324},
        {-1022.0, 0.0, 0x1p-1022},
    };
    for (const Case& c : cases) {
        // e^x is compared only where |x| > 746, where it is either 0 or infinity, as the exp
        // column holds.
        if (std::abs(c.x) > 746.0) {
            EXPECT_EQ(Bits(ExpCorrectlyRounded(c.x)), Bits(c.exp)) << Hex(c.x);
        }
        // 2^-1074 is the smallest subnormal, while 2^-1075 is exactly half of it and ties to even,
        // giving 0.
        EXPECT_EQ(Bits(Exp2CorrectlyRounded(c.x)), Bits(c.exp2)) << Hex(c.x);
    }
    // NaN: quiet, same sign and payload, also for a signalling NaN.
    for (const uint64_t nan : {0x7ff8000000000000ull, 0xfff8000000000123ull, 0x7ff0000000000001ull}) {
        // All four functions share the type double(double), so the braced list is an
        // initializer_list of function pointers.
        for (auto f : {ExpCorrectlyRounded, Exp2CorrectlyRounded, internal::ExpFallback,
                       internal::Exp2Fallback}) {
            EXPECT_EQ(Bits(f(FromBits(nan))), nan | 0x0008000000000000ull) << std::hex << nan;
        }
    }
}

// ---------------------------------------------------------------------------
// 2^x
// ---------------------------------------------------------------------------

TEST(Exp2CorrectlyRounded, RandomPoints) {
    // [-1080, 1030] reaches past both underflow to zero and overflow; the later sets aim at the
    // subnormal and overflow edges, the fallback alone on [-1, 1], and bit patterns in [-9, 1].
    Reference ref;
    const auto want = [&](double x) { return ref.Exp2(x); };
    const std::vector<double> main = UniformInRange(Points(1000000), 9, -200.0, 200.0);
    EXPECT_EQ(CountMismatches(main, Exp2CorrectlyRounded, want, "exp2"), 0);
    const std::vector<double> wide = UniformInRange(Points(100000), 10, -1080.0, 1030.0);
    EXPECT_EQ(CountMismatches(wide, Exp2CorrectlyRounded, want, "exp2"), 0);
    // Results in the subnormal range and next to overflow use the fallback.
    std::vector<double> edges = UniformInRange(Points(20000), 11, -1076.0, -1021.0);
    const std::vector<double> top = UniformInRange(Points(2000), 12, 1023.0, 1024.0);
    edges.insert(edges.end(), top.begin(), top.end());
    EXPECT_EQ(CountMismatches(edges, Exp2CorrectlyRounded, want, "exp2"), 0);
    const std::vector<double> small = UniformInRange(Points(10000), 13, -1.0, 1.0);
    EXPECT_EQ(CountMismatches(small, internal::Exp2Fallback, want, "fallback exp2"), 0);
    const std::vector<double> patterns = RandomBitPatternsInRange(Points(200000), 14);
    EXPECT_EQ(CountMismatches(patterns, Exp2CorrectlyRounded, want, "exp2"), 0);
}

TEST(Exp2CorrectlyRounded, IntegersAreExact) {
    // 2^n is exact for -1074 <= n <= 1023, so ldexp gives the expected bits; above that the result
    // is infinity, and below it is 0.
    for (int n = -1100; n <= 1100; ++n) {
        const double x = n;
        const double want = n >= 1024 ? std::numeric_limits<double>::infinity()
                            : n >= -1074 ? std::ldexp(1.0, n)
                                         : 0.0;  // 2^-1075 ties to even (0)
        EXPECT_EQ(Bits(Exp2CorrectlyRounded(x)), Bits(want)) << n;
        // The fallback is checked only where the result is finite and nonzero.
        if (n > -1075 && n < 1024) {
            EXPECT_EQ(Bits(internal::Exp2Fallback(x)), Bits(want)) << n;
        }
    }
}

TEST(Exp2CorrectlyRounded, NegatedFloatExponents) {
    // 2^-H for float H = 1 - r/100, r = -1000..1000.
    Reference ref;
    std::vector<double> xs;
    // r / 100 is rounded to float, so h runs from 11 down to -9 and x from -11 up to 9, each x a
    // float widened exactly to double; 2001 inputs.
    for (int r = -1000; r <= 1000; ++r) {
        const float h = static_cast<float>(1.0 - r / 100.0);
        xs.push_back(-static_cast<double>(h));
    }
    EXPECT_EQ(CountMismatches(xs, Exp2CorrectlyRounded, [&](double x) { return ref.Exp2(x); }, "exp2"), 0);
}

TEST(Exp2CorrectlyRounded, RangeEnds) {
    Reference ref;
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> xs;
    // Each base with three neighbours on each side: overflow at 1024, the normal/subnormal edge
    // near -1022, the ends of the subnormal range, tiny arguments and halves.
    for (const double base : {1024.0, 1023.0, -1021.0, -1022.0, -1074.0, -1075.0, -1076.0, 0.0,
                              0x1p-54, -0x1p-54, 1e6, -1e6, 0.5, -0.5}) {
        double lo = base, hi = base;
        xs.push_back(base);
        for (int i = 0; i < 3; ++i) {
            lo = std::nextafter(lo, -inf);
            hi = std::nextafter(hi, inf);
            xs.push_back(lo);
            xs.push_back(hi);
        }
    }
    EXPECT_EQ(CountMismatches(xs, Exp2CorrectlyRounded, [&](double x) { return ref.Exp2(x); }, "exp2"), 0);
}


// ---------------------------------------------------------------------------
// Batches
// ---------------------------------------------------------------------------

// Every batch implementation this build and processor have, the dispatching
// entry point included; each must give ExpCorrectlyRounded's bits.
struct BatchUnderTest {
    // Used in failure traces.
    const char* name;
    // Holds either the entry point itself or a lambda bound to one kernel.
    std::function<void(const double*, double*, size_t)> run;
};

// The dispatching entry point always comes first. Each kernel is then probed with null pointers
// and a count of 0, and a false return marks it as unavailable here, so it is left out.
std::vector<BatchUnderTest> AvailableBatches() {
    std::vector<BatchUnderTest> batches = {{"ExpCorrectlyRoundedBatch", fractal::ExpCorrectlyRoundedBatch}};
    const struct {
        const char* name;
        internal::BatchKernel kernel;
    } kernels[] = {{"portable", internal::BatchKernel::kPortable},
                   {"sse2", internal::BatchKernel::kSse2},
                   {"avx2", internal::BatchKernel::kAvx2},
                   {"avx512", internal::BatchKernel::kAvx512}};
    for (const auto& k : kernels) {
        if (!internal::ExpBatchWithKernel(k.kernel, nullptr, nullptr, 0)) {
            std::printf("[          ] batch kernel %s: not available here\n", k.name);
            continue;
        }
        const internal::BatchKernel kernel = k.kernel;
        // The kernel is captured by value, since k refers to a local array that is gone once this
        // function returns. The lambda ignores the availability flag that the call returns.
        batches.push_back({k.name, [kernel](const double* x, double* out, size_t count) {
                               internal::ExpBatchWithKernel(kernel, x, out, count);
                           }});
    }
    return batches;
}

// Arguments that take every path: the first stage, the fast path (hard
// cases), the fallback, specials and values outside the kernels' range.
std::vector<double> MixedBatchArguments() {
    // Seeds 31 to 33 give the bulk; the specials and hard cases are then inserted into it.
    std::vector<double> xs = UniformInRange(Points(200000), 31, -9.0, 1.0);
    const std::vector<double> patterns = RandomBitPatternsInRange(Points(20000), 32);
    const std::vector<double> wide = UniformInRange(Points(20000), 33, -750.0, 712.0);
    xs.insert(xs.end(), patterns.begin(), patterns.end());
    xs.insert(xs.end(), wide.begin(), wide.end());
    const double inf = std::numeric_limits<double>::infinity();
    const double specials[] = {0.0, -0.0, 4.9e-324, -4.9e-324, 0x1p-1022, 0x1p-54, -0x1p-55,
                               1.0, -9.0, 707.0, -707.0, std::nextafter(707.0, inf),
                               std::nextafter(-707.0, -inf), 709.0, 709.8, 710.0, -745.0, -746.0,
                               inf, -inf, FromBits(0x7ff8000000000000ull),
                               FromBits(0xfff8000000000123ull), FromBits(0x7ff0000000000001ull)};
    // Spread through the array so that they meet every lane position.
    size_t at = 1;
    // Specials go in every 7 positions starting at 1, and hard cases every 5 positions after them.
    // Both strides are odd, so consecutive entries fall in different positions modulo any
    // power-of-two lane width. Each insertion lies past the previous one, so earlier positions do
    // not move.
    for (const double x : specials) {
        xs.insert(xs.begin() + static_cast<std::ptrdiff_t>(at), x);
        at += 7;
    }
    for (const HardCase& c : kHardCases) {
        xs.insert(xs.begin() + static_cast<std::ptrdiff_t>(at), c.x);
        at += 5;
    }
    return xs;
}

// The scalar results serve as the expected bits for every batch implementation, and a failure
// names the array index.
TEST(ExpCorrectlyRoundedBatch, SameBitsAsScalarOnEveryPath) {
    const std::vector<double> xs = MixedBatchArguments();
    std::vector<double> want(xs.size());
    // Computed once and shared by all batches.
    for (size_t i = 0; i < xs.size(); ++i) want[i] = ExpCorrectlyRounded(xs[i]);
    for (const BatchUnderTest& batch : AvailableBatches()) {
        SCOPED_TRACE(batch.name);
        std::vector<double> out(xs.size());
        batch.run(xs.data(), out.data(), xs.size());
        long mismatches = 0;
        for (size_t i = 0; i < xs.size(); ++i) {
            if (Bits(out[i]) != Bits(want[i]) && ++mismatches <= 5)
                ADD_FAILURE() << "[" << i << "] exp(" << Hex(xs[i]) << ") = " << Hex(out[i])
                              << ", want " << Hex(want[i]);
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// Short and odd lengths, unaligned starts, in place, and an undecided lane in
// every position: only out[0, count) changes, and every value is right.
TEST(ExpCorrectlyRoundedBatch, LengthsOffsetsAndInPlace) {
    // kHardCases[0] is declined by the first stage and the fast path in the hard-case test, so a
    // batch must send it on to the scalar path.
    const double hard = kHardCases[0].x;  // always left to the scalar path
    const double nan = FromBits(0x7ff8000000000456ull);
    // Negative, so no e^x result can equal it, and a changed canary always shows.
    const double canary = -1234.5;
    for (const BatchUnderTest& batch : AvailableBatches()) {
        long failures = 0;
        // count runs 0 to 11 and offset 0 to 3, covering empty input, partial vectors and
        // unaligned starts. The odd lane holds a hard case when count is odd and a NaN when it is
        // even.
        for (size_t count = 0; count <= 11; ++count) {
            for (size_t offset = 0; offset < 4; ++offset) {
                // Lane `odd` (none when odd == count) gets a hard case or NaN.
                for (size_t odd = 0; odd <= count; ++odd) {
                    for (const bool in_place : {false, true}) {
                        // Two spare slots past the end detect writes beyond count. In place, the
                        // inputs are overwritten, which is why args keeps a copy for the expected
                        // values.
                        std::vector<double> x(offset + count + 2, canary), out(x.size(), canary);
                        for (size_t i = 0; i < count; ++i)
                            x[offset + i] = i == odd ? (count % 2 != 0 ? hard : nan)
                                                     : 0.5 - 0.37 * static_cast<double>(i);
                        const std::vector<double> args = x;
                        double* dest = (in_place ? x.data() : out.data()) + offset;
                        batch.run(x.data() + offset, dest, count);
                        const std::vector<double>& result = in_place ? x : out;
                        // Every slot of the result buffer is checked: the inside ones against the
                        // scalar function, all others against the canary.
                        for (size_t i = 0; i < result.size(); ++i) {
                            const bool inside = i >= offset && i < offset + count;
                            const double want = inside ? ExpCorrectlyRounded(args[i]) : canary;
                            if (Bits(result[i]) != Bits(want) && ++failures <= 5)
                                ADD_FAILURE() << batch.name << ": count " << count << ", offset "
                                              << offset << ", odd lane " << odd
                                              << (in_place ? ", in place" : "") << ": [" << i
                                              << "] = " << Hex(result[i]) << ", want " << Hex(want);
                        }
                    }
                }
            }
        }
        EXPECT_EQ(failures, 0) << batch.name;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Checks that SSE2 is always reported available, and that AVX2 and AVX-512 availability follows
// the processor's feature flags.
TEST(ExpCorrectlyRoundedBatch, KernelsMatchTheProcessor) {
    const double x = 0.5;
    double y = 0.0;
    EXPECT_TRUE(internal::ExpBatchWithKernel(internal::BatchKernel::kSse2, &x, &y, 1));
    // Fills in the processor feature data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    EXPECT_EQ(internal::ExpBatchWithKernel(internal::BatchKernel::kAvx2, &x, &y, 1),
              __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(internal::ExpBatchWithKernel(internal::BatchKernel::kAvx512, &x, &y, 1),
              __builtin_cpu_supports("avx512f") != 0);
}
#endif

}  // namespace
