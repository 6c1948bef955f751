#include "ExactExp.h"

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <initializer_list>

// SSE2 is the baseline of every x86 target here; the AVX2 and AVX-512F
// kernels are chosen at run time. None relies on the stack being aligned
// beyond 4 bytes (32-bit Windows), so stack copies use unaligned loads and
// stores.
#if defined(__SSE2__)
#define FRACTAL_EXACT_EXP_SSE2 1
#include <emmintrin.h>
#if defined(__GNUC__)
#define FRACTAL_EXACT_EXP_AVX2 1
#include <immintrin.h>
#endif
#endif

// The error analysis assumes every operation is one correctly rounded double
// operation: no excess precision (x87), no reassociation, no contraction into
// FMA (build with -ffp-contract=off where the compiler would otherwise fuse).
#if defined(__FAST_MATH__)
#error "ExactExp.cpp needs strict IEEE-754 arithmetic; do not build it with -ffast-math"
#endif
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
#error "ExactExp.cpp needs double arithmetic without excess precision (use -msse2 -mfpmath=sse)"
#endif

namespace fractal {
namespace exact_exp_internal {
namespace {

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

// ---------------------------------------------------------------------------
// Tables and constants
// ---------------------------------------------------------------------------

// 2^(i/64): hi = RN(v), lo = RN(v - hi).
constexpr DoubleDouble kCoarse[64] = {
    {0x1p+0, 0x0p+0},
    {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.1429aaea92dep+0, -0x1.32fbf9af1369ep-54},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80dp-59},
    {0x1.486a2b5c13cdp+0, 0x1.3c1a3b69062fp-56},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.97d829fde4e5p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.9c49182a3f09p+0, 0x1.c7c46b071f2bep-56},
    {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6bp-54},
    {0x1.f50765b6e454p+0, 0x1.9d3e12dd8a18bp-54},
    {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
};

// 2^(i/4096), same format.
constexpr DoubleDouble kFine[64] = {
    {0x1p+0, 0x0p+0},
    {0x1.000b175effdc7p+0, 0x1.ae8e38c59c72ap-54},
    {0x1.00162f3904052p+0, -0x1.7b5d0d58ea8f4p-58},
    {0x1.0021478e11ce6p+0, 0x1.4115cb6b16a8ep-54},
    {0x1.002c605e2e8cfp+0, -0x1.d7c96f201bb2fp-55},
    {0x1.003779a95f959p+0, 0x1.84711d4c35e9fp-54},
    {0x1.0042936faa3d8p+0, -0x1.0484245243777p-55},
    {0x1.004dadb113dap+0, -0x1.4b237da2025f9p-54},
    {0x1.0058c86da1c0ap+0, -0x1.5e00e62d6b30dp-56},
    {0x1.0063e3a559473p+0, 0x1.a1d6cedbb9481p-54},
    {0x1.006eff583fc3dp+0, -0x1.4acf197a00142p-54},
    {0x1.007a1b865a8cap+0, -0x1.eaf2ea42391a5p-57},
    {0x1.0085382faef83p+0, 0x1.da93f90835f75p-56},
    {0x1.00905554425d4p+0, -0x1.6a79084ab093cp-55},
    {0x1.009b72f41a12bp+0, 0x1.86364f8fbe8f8p-54},
    {0x1.00a6910f3b6fdp+0, -0x1.82e8e14e3110ep-55},
    {0x1.00b1afa5abcbfp+0, -0x1.4f6b2a7609f71p-55},
    {0x1.00bcceb7707ecp+0, -0x1.e1a258ea8f71bp-56},
    {0x1.00c7ee448ee02p+0, 0x1.4362ca5bc26f1p-56},
    {0x1.00d30e4d0c483p+0, 0x1.095a56c919d02p-54},
    {0x1.00de2ed0ee0f5p+0, -0x1.406ac4e81a645p-57},
    {0x1.00e94fd0398ep+0, 0x1.b5a6902767e09p-54},
    {0x1.00f4714af41d3p+0, -0x1.91b2060859321p-54},
    {0x1.00ff93412315cp+0, 0x1.427068ab22306p-55},
    {0x1.010ab5b2cbd11p+0, 0x1.c1d0660524e08p-54},
    {0x1.0115d89ff3a8bp+0, -0x1.e7bdfb3204be8p-54},
    {0x1.0120fc089ff63p+0, 0x1.843aa8b9cbbc6p-55},
    {0x1.012c1fecd613bp+0, -0x1.34104ee7edae9p-56},
    {0x1.0137444c9b5b5p+0, -0x1.2b6aeb6176892p-56},
    {0x1.01426927f5278p+0, 0x1.a8cd33b8a1bb3p-56},
    {0x1.014d8e7ee8d2fp+0, 0x1.2edc08e5da99ap-56},
    {0x1.0158b4517bb88p+0, 0x1.57ba2dc7e0c73p-55},
    {0x1.0163da9fb3335p+0, 0x1.b61299ab8cdb7p-54},
    {0x1.016f0169949edp+0, -0x1.90565902c5f44p-54},
    {0x1.017a28af25567p+0, 0x1.70fc41c5c2d53p-55},
    {0x1.018550706ab62p+0, 0x1.4b9a6e145d76cp-54},
    {0x1.019078ad6a19fp+0, -0x1.008eff5142bf9p-56},
    {0x1.019ba16628de2p+0, -0x1.77669f033c7dep-54},
    {0x1.01a6ca9aac5f3p+0, -0x1.09bb78eeead0ap-54},
    {0x1.01b1f44af9f9ep+0, 0x1.371231477ece5p-54},
    {0x1.01bd1e77170b4p+0, 0x1.5e7626621eb5bp-56},
    {0x1.01c8491f08f08p+0, -0x1.bc72b100828a5p-54},
    {0x1.01d37442d507p+0, -0x1.ce39cbbab8bbep-57},
    {0x1.01de9fe280ac8p+0, 0x1.16996709da2e2p-55},
    {0x1.01e9cbfe113efp+0, -0x1.c11f5239bf535p-55},
    {0x1.01f4f8958c1c6p+0, 0x1.e1d4eb5edc6b3p-55},
    {0x1.020025a8f6a35p+0, -0x1.afb99946ee3fp-54},
    {0x1.020b533856324p+0, -0x1.8f06d8a148a32p-54},
    {0x1.02168143b0281p+0, -0x1.2bf310fc54eb6p-55},
    {0x1.0221afcb09e3ep+0, -0x1.c95a035eb4175p-54},
    {0x1.022cdece68c4fp+0, -0x1.491793e46834dp-54},
    {0x1.02380e4dd22adp+0, -0x1.3e8d0d9c49091p-56},
    {0x1.02433e494b755p+0, -0x1.314aa16278aa3p-54},
    {0x1.024e6ec0da046p+0, 0x1.48daf888e9651p-55},
    {0x1.02599fb483385p+0, 0x1.56dc8046821f4p-55},
    {0x1.0264d1244c719p+0, 0x1.45b42356b9d47p-54},
    {0x1.027003103b10ep+0, -0x1.082ef51b61d7ep-56},
    {0x1.027b357854772p+0, 0x1.2106ed0920a34p-56},
    {0x1.0286685c9e059p+0, -0x1.fd4cf26ea5d0fp-54},
    {0x1.02919bbd1d1d8p+0, -0x1.09f8775e78084p-54},
    {0x1.029ccf99d720ap+0, 0x1.64cbba902ca27p-58},
    {0x1.02a803f2d170dp+0, 0x1.4383ef231d207p-54},
    {0x1.02b338c811703p+0, 0x1.4a47a505b3a47p-54},
    {0x1.02be6e199c811p+0, 0x1.e47120223467fp-54},
};

// ln2/4096 = kL1 + kL2 + kL3 (+ ~1.3e-40). kL1 and kL2 have at most 30
// significant bits, so k*kL1 and k*kL2 are exact for |k| < 2^22.
constexpr double kL1 = 0x1.62e42ffp-13;
constexpr double kL2 = -0x1.718432ap-47;
constexpr double kL3 = -0x1.b0e2633fe0685p-79;
constexpr double kInvL = 0x1.71547652b82fep+12;  // 4096/ln2, only picks k
constexpr double kLn2Hi = 0x1.62e42fefa39efp-1;
constexpr double kLn2Lo = 0x1.abc9e3b39803fp-56;
constexpr double kInvLn2 = 0x1.71547652b82fep+0;  // only picks k
constexpr double kShifter = 0x1.8p52;             // x + kShifter rounds x to an integer
// Taylor coefficients 1/6, 1/24, 1/120 rounded to double.
constexpr double kC3 = 0x1.5555555555555p-3;
constexpr double kC4 = 0x1.5555555555555p-5;
constexpr double kC5 = 0x1.1111111111111p-7;

// ln2 as 32-bit fraction limbs, truncated, most significant first.
constexpr int kLn2LimbCount = 24;
constexpr uint32_t kLn2Limbs[kLn2LimbCount] = {
    0xB17217F7, 0xD1CF79AB, 0xC9E3B398, 0x03F2F6AF, 0x40F34326, 0x7298B62D,
    0x8A0D175B, 0x8BAAFA2B, 0xE7B87620, 0x6DEBAC98, 0x559552FB, 0x4AFA1B10,
    0xED2EAE35, 0xC1382144, 0x27573B29, 0x1169B825, 0x3E96CA16, 0x224AE8C5,
    0x1ACBDA11, 0x317C387E, 0xB9EA9BC3, 0xB136603B, 0x256FA0EC, 0x7657F74B,
};

// ---------------------------------------------------------------------------
// Fast path: double-double evaluation plus a rounding test
// ---------------------------------------------------------------------------
//
// e^x = 2^M * 2^(j/4096) * e^r with k = 4096*M + j = round(x*4096/ln2) and
// |r| <= ln2/8192 * (1 + 2^-29) < 2^-13.52 (for 2^x, r = f*ln2 with
// |f| <= 2^-13: the same bound). r = rh + rl with |rl| <= 2^-56. 2^(j/4096) is
// the product of a coarse and a fine table entry, th + tl. e^r - 1 = rh + B
// with B ~ r^2/2 from a degree-5 Taylor polynomial in plain double; only
// th*rh needs an exact product. Error budget relative to the result
// (R = 2^-13.52, th in [1, 2)):
//   q = rh^2 * (1/2 + rh/6 + rh^2/24 + rh^3/120), three roundings:
//       3 * 2^-53 * R^2/2                               <= 2^-79.47
//   B = q + rl*(1 + rh): rounding of the sum            <= 2^-81.06
//       dropped rl*q (|rl| <= 2^-56)                      <= 2^-84.06
//   Taylor truncation R^6/720                           <= 2^-90.6
//   th*B and the final addition into lo, each           <= 2^-81.06
//   tables (2^-102), reduction (|r| error < 2^-107), the small sums of lo: < 2^-100
// Total < 2^-78.44; the rounding test uses 2^-77.
constexpr double kRelErrorBound = 0x1p-77;

inline void Split(double a, double& hi, double& lo) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    hi = c - (c - a);
    lo = a - hi;
}

// p + e == a * b exactly, by splitting both factors into 26-bit halves
// (no FMA); needs no overflow or underflow, true for every use here.
inline void TwoProd(double a, double b, double& p, double& e) {
    p = a * b;
    double ah, al, bh, bl;
    Split(a, ah, al);
    Split(b, bh, bl);
    e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// s + e == a + b exactly, any magnitudes.
inline void TwoSum(double a, double b, double& s, double& e) {
    s = a + b;
    const double bb = s - a;
    e = (a - (s - bb)) + (b - bb);
}

// s + e == a + b exactly when |a| >= |b|.
inline void FastTwoSum(double a, double b, double& s, double& e) {
    s = a + b;
    e = b - (s - a);
}

inline double Pow2(int m) {  // 2^m for -1022 <= m <= 1023
    return FromBits(static_cast<uint64_t>(m + 1023) << 52);
}

// Reduction index from the shifted value t = k + kShifter: low bits hold k.
inline uint32_t IndexOf(double t) { return static_cast<uint32_t>(Bits(t)); }

// floor(k / 4096) for |k| < 2^31 without relying on signed shifts.
inline int ScaleOf(uint32_t k) {
    return static_cast<int>((k + 0x80000000u) >> 12) - (1 << 19);
}

// (hi + lo) ~= 2^(j/4096) * e^(rh + rl), |hi| >= 2^52 |lo|.
inline void Approximate(double rh, double rl, uint32_t j, double& hi, double& lo) {
    const DoubleDouble& a = kCoarse[j >> 6];
    const DoubleDouble& b = kFine[j & 63];
    double th, tl;
    TwoProd(a.hi, b.hi, th, tl);
    tl += a.hi * b.lo + a.lo * b.hi;

    const double q = rh * rh * (0.5 + rh * (kC3 + rh * (kC4 + rh * kC5)));
    const double B = q + rl * (1.0 + rh);  // e^(rh+rl) - 1 - rh, to ~2^-79

    double ph, pl;
    TwoProd(th, rh, ph, pl);
    double s, e;
    FastTwoSum(th, ph, s, e);
    const double rest = th * B + (e + (pl + (tl + tl * (rh + B))));
    FastTwoSum(s, rest, hi, lo);
}

// If every value within the error bound of hi + lo rounds to the same double,
// that double is the correctly rounded result (rounding is monotone; e^x is
// never exactly a midpoint). hi * bound is exact, and the roundings of
// lo -/+ bound (< 2^-104 |hi|) are covered by the bound's margin.
inline bool RoundingTest(double hi, double lo, double& rounded) {
    const double bound = hi * kRelErrorBound;
    const double down = hi + (lo - bound);
    const double up = hi + (lo + bound);
    rounded = down;
    return down == up;
}

// Fast-path ranges: results stay normal and 2^M representable.
constexpr double kExpFastMin = -707.0;
constexpr double kExpFastMax = 709.0;
constexpr double kExp2FastMin = -1021.0;
constexpr double kExp2FastMax = 1023.0;

// Requires 2^-54 <= |x|, kExpFastMin <= x <= kExpFastMax.
inline void ExpReduce(double x, double& hi, double& lo, int& scale) {
    const double t = x * kInvL + kShifter;
    const double kd = t - kShifter;
    const uint32_t k = IndexOf(t);
    // Exact: k*kL1 has <= 51 bits; x - k*kL1 is exact as the operands are
    // within a factor 2 for |k| >= 2, and for |k| == 1 the difference is a
    // multiple of ulp(x) below 2^(exponent of x + 1).
    const double a = x - kd * kL1;
    double rh, rl;
    TwoSum(a, -(kd * kL2), rh, rl);
    rl -= kd * kL3;
    Approximate(rh, rl, k & 4095u, hi, lo);
    scale = ScaleOf(k);
}

// Requires 2^-54 <= |x|, kExp2FastMin <= x <= kExp2FastMax.
inline void Exp2Reduce(double x, double& hi, double& lo, int& scale) {
    const double z = x * 4096.0;
    const double t = z + kShifter;
    const double kd = t - kShifter;
    const uint32_t k = IndexOf(t);
    const double f = (z - kd) * 0x1p-12;  // exact, |f| <= 2^-13
    double rh, rl;
    TwoProd(f, kLn2Hi, rh, rl);
    rl += f * kLn2Lo;
    Approximate(rh, rl, k & 4095u, hi, lo);
    scale = ScaleOf(k);
}

inline bool InExpFastRange(double x) {
    return x >= kExpFastMin && x <= kExpFastMax && (Bits(x) & kAbsMask) >= kTinyBits;
}

inline bool InExp2FastRange(double x) {
    return x >= kExp2FastMin && x <= kExp2FastMax && (Bits(x) & kAbsMask) >= kTinyBits;
}

// ---------------------------------------------------------------------------
// First stage: plain double arithmetic and a 512-entry table
// ---------------------------------------------------------------------------
//
// Decides all but about 0.6% of arguments at a fraction of the double-double
// cost; the rest go on to the fast path above. Every operation also exists as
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
alignas(16) constexpr ScaledPowerOfTwo kStageTable[1 << kStageTableBits] = {
    {0x1p+0, 0x0p+0}, {0x1.0058c86da1c0ap+0, -0x1.5d87ade1f60d5p-56},
    {0x1.00b1afa5abcbfp+0, -0x1.4e82fc61851acp-55}, {0x1.010ab5b2cbd11p+0, 0x1.bffdaa7ac4bacp-54},
    {0x1.0163da9fb3335p+0, 0x1.b3b4f1a88bf6ep-54}, {0x1.01bd1e77170b4p+0, 0x1.5c18e5ae0563ap-56},
    {0x1.02168143b0281p+0, -0x1.2985dd8521d32p-55}, {0x1.027003103b10ep+0, -0x1.05b1125cf49a5p-56},
    {0x1.02c9a3e778061p+0, -0x1.160139cd8dc5dp-56}, {0x1.032363d42b027p+0, 0x1.f879abbff3f87p-54},
    {0x1.037d42e11bbccp+0, 0x1.51e617061bfbdp-57}, {0x1.03d7411915a8ap+0, 0x1.b14003824712ap-54},
    {0x1.04315e86e7f85p+0, -0x1.05e7a108766d1p-54}, {0x1.048b9b35659d8p+0, 0x1.1cbf0f38af658p-57},
    {0x1.04e5f72f654b1p+0, 0x1.45fad437fa426p-55}, {0x1.0540727fc1762p+0, -0x1.a3316383dcbc5p-54},
    {0x1.059b0d3158574p+0, 0x1.cd2523567f613p-55}, {0x1.05f5c74f0bec2p+0, 0x1.901c9e0e797fdp-54},
    {0x1.0650a0e3c1f89p+0, -0x1.54529642b232fp-54}, {0x1.06ab99fa6407cp+0, -0x1.9b3236d111646p-55},
    {0x1.0706b29ddf6dep+0, -0x1.bce8023f98efap-55}, {0x1.0761ead925493p+0, -0x1.cb191be99b1bp-55},
    {0x1.07bd42b72a836p+0, 0x1.293708ef5c32ep-55}, {0x1.0818ba42e7d3p+0, -0x1.acb71e83765b7p-54},
    {0x1.0874518759bc8p+0, 0x1.0f74e61e6c861p-57}, {0x1.08d0088f8093fp+0, 0x1.cd3e58b03697ep-58},
    {0x1.092bdf66607ep+0, -0x1.5b9280905b2a4p-54}, {0x1.0987d61701716p+0, -0x1.bfb07d4755452p-55},
    {0x1.09e3ecac6f383p+0, 0x1.0a3e45b33d399p-54}, {0x1.0a402331b9715p+0, 0x1.aedeb3e7b14cdp-55},
    {0x1.0a9c79b1f3919p+0, 0x1.4f31f32c4b7e7p-55}, {0x1.0af8f03834e52p+0, 0x1.a8eb1f3d914b4p-54},
    {0x1.0b5586cf9890fp+0, 0x1.79aa65d837b6dp-54}, {0x1.0bb23d833d93fp+0, -0x1.5b9eb0402507bp-55},
    {0x1.0c0f145e46c85p+0, 0x1.407fb30d0642p-54}, {0x1.0c6c0b6bdae53p+0, -0x1.3f0f225bbf3eep-54},
    {0x1.0cc922b7247f7p+0, 0x1.eb51a92fdeffcp-55}, {0x1.0d265a4b520bap+0, -0x1.c3fe7282d1784p-54},
    {0x1.0d83b23395decp+0, -0x1.a5d04b3b9911bp-54}, {0x1.0de12a7b263p+0, 0x1.c8be44bf4cde8p-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1.ebe3d702f9cd1p-60}, {0x1.0e9c7c55189c6p+0, 0x1.20c5444c93c44p-55},
    {0x1.0efa55fdfa9c5p+0, -0x1.37a01f0739546p-54}, {0x1.0f58503328e6dp+0, -0x1.4c6baeb580d7ap-55},
    {0x1.0fb66affed31bp+0, -0x1.a033489906e0bp-57}, {0x1.1014a66f951cep+0, 0x1.657aa1b0d9f83p-55},
    {0x1.1073028d7233ep+0, 0x1.b8268b04ef0a5p-55}, {0x1.10d17f64d9ef1p+0, 0x1.2f2c7fd6ee145p-57},
    {0x1.11301d0125b51p+0, -0x1.556522a2fbd0ep-54}, {0x1.118edb6db2dc1p+0, -0x1.b0b2789925e9p-57},
    {0x1.11edbab5e2ab6p+0, -0x1.ac46e44a2ebccp-54}, {0x1.124cbae51a5c8p+0, -0x1.3aad17d197faep-54},
    {0x1.12abdc06c31ccp+0, -0x1.080ef8c4eea55p-58}, {0x1.130b1e264a0e9p+0, -0x1.89c464a07ad7p-54},
    {0x1.136a814f204abp+0, -0x1.5704e90c9f86p-57}, {0x1.13ca058cbae1ep+0, -0x1.2c338fce197f4p-56},
    {0x1.1429aaea92dep+0, -0x1.1c923b9d5f416p-54}, {0x1.1489717425438p+0, -0x1.dca724cea0eb6p-57},
    {0x1.14e95934f312ep+0, -0x1.97cea57e4628p-55}, {0x1.154962388149ep+0, 0x1.64770b955d34dp-59},
    {0x1.15a98c8a58e51p+0, 0x1.0d3e3e95c55afp-55}, {0x1.1609d83606e12p+0, -0x1.62811c114424fp-54},
    {0x1.166a45471c3c2p+0, 0x1.6f01429e2b9d2p-58}, {0x1.16cad3c92df73p+0, 0x1.ec58e74904dd4p-55},
    {0x1.172b83c7d517bp+0, -0x1.01b15eaa59348p-55}, {0x1.178c554eaea89p+0, 0x1.d63b0ab2d5bbfp-55},
    {0x1.17ed48695bbcp+0, 0x1.e653b2459034bp-57}, {0x1.184e5d23816c9p+0, -0x1.ca9effbeeac92p-54},
    {0x1.18af9388c8deap+0, -0x1.f1ff055de323dp-55}, {0x1.1910eba4df41fp+0, 0x1.bda920de0f6e2p-55},
    {0x1.1972658375d2fp+0, 0x1.2cc7ea345b7dcp-54}, {0x1.19d4013041dc2p+0, -0x1.a597f9a5ff71cp-54},
    {0x1.1a35beb6fcb75p+0, 0x1.b898c3f1353bfp-55}, {0x1.1a979e2363cf8p+0, 0x1.0835b125aa573p-58},
    {0x1.1af99f8138a1cp+0, 0x1.57bfb2876ea9ep-54}, {0x1.1b5bc2dc40bfp+0, 0x1.aaa13d61aec1fp-55},
    {0x1.1bbe084045cd4p+0, -0x1.6d99c7611eb26p-54}, {0x1.1c206fb91588fp+0, 0x1.a4f81aa7110bdp-55},
    {0x1.1c82f95281c6bp+0, 0x1.cdc1873af2155p-55}, {0x1.1ce5a51860746p+0, -0x1.817fd6a313e3ep-57},
    {0x1.1d4873168b9aap+0, 0x1.aecf73e3a2f6p-54}, {0x1.1dab6358e15e8p+0, -0x1.6236af85fd26ap-54},
    {0x1.1e0e75eb44027p+0, -0x1.493684653a131p-54}, {0x1.1e71aad999e82p+0, 0x1.795eb4523abe7p-56},
    {0x1.1ed5022fcd91dp+0, -0x1.fe782cb86389dp-55}, {0x1.1f387bf9cda38p+0, 0x1.fe58b91b40095p-55},
    {0x1.1f9c18438ce4dp+0, -0x1.8e2899077520ap-54}, {0x1.1fffd7190241ep+0, 0x1.1ecaa860c614ap-54},
    {0x1.2063b88628cd6p+0, 0x1.a6f4144a6c38dp-55}, {0x1.20c7bc96ffc18p+0, -0x1.e45c83ba0bbcbp-60},
    {0x1.212be3578a819p+0, 0x1.120fcd4f59273p-54}, {0x1.21902cd3d09b9p+0, -0x1.9fd3bea07b4eep-61},
    {0x1.21f49917ddc96p+0, 0x1.07a05b0e4047dp-55}, {0x1.2259282fc1f27p+0, 0x1.7f1c7350e256dp-55},
    {0x1.22bdda27912d1p+0, 0x1.9b788c188c9b8p-55}, {0x1.2322af0b63bffp+0, 0x1.20dac6c124f4fp-59},
    {0x1.2387a6e756238p+0, 0x1.68efde3a8a894p-54}, {0x1.23ecc1c78903ap+0, -0x1.9501d09bc09fdp-54},
    {0x1.2451ffb82140ap+0, 0x1.77afbca90ef84p-55}, {0x1.24b760c547f15p+0, 0x1.3baf864dc8675p-56},
    {0x1.251ce4fb2a63fp+0, 0x1.75e18f274487dp-55}, {0x1.25828c65fa1ffp+0, 0x1.1b0575c1eaf54p-54},
    {0x1.25e85711ece75p+0, 0x1.1512f082876eep-54}, {0x1.264e450b3cb82p+0, -0x1.0364bc9ce33abp-54},
    {0x1.26b4565e27cddp+0, 0x1.0472b981fe7f2p-55}, {0x1.271a8b16f0a3p+0, -0x1.548165d85ed32p-56},
    {0x1.2780e341ddf29p+0, 0x1.a02f0c7d75ec6p-54}, {0x1.27e75eeb3ab98p+0, 0x1.c3b977a68e32cp-56},
    {0x1.284dfe1f56381p+0, -0x1.6b87b3f71085ep-54}, {0x1.28b4c0ea83f36p+0, -0x1.3a255f697ecfep-54},
    {0x1.291ba7591bb7p+0, -0x1.03297e78260bfp-55}, {0x1.2982b17779965p+0, 0x1.d2d19edc1e55p-55},
    {0x1.29e9df51fdee1p+0, 0x1.2f7e16d09ab31p-55}, {0x1.2a5130f50d65cp+0, -0x1.6b2173113dd8cp-56},
    {0x1.2ab8a66d10f13p+0, -0x1.5b77e5ccd9fbfp-54}, {0x1.2b203fc675d1fp+0, 0x1.11aa5f853590bp-55},
    {0x1.2b87fd0dad99p+0, -0x1.d219b1a6fbffap-60}, {0x1.2befde4f2e28p+0, 0x1.1d61a34c8aa02p-57},
    {0x1.2c57e39771b2fp+0, -0x1.1e75c40b4251ep-54}, {0x1.2cc00cf2f6c18p+0, -0x1.1f892bf6b286dp-54},
    {0x1.2d285a6e4030bp+0, 0x1.b3782720c0ab4p-55}, {0x1.2d90cc15d5346p+0, 0x1.590c65c20e68p-56},
    {0x1.2df961f641589p+0, 0x1.8a911f1f7785ap-54}, {0x1.2e621c1c14833p+0, 0x1.6fe320b5c1e9dp-55},
    {0x1.2ecafa93e2f56p+0, 0x1.e149289cecb8fp-57}, {0x1.2f33fd6a454d2p+0, -0x1.03cd8b2f2579p-54},
    {0x1.2f9d24abd886bp+0, -0x1.1e7c998db7dbbp-57}, {0x1.300670653dfe4p+0, 0x1.b3bf786a54a87p-56},
    {0x1.306fe0a31b715p+0, 0x1.34d754db0abb6p-55}, {0x1.30d975721b004p+0, 0x1.4bb6c41732885p-56},
    {0x1.31432edeeb2fdp+0, 0x1.5425c11faadf4p-55}, {0x1.31ad0cf63eeacp+0, -0x1.9d7399abb9a8bp-54},
    {0x1.32170fc4cd831p+0, 0x1.64201e2ac744cp-55}, {0x1.3281375752b4p+0, -0x1.451d60c6ac9ebp-58},
    {0x1.32eb83ba8ea32p+0, -0x1.79517a03e2847p-54}, {0x1.3355f4fb45e2p+0, 0x1.787a210ceafd9p-55},
    {0x1.33c08b26416ffp+0, 0x1.fdd395dd3f84ap-55}, {0x1.342b46484ebb4p+0, -0x1.88d1e4629943dp-55},
    {0x1.3496266e3fa2dp+0, -0x1.00e2a46da4beep-55}, {0x1.35012ba4ea77dp+0, -0x1.3369c544088b6p-54},
    {0x1.356c55f929ff1p+0, -0x1.6a3803b8e5b04p-55}, {0x1.35d7a577dd72bp+0, 0x1.5373ce4eb6dfbp-55},
    {0x1.36431a2de883bp+0, -0x1.7430803972b34p-55}, {0x1.36aeb428335b4p+0, 0x1.3adec8265a67fp-55},
    {0x1.371a7373aa9cbp+0, -0x1.24aedcc4b5068p-54}, {0x1.3786581d3f669p+0, -0x1.35388bcac6bc5p-55},
    {0x1.37f26231e754ap+0, -0x1.54de30ae02d94p-54}, {0x1.385e91be9c811p+0, 0x1.27cdb4e4b664p-56},
    {0x1.38cae6d05d866p+0, -0x1.907f81b512d8ep-54}, {0x1.393761742d808p+0, 0x1.6c2696a26af35p-55},
    {0x1.39a401b7140efp+0, -0x1.4f2487e1c03ecp-54}, {0x1.3a10c7a61d55bp+0, 0x1.88f6ff06b979ap-55},
    {0x1.3a7db34e59ff7p+0, -0x1.1d1e83e9436d2p-56}, {0x1.3aeac4bcdf3eap+0, -0x1.9d5efaabc203p-55},
    {0x1.3b57fbfec6cf4p+0, 0x1.14a5432fcb2f4p-54}, {0x1.3bc559212ef89p+0, -0x1.6b8867f91c9d6p-56},
    {0x1.3c32dc313a8e5p+0, -0x1.91919b3ce1b15p-54}, {0x1.3ca0853c10f28p+0, 0x1.4c9c0b5157fe6p-54},
    {0x1.3d0e544ede173p+0, 0x1.9c3bba5562a2fp-56}, {0x1.3d7c4976d27fap+0, -0x1.2455345b51c8ep-57},
    {0x1.3dea64c123422p+0, 0x1.59f48a72a4c6dp-55}, {0x1.3e58a63b0a09bp+0, -0x1.3331de45477dp-54},
    {0x1.3ec70df1c5175p+0, -0x1.5a71612e21658p-55}, {0x1.3f359bf29743fp+0, -0x1.5f84d39b39b16p-54},
    {0x1.3fa4504ac801cp+0, -0x1.312607a28698ap-54}, {0x1.40132b07a35dfp+0, -0x1.2ba4dc7c4d562p-56},
    {0x1.40822c367a024p+0, 0x1.6421f6f1d24d6p-55}, {0x1.40f153e4a136ap+0, -0x1.44f25dc02691fp-55},
    {0x1.4160a21f72e2ap+0, -0x1.8a78f4817895bp-58}, {0x1.41d016f44d8f5p+0, -0x1.88d328eb9b501p-55},
    {0x1.423fb2709468ap+0, -0x1.348a6815fce65p-54}, {0x1.42af74a1af3f1p+0, 0x1.f0bec42ddb15ap-56},
    {0x1.431f5d950a897p+0, -0x1.c2c9b67499a1bp-56}, {0x1.438f6d5817663p+0, -0x1.15f0a2b9cd452p-57},
    {0x1.43ffa3f84b9d4p+0, 0x1.35c43984d9871p-55}, {0x1.4470018321a1ap+0, -0x1.c2e465a919e1dp-55},
    {0x1.44e086061892dp+0, 0x1.363ed60c2ac11p-59}, {0x1.4551318eb43ecp+0, -0x1.65dfd02bd08f1p-55},
    {0x1.45c2042a7d232p+0, -0x1.32afc8d9473ap-57}, {0x1.4632fde7006f4p+0, -0x1.e68cec89b1762p-55},
    {0x1.46a41ed1d0057p+0, 0x1.666093b0664efp-54}, {0x1.471566f8827dp+0, -0x1.8ae858eb682cap-59},
    {0x1.4786d668b3237p+0, -0x1.5fc5e44de020ep-54}, {0x1.47f86d3001fe5p+0, 0x1.dd71277c0915fp-58},
    {0x1.486a2b5c13cdp+0, 0x1.ecce1daa10379p-57}, {0x1.48dc10fa920a1p+0, 0x1.2001325ecd7fbp-54},
    {0x1.494e1e192aed2p+0, -0x1.ea0148327c42fp-56}, {0x1.49c052c5916c4p+0, 0x1.5ace6e2870332p-57},
    {0x1.4a32af0d7d3dep+0, 0x1.3ff8e3f0f123p-54}, {0x1.4aa532feaada6p+0, -0x1.595c55690ffafp-54},
    {0x1.4b17dea6db7d7p+0, -0x1.a843ad1a88022p-56}, {0x1.4b8ab213d5283p+0, -0x1.b401ba9fb5199p-55},
    {0x1.4bfdad5362a27p+0, 0x1.690cebb7aafbp-56}, {0x1.4c70d073537cap+0, 0x1.df82bf324cc57p-57},
    {0x1.4ce41b817c114p+0, 0x1.92ca3bf144e63p-55}, {0x1.4d578e8bb586bp+0, 0x1.7cae38641c7bbp-54},
    {0x1.4dcb299fddd0dp+0, 0x1.31dbdeb54e077p-54}, {0x1.4e3eeccbd7b2ap+0, 0x1.2d80c5c4a2b67p-57},
    {0x1.4eb2d81d8abffp+0, -0x1.02c99b04aa8bp-54}, {0x1.4f26eba2e35fp+0, 0x1.f39c10d12eafp-55},
    {0x1.4f9b2769d2ca7p+0, -0x1.f94340071a38ep-55}, {0x1.500f8b804f127p+0, -0x1.0b582d74a55d9p-55},
    {0x1.508417f4531eep+0, 0x1.3e34f67e67118p-56}, {0x1.50f8ccd3deb0dp+0, -0x1.b4e327ff434cap-57},
    {0x1.516daa2cf6642p+0, -0x1.7deccdc93a349p-55}, {0x1.51e2b00da3b14p+0, -0x1.92dca38593e2p-58},
    {0x1.5257de83f4eefp+0, -0x1.5a3b1197ba0fp-56}, {0x1.52cd359dfd53dp+0, -0x1.5daca9994833ep-55},
    {0x1.5342b569d4f82p+0, -0x1.8dec6bd0f385fp-56}, {0x1.53b85df598d78p+0, -0x1.80b4321bc6daep-54},
    {0x1.542e2f4f6ad27p+0, 0x1.1bd2888075068p-55}, {0x1.54a4298571b06p+0, -0x1.390afec5241c5p-55},
    {0x1.551a4ca5d920fp+0, -0x1.61246ec7b5cf6p-55}, {0x1.559098bed1bdfp+0, 0x1.f15cdafe7d586p-55},
    {0x1.56070dde910d2p+0, -0x1.96be8ae89ef8fp-55}, {0x1.567dac1351819p+0, -0x1.10aa91ae9b67fp-54},
    {0x1.56f4736b527dap+0, 0x1.3350518fdd78ep-54}, {0x1.576b63f4d854cp+0, 0x1.57e1b67462375p-54},
    {0x1.57e27dbe2c4cfp+0, -0x1.8e6ac90348602p-55}, {0x1.5859c0d59ca07p+0, 0x1.124d5051552a7p-55},
    {0x1.58d12d497c7fdp+0, 0x1.b98b72f8a9b05p-56}, {0x1.5948c32824135p+0, -0x1.ca103952ecf1fp-60},
    {0x1.59c0827ff07ccp+0, -0x1.1af7f1365c3acp-54}, {0x1.5a386b5f43d92p+0, 0x1.73345c02a4fd6p-56},
    {0x1.5ab07dd485429p+0, 0x1.063e1e21c5409p-54}, {0x1.5b28b9ee20d1ep+0, -0x1.09d2a0fce20f2p-54},
    {0x1.5ba11fba87a03p+0, -0x1.43a3540d1898ap-54}, {0x1.5c19af482fc8fp+0, -0x1.24f2cb4f81746p-54},
    {0x1.5c9268a5946b7p+0, 0x1.4c7855019c6eap-60}, {0x1.5d0b4be135accp+0, -0x1.43592a0a9846bp-54},
    {0x1.5d84590998b93p+0, -0x1.51f58ddaa809p-54}, {0x1.5dfd902d47c65p+0, -0x1.56bc85d444f4fp-54},
    {0x1.5e76f15ad2148p+0, 0x1.432e62b64c035p-54}, {0x1.5ef07ca0cbf0fp+0, 0x1.14d1e4218319fp-54},
    {0x1.5f6a320dceb71p+0, -0x1.2e1648e50a17cp-55}, {0x1.5fe411b078d26p+0, 0x1.71c93709313f4p-54},
    {0x1.605e1b976dc09p+0, -0x1.ce44a6199769fp-55}, {0x1.60d84fd15612ap+0, 0x1.f88303b60d222p-56},
    {0x1.6152ae6cdf6f4p+0, 0x1.5f30eda98a575p-54}, {0x1.61cd3778bc944p+0, 0x1.0125ca18d4b5bp-56},
    {0x1.6247eb03a5585p+0, -0x1.c33c53bef4da8p-55}, {0x1.62c2c91c56acdp+0, 0x1.592ea73798b11p-54},
    {0x1.633dd1d1929fdp+0, 0x1.17ecda8a72159p-54}, {0x1.63b90532205d8p+0, -0x1.371d6d7d75739p-54},
    {0x1.6434634ccc32p+0, -0x1.45378892be9aep-55}, {0x1.64afec30678b7p+0, -0x1.ac05fd996f807p-55},
    {0x1.652b9febc8fb7p+0, -0x1.345f3cee1ae6ep-54}, {0x1.65a77e8dcc39p+0, -0x1.1f5067d03653ap-54},
    {0x1.6623882552225p+0, -0x1.3cedd78565858p-54}, {0x1.669fbcc140be7p+0, 0x1.17339c86ce3adp-54},
    {0x1.671c1c70833f6p+0, -0x1.5c33fdf910406p-55}, {0x1.6798a7420a036p+0, -0x1.7e66065ba25p-56},
    {0x1.68155d44ca973p+0, 0x1.710aa807e1964p-58}, {0x1.68923e87bfb7ap+0, 0x1.64c827ee6b49ap-54},
    {0x1.690f4b19e9538p+0, 0x1.1079ab5789604p-55}, {0x1.698c830a4c8d4p+0, -0x1.28311a3c7348p-54},
    {0x1.6a09e667f3bcdp+0, -0x1.3b3efbf5e2228p-54}, {0x1.6a877541ee718p+0, 0x1.82c79e185e981p-55},
    {0x1.6b052fa75173ep+0, 0x1.27df161cd7778p-56}, {0x1.6b8315a736c75p+0, -0x1.b48cea80b043bp-55},
    {0x1.6c012750bdabfp+0, -0x1.a12ad8734b982p-57}, {0x1.6c7f64b30aa09p+0, -0x1.f4863bc8e518p-59},
    {0x1.6cfdcddd47645p+0, 0x1.3f9924a05b767p-54}, {0x1.6d7c62dea2f8ap+0, 0x1.54835dd4b7548p-54},
    {0x1.6dfb23c651a2fp+0, -0x1.367efb86da9eep-57}, {0x1.6e7a10a38cee8p+0, -0x1.bf41f59b59f8ap-55},
    {0x1.6ef9298593ae5p+0, -0x1.7557939a8b5efp-55}, {0x1.6f786e7ba9fefp+0, -0x1.f652fde52775cp-55},
    {0x1.6ff7df9519484p+0, -0x1.0dc3d54e08851p-55}, {0x1.70777ce1303f6p+0, -0x1.b0300defbcf98p-56},
    {0x1.70f7466f42e87p+0, 0x1.1ed2f56fa9d1ap-58}, {0x1.71773c4eaa988p+0, -0x1.9dab646035dcp-55},
    {0x1.71f75e8ec5f74p+0, -0x1.81f647e5a3ecfp-56}, {0x1.7277ad3ef9011p+0, -0x1.1f0c230588ddep-54},
    {0x1.72f8286ead08ap+0, -0x1.8e67a9006c909p-55}, {0x1.7378d02d50b8fp+0, 0x1.106450507a28cp-54},
    {0x1.73f9a48a58174p+0, -0x1.6ee4ac08b7dbp-55}, {0x1.747aa5953c849p+0, -0x1.129729a10f3ap-54},
    {0x1.74fbd35d7cbfdp+0, 0x1.6597566977ac8p-55}, {0x1.757d2df29ce7cp+0, 0x1.81a70a5124f67p-56},
    {0x1.75feb564267c9p+0, -0x1.619321e55e68ap-55}, {0x1.768069c1a861dp+0, 0x1.41626ea62646dp-54},
    {0x1.77024b1ab6e09p+0, 0x1.2c0b7028a5c3ap-54}, {0x1.7784597eeba8fp+0, -0x1.40b9f54365b7cp-54},
    {0x1.780694fde5d3fp+0, 0x1.09ccb5e09d4d3p-54}, {0x1.7888fda749e5dp+0, 0x1.73455e0e826c1p-55},
    {0x1.790b938ac1cf6p+0, 0x1.a30faf49cc78cp-55}, {0x1.798e56b7fcf03p+0, 0x1.4f006ad874e3ep-54},
    {0x1.7a11473eb0187p+0, -0x1.b32dcb94da51dp-56}, {0x1.7a94652e958aap+0, -0x1.f6d693d0973bbp-55},
    {0x1.7b17b0976cfdbp+0, -0x1.2dad3519d7b5bp-54}, {0x1.7b9b2988fb9ecp+0, 0x1.8c5ee2b7e7848p-58},
    {0x1.7c1ed0130c132p+0, 0x1.4ecfd5467c06bp-54}, {0x1.7ca2a4456e7a3p+0, -0x1.8b25e045d207bp-55},
    {0x1.7d26a62ff86fp+0, 0x1.7d51410fd15c2p-55}, {0x1.7daad5e2850acp+0, -0x1.9cb3314060ca7p-57},
    {0x1.7e2f336cf4e62p+0, 0x1.5ebe1abd66c55p-57}, {0x1.7eb3bedf2e1b9p+0, 0x1.7a0b15d19e0bbp-55},
    {0x1.7f3878491c491p+0, -0x1.60a3629969871p-56}, {0x1.7fbd5fbab091fp+0, 0x1.4aa7212bfa73cp-54},
    {0x1.80427543e1a12p+0, -0x1.8a1c52fb3cf42p-55}, {0x1.80c7b8f4abaa9p+0, -0x1.1e688272a8a12p-55},
    {0x1.814d2add106d9p+0, 0x1.b18c6e3fdef5dp-55}, {0x1.81d2cb0d1736ap+0, 0x1.ab7b7112ec9d5p-59},
    {0x1.82589994cce13p+0, -0x1.369b6f13b3734p-54}, {0x1.82de968443d9ap+0, 0x1.a1e274eed4476p-55},
    {0x1.8364c1eb941f7p+0, 0x1.0ec1ddcb1390ap-54}, {0x1.83eb1bdadb46dp+0, 0x1.4a533a59324dap-54},
    {0x1.8471a4623c7adp+0, -0x1.05e843a19ff1ep-55}, {0x1.84f85b91e07f1p+0, 0x1.a56d2760d087dp-56},
    {0x1.857f4179f5b21p+0, -0x1.22cea4f3afa1ep-58}, {0x1.8606562ab00ecp+0, 0x1.1682c1c6e8b05p-54},
    {0x1.868d99b4492edp+0, -0x1.4d450d872576ep-54}, {0x1.87150c27004c2p+0, 0x1.9ea99cf7a9591p-55},
    {0x1.879cad931a436p+0, 0x1.c88549b958471p-56}, {0x1.88247e08e1957p+0, -0x1.9e57d8f92ff8ep-58},
    {0x1.88ac7d98a6699p+0, 0x1.0ad675b0e8ap-54}, {0x1.8934ac52be8f7p+0, 0x1.09b176e05a9cdp-54},
    {0x1.89bd0a478580fp+0, 0x1.31143962f7877p-54}, {0x1.8a4597875c644p+0, 0x1.11607f1952c95p-56},
    {0x1.8ace5422aa0dbp+0, 0x1.db72fc1f0eab4p-55}, {0x1.8b574029db01ep+0, 0x1.69608f0f86431p-55},
    {0x1.8be05bad61778p+0, 0x1.3e9e96f112479p-54}, {0x1.8c69a6bdb5598p+0, -0x1.f1ced15c5c5cp-56},
    {0x1.8cf3216b5448cp+0, -0x1.5b6609cc5e7ffp-57}, {0x1.8d7ccbc6c19e6p+0, 0x1.14b97be3f7b4ep-57},
    {0x1.8e06a5e0866d9p+0, -0x1.dac42a4a38dfp-55}, {0x1.8e90afc931857p+0, 0x1.1c1701c35953p-55},
    {0x1.8f1ae99157736p+0, 0x1.bf68359f35f44p-56}, {0x1.8fa553499284bp+0, -0x1.edb1bf6809287p-55},
    {0x1.902fed0282c8ap+0, 0x1.b99dd98b1ed84p-55}, {0x1.90bab6ccce12cp+0, -0x1.ba58ce7a736d3p-55},
    {0x1.9145b0b91ffc6p+0, -0x1.3091fa71e3d83p-54}, {0x1.91d0dad829e7p+0, -0x1.3fc025e1db9cep-54},
    {0x1.925c353aa2fe2p+0, -0x1.885ad50cbb75p-56}, {0x1.92e7bff148396p+0, -0x1.d737c7d71382ep-55},
    {0x1.93737b0cdc5e5p+0, -0x1.da9b88b6c1e29p-58}, {0x1.93ff669e2802bp+0, 0x1.ae88c43905293p-57},
    {0x1.948b82b5f98e5p+0, -0x1.2d5e85f3e0301p-55}, {0x1.9517cf65253d1p+0, -0x1.3d1f7661fe51bp-54},
    {0x1.95a44cbc8520fp+0, -0x1.c23f97c90b959p-57}, {0x1.9630faccf9243p+0, 0x1.51b68797ffc1cp-57},
    {0x1.96bdd9a7670b3p+0, -0x1.1669428996971p-58}, {0x1.974ae95cba768p+0, 0x1.4579c5ceed70bp-58},
    {0x1.97d829fde4e5p+0, -0x1.2434322f4f9aap-54}, {0x1.98659b9bddb5bp+0, 0x1.7298413381667p-55},
    {0x1.98f33e47a22a2p+0, 0x1.1f2b2c1c4c014p-56}, {0x1.9981121235681p+0, -0x1.05000be64e965p-54},
    {0x1.9a0f170ca07bap+0, -0x1.5ca6cd7668e4bp-55}, {0x1.9a9d4d47f2598p+0, -0x1.9fb12e3454b73p-55},
    {0x1.9b2bb4d53fe0dp+0, -0x1.294f304f166b6p-54}, {0x1.9bba4dc5a3dd3p+0, 0x1.be2a03697693bp-56},
    {0x1.9c49182a3f09p+0, 0x1.1affc2b91ce27p-56}, {0x1.9cd81414380f2p+0, 0x1.0622b15810eeap-54},
    {0x1.9d674194bb8d5p+0, -0x1.a1e58414c07d3p-55}, {0x1.9df6a0bcfc15ep+0, 0x1.9a5ecc875d327p-65},
    {0x1.9e86319e32323p+0, 0x1.dd235e10a73bbp-57}, {0x1.9f15f4499c647p+0, 0x1.8ea486a3350efp-55},
    {0x1.9fa5e8d07f29ep+0, -0x1.9740b58a20091p-56}, {0x1.a0360f4424fcbp+0, -0x1.a2ee551d4c40fp-56},
    {0x1.a0c667b5de565p+0, -0x1.7c50422622263p-55}, {0x1.a156f23701b15p+0, 0x1.9c31f7e38028bp-55},
    {0x1.a1e7aed8eb8bbp+0, 0x1.165830a2b96c2p-54}, {0x1.a2789dacfe68cp+0, -0x1.fac13f4e005a3p-58},
    {0x1.a309bec4a2d33p+0, 0x1.b1c86e3e231d5p-55}, {0x1.a39b1231475f7p+0, 0x1.d8aced7162e89p-56},
    {0x1.a42c980460ad8p+0, -0x1.03d5cbe27874bp-54}, {0x1.a4be504f696b1p+0, -0x1.48f50cea7269fp-55},
    {0x1.a5503b23e255dp+0, -0x1.1bbd1d3bcbb15p-54}, {0x1.a5e25893523d4p+0, 0x1.21eb9a08a0542p-55},
    {0x1.a674a8af46052p+0, 0x1.986178980fcep-58}, {0x1.a7072b8950a73p+0, -0x1.133a953131cfdp-57},
    {0x1.a799e1330b358p+0, 0x1.0cc319cee31d2p-54}, {0x1.a82cc9be14dcap+0, 0x1.9e95e6f4a0ae4p-55},
    {0x1.a8bfe53c12e59p+0, -0x1.9472975b1f2a5p-55}, {0x1.a95333beb0b7ep+0, -0x1.0260cf07cb311p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.469846e735ab3p-55}, {0x1.aa7a6a1897fd2p+0, 0x1.bca400a7b939dp-62},
    {0x1.ab0e521356ebap+0, 0x1.d8157a34b7e7fp-56}, {0x1.aba26d59a09eep+0, 0x1.140bc34dfc19fp-54},
    {0x1.ac36bbfd3f37ap+0, -0x1.2dfcd978e9db4p-55}, {0x1.accb3e100301ep+0, -0x1.c9b1da461ab87p-55},
    {0x1.ad5ff3a3c2774p+0, 0x1.c8a4e231ebb7dp-55}, {0x1.adf4dcca5a413p+0, 0x1.c115f23ebea8ep-55},
    {0x1.ae89f995ad3adp+0, 0x1.c1a7792cb3387p-55}, {0x1.af1f4a17a4735p+0, -0x1.dcab99f23f84ep-57},
    {0x1.afb4ce622f2ffp+0, -0x1.88c8d11a142e5p-55}, {0x1.b04a868742ee4p+0, 0x1.0a43e8b7e4bfep-57},
    {0x1.b0e07298db666p+0, -0x1.07b8f4ad1d9fap-54}, {0x1.b17692a8fa8cdp+0, 0x1.15b1397075f04p-54},
    {0x1.b20ce6c9a8952p+0, 0x1.89c2ea41433c7p-55}, {0x1.b2a36f0cf3f3ap+0, -0x1.39f7a1f04d2bp-55},
    {0x1.b33a2b84f15fbp+0, -0x1.5c3d956dcaebap-58}, {0x1.b3d11c43bbd62p+0, -0x1.6a510f31e13e6p-55},
    {0x1.b468415b749b1p+0, -0x1.274aedac8ff8p-56}, {0x1.b4ff9ade433c6p+0, -0x1.2887ea88e734p-54},
    {0x1.b59728de5593ap+0, -0x1.0a40e3da6f64p-54}, {0x1.b62eeb6ddfc87p+0, -0x1.e57ac604759bap-57},
    {0x1.b6c6e29f1c52ap+0, 0x1.5c620ce76df06p-55}, {0x1.b75f0e844bfc6p+0, 0x1.e6c6db4f83226p-55},
    {0x1.b7f76f2fb5e47p+0, -0x1.8d6f438ad9334p-57}, {0x1.b89004b3a7804p+0, -0x1.d1bf10460dbap-55},
    {0x1.b928cf22749e4p+0, -0x1.fda52e1b51e41p-55}, {0x1.b9c1ce8e7768p+0, 0x1.e5d80813dddfcp-55},
    {0x1.ba5b030a1064ap+0, -0x1.1eee26b588a35p-54}, {0x1.baf46ca7a67a7p+0, 0x1.caff9640f2dcbp-55},
    {0x1.bb8e0b79a6f1fp+0, -0x1.2141a7b3e2cd8p-60}, {0x1.bc27df9285775p+0, 0x1.a77557fd62db3p-56},
    {0x1.bcc1e904bc1d2p+0, 0x1.4ffd70a5fddcdp-56}, {0x1.bd5c27e2cb5e5p+0, -0x1.51ba6128db749p-57},
    {0x1.bdf69c3f3a207p+0, -0x1.02899507554e5p-60}, {0x1.be91462c95b6p+0, -0x1.c0ffefdc5e251p-56},
    {0x1.bf2c25bd71e09p+0, -0x1.1bdfbfa9298acp-54}, {0x1.bfc73b0468d3p+0, -0x1.b6cd058bfd6fap-55},
    {0x1.c06286141b33dp+0, -0x1.0dda2d4c0010cp-55}, {0x1.c0fe06ff301f4p+0, 0x1.23759b8aca76dp-54},
    {0x1.c199bdd85529cp+0, 0x1.36eae30af0cb3p-56}, {0x1.c235aab23e61ep+0, -0x1.95498a73dac7dp-55},
    {0x1.c2d1cd9fa652cp+0, -0x1.a007daadf8d68p-55}, {0x1.c36e26b34e065p+0, 0x1.51de924583108p-55},
    {0x1.c40ab5fffd07ap+0, 0x1.ee3325c9ffd94p-55}, {0x1.c4a77b988165p+0, -0x1.c5fe4051ba06cp-55},
    {0x1.c544778fafb22p+0, 0x1.36909391181d3p-55}, {0x1.c5e1a9f8630adp+0, -0x1.d1816c0a9ac07p-57},
    {0x1.c67f12e57d14bp+0, 0x1.4e08fd10959acp-55}, {0x1.c71cb269e601fp+0, -0x1.af5c67c4e8235p-56},
    {0x1.c7ba88988c933p+0, -0x1.11cd7dbdf9547p-55}, {0x1.c8589584661a1p+0, -0x1.304ef0045d575p-55},
    {0x1.c8f6d9406e7b5p+0, 0x1.3cdaf384e1a67p-57}, {0x1.c99553dfa8313p+0, 0x1.725f94f910375p-55},
    {0x1.ca3405751c4dbp+0, -0x1.ac28b7bef6621p-56}, {0x1.cad2ee13da7cbp+0, 0x1.b53e99f9191e8p-56},
    {0x1.cb720dcef9069p+0, 0x1.76b2c6c921968p-57}, {0x1.cc1164b994d23p+0, -0x1.10a79e6d7e2b8p-55},
    {0x1.ccb0f2e6d1675p+0, -0x1.030587207b9e1p-56}, {0x1.cd50b869d8f0fp+0, 0x1.40635f6d2a9cp-55},
    {0x1.cdf0b555dc3fap+0, -0x1.08a1883ccb5d2p-55}, {0x1.ce90e9be12cb9p+0, 0x1.49eeef9ec910cp-58},
    {0x1.cf3155b5bab74p+0, -0x1.cc734592af7fcp-55}, {0x1.cfd1f95018d17p+0, -0x1.335827ffb9dcep-55},
    {0x1.d072d4a07897cp+0, -0x1.fad5d3ffffa6fp-55}, {0x1.d113e7ba2c38cp+0, 0x1.45563980ef762p-57},
    {0x1.d1b532b08c968p+0, 0x1.7752a44f587e8p-55}, {0x1.d256b596f948cp+0, -0x1.cd0205eb2aab2p-55},
    {0x1.d2f87080d89f2p+0, -0x1.00dae3875a949p-54}, {0x1.d39a638197a3cp+0, -0x1.aab80ceab2b4ap-55},
    {0x1.d43c8eacaa1d6p+0, 0x1.5b66fefeef52ep-55}, {0x1.d4def2158a91fp+0, -0x1.f870f40a8ba1bp-55},
    {0x1.d5818dcfba487p+0, 0x1.4a385a63d07a7p-56}, {0x1.d62461eec14bep+0, 0x1.3c119f18464c5p-55},
    {0x1.d6c76e862e6d3p+0, 0x1.159d9d908a96ep-58}, {0x1.d76ab3a99745bp+0, -0x1.a628c2be4e7c7p-58},
    {0x1.d80e316c98398p+0, -0x1.2919e2040220fp-55}, {0x1.d8b1e7e2d479dp+0, -0x1.2550d76be719ap-56},
    {0x1.d955d71ff6075p+0, 0x1.c254d16117a68p-55}, {0x1.d9f9ff37adb4ap+0, -0x1.2090274667d12p-55},
    {0x1.da9e603db3285p+0, 0x1.e5a50d5c192acp-55}, {0x1.db42fa45c4dfdp+0, 0x1.5f7d28150cac4p-56},
    {0x1.dbe7cd63a8315p+0, -0x1.d8c329fbd0e03p-55}, {0x1.dc8cd9ab294e4p+0, 0x1.90de9296f4cd1p-55},
    {0x1.dd321f301b46p+0, 0x1.43a59ac016b4bp-55}, {0x1.ddd79e065807dp+0, 0x1.32ff9978b34bcp-55},
    {0x1.de7d5641c0658p+0, -0x1.ea6e6fbd5f2a6p-55}, {0x1.df2347f63c159p+0, -0x1.303b63dda198p-56},
    {0x1.dfc97337b9b5fp+0, -0x1.2d52107b43e1fp-55}, {0x1.e06fd81a2ece1p+0, -0x1.1f2ba385f2f95p-55},
    {0x1.e11676b197d17p+0, -0x1.3e8e3eab2cbb4p-57}, {0x1.e1bd4f11f822p+0, 0x1.68d9144ae12fcp-56},
    {0x1.e264614f5a129p+0, -0x1.92ab93b470dc9p-55}, {0x1.e30bad7dcee9p+0, 0x1.53687f542403bp-55},
    {0x1.e3b333b16ee12p+0, -0x1.b7966cd0d2cd9p-55}, {0x1.e45af3fe592e8p+0, -0x1.36ed2de40b407p-56},
    {0x1.e502ee78b3ff6p+0, 0x1.4b604603a88d3p-56}, {0x1.e5ab2334ac7eep+0, -0x1.14ef56c770f3bp-57},
    {0x1.e653924676d76p+0, -0x1.76caa4c2ff1cfp-56}, {0x1.e6fc3bc24e35p+0, 0x1.df7d1353d8e88p-55},
    {0x1.e7a51fbc74c83p+0, 0x1.3c5ec519d7271p-55}, {0x1.e84e3e4933c7ep+0, -0x1.50bed64091b8ap-55},
    {0x1.e8f7977cdb74p+0, -0x1.1d5fc525d994p-55}, {0x1.e9a12b6bc3181p+0, 0x1.9d852381c317fp-55},
    {0x1.ea4afa2a490dap+0, -0x1.ff7128fd391fp-55}, {0x1.eaf503ccd2be5p+0, 0x1.8a00e3cca04c4p-57},
    {0x1.eb9f4867cca6ep+0, 0x1.55cd8aaea3d21p-55}, {0x1.ec49c80faa594p+0, -0x1.a1f25ce94cae7p-58},
    {0x1.ecf482d8e67f1p+0, -0x1.dae98e223747dp-55}, {0x1.ed9f78d802dc2p+0, -0x1.fb5f3ee307976p-57},
    {0x1.ee4aaa218851p+0, 0x1.269947c2bed4ap-55}, {0x1.eef616ca06dd6p+0, 0x1.37e8ae802b851p-56},
    {0x1.efa1bee615a27p+0, 0x1.ec3bc41aa2008p-55}, {0x1.f04da28a52e59p+0, 0x1.75119560e34afp-55},
    {0x1.f0f9c1cb6412ap+0, -0x1.3b6137e9afe9ep-55}, {0x1.f1a61cbdf5be7p+0, -0x1.431c3840929c6p-56},
    {0x1.f252b376bba97p+0, 0x1.42b94c3a9eb32p-55}, {0x1.f2ff860a70c22p+0, -0x1.cb472d2e86b99p-55},
    {0x1.f3ac948dd7274p+0, -0x1.9fa74878ba7c7p-57}, {0x1.f459df15b82acp+0, 0x1.3f5df2fde16a8p-55},
    {0x1.f50765b6e454p+0, 0x1.a64a931d185eep-55}, {0x1.f5b5288633625p+0, 0x1.eef18336b62e3p-55},
    {0x1.f6632798844f8p+0, 0x1.01f3a75ee0efep-54}, {0x1.f7116302bd526p+0, 0x1.0d23f87b50a2ap-55},
    {0x1.f7bfdad9cbe14p+0, -0x1.e37bae43be3edp-55}, {0x1.f86e8f32a4b45p+0, 0x1.302dee657c8e6p-55},
    {0x1.f91d802243c89p+0, -0x1.16a9ce6ed84fap-58}, {0x1.f9ccadbdac61dp+0, -0x1.b0caa080df17p-56},
    {0x1.fa7c1819e90d8p+0, 0x1.7893b4d91cd9dp-56}, {0x1.fb2bbf4c0ba54p+0, 0x1.617a9f2fd24e5p-56},
    {0x1.fbdba3692d514p+0, -0x1.99c7db2effc76p-57}, {0x1.fc8bc4866e8adp+0, 0x1.5f103b8fd5ca7p-56},
    {0x1.fd3c22b8f71f1p+0, 0x1.305c14160cc89p-58}, {0x1.fdecbe15f6314p+0, 0x1.e70b094fa075ap-55},
    {0x1.fe9d96b2a23d9p+0, 0x1.4b458677f984p-57}, {0x1.ff4eaca4391b6p+0, -0x1.2ec9a3e5d680ap-56},
};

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

// ---------------------------------------------------------------------------
// Fallback: fixed-point multi-word evaluation with a proven error bound
// ---------------------------------------------------------------------------
//
// Numbers are unsigned (or two's complement) fixed point with F fraction
// limbs: w[0..F-1] fraction (least significant first), w[F] integer part.
// 32-bit limbs and 64-bit products keep this portable to 32-bit targets.

constexpr int kMaxFractionLimbs = 20;
constexpr int kMaxLimbs = kMaxFractionLimbs + 1;
// First attempt ~250 bits, then ~640 bits.
constexpr int kFallbackPrecisions[] = {8, kMaxFractionLimbs};

struct Fixed {
    uint32_t w[kMaxLimbs];
};

void SetZero(Fixed& a, int n) {
    for (int i = 0; i < n; ++i) a.w[i] = 0;
}

bool IsZero(const Fixed& a, int n) {
    for (int i = 0; i < n; ++i)
        if (a.w[i] != 0) return false;
    return true;
}

bool IsNegative(const Fixed& a, int n) { return (a.w[n - 1] >> 31) != 0; }

void Add(Fixed& a, const Fixed& b, int n) {
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
        const uint64_t t = static_cast<uint64_t>(a.w[i]) + b.w[i] + carry;
        a.w[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
}

void Sub(Fixed& a, const Fixed& b, int n) {
    uint32_t borrow = 0;
    for (int i = 0; i < n; ++i) {
        const uint64_t t = static_cast<uint64_t>(a.w[i]) - b.w[i] - borrow;
        a.w[i] = static_cast<uint32_t>(t);
        borrow = static_cast<uint32_t>(t >> 63);
    }
}

// a +/- (small integer) * 2^(-32F), i.e. in units of the last place.
void AddUlps(Fixed& a, uint32_t ulps, int n) {
    uint64_t carry = ulps;
    for (int i = 0; i < n && carry != 0; ++i) {
        const uint64_t t = static_cast<uint64_t>(a.w[i]) + carry;
        a.w[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
}

void SubUlps(Fixed& a, uint32_t ulps, int n) {
    uint32_t borrow = ulps;
    for (int i = 0; i < n && borrow != 0; ++i) {
        const uint64_t t = static_cast<uint64_t>(a.w[i]) - borrow;
        a.w[i] = static_cast<uint32_t>(t);
        borrow = static_cast<uint32_t>(t >> 63);
    }
}

void Negate(Fixed& a, int n) {
    for (int i = 0; i < n; ++i) a.w[i] = ~a.w[i];
    AddUlps(a, 1, n);
}

// Unsigned a < b.
bool Less(const Fixed& a, const Fixed& b, int n) {
    for (int i = n - 1; i >= 0; --i)
        if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
    return false;
}

// out = a * m (unsigned, no overflow expected).
void MulSmall(const Fixed& a, uint32_t m, Fixed& out, int n) {
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
        const uint64_t t = static_cast<uint64_t>(a.w[i]) * m + carry;
        out.w[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
}

// a = floor(a / d), unsigned.
void DivSmall(Fixed& a, uint32_t d, int n) {
    uint64_t rem = 0;
    for (int i = n - 1; i >= 0; --i) {
        const uint64_t cur = (rem << 32) | a.w[i];
        a.w[i] = static_cast<uint32_t>(cur / d);
        rem = cur % d;
    }
}

// out = floor(a * b) at F fraction limbs; unsigned, product below 2^32.
// The truncation error is below one unit in the last place.
void MulTrunc(const Fixed& a, const Fixed& b, Fixed& out, int fraction_limbs) {
    const int n = fraction_limbs + 1;
    uint32_t p[2 * kMaxLimbs];
    for (int i = 0; i < 2 * n; ++i) p[i] = 0;
    for (int i = 0; i < n; ++i) {
        uint64_t carry = 0;
        const uint64_t ai = a.w[i];
        for (int j = 0; j < n; ++j) {
            const uint64_t t = ai * b.w[j] + p[i + j] + carry;  // < 2^64
            p[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        p[i + n] = static_cast<uint32_t>(carry);
    }
    for (int i = 0; i < n; ++i) out.w[i] = p[i + fraction_limbs];
}

// ln2 truncated to F fraction limbs (error below one unit in the last place).
void LoadLn2(Fixed& a, int fraction_limbs) {
    a.w[fraction_limbs] = 0;
    for (int i = 0; i < fraction_limbs; ++i) a.w[fraction_limbs - 1 - i] = kLn2Limbs[i];
}

// |x| exactly; requires 2^-54 <= |x| < 2^31 and F >= 4 (lowest bit >= 2^-106).
void LoadAbs(Fixed& a, double x, int fraction_limbs) {
    const int n = fraction_limbs + 1;
    SetZero(a, n);
    const uint64_t b = Bits(x) & kAbsMask;
    const uint64_t m = (b & 0x000fffffffffffffull) | 0x0010000000000000ull;
    const int shift = static_cast<int>(b >> 52) - 1075 + 32 * fraction_limbs;
    const int limb = shift >> 5;
    const int off = shift & 31;
    a.w[limb] |= static_cast<uint32_t>(m << off);
    if (limb + 1 < n) a.w[limb + 1] |= static_cast<uint32_t>(m >> (32 - off));
    if (limb + 2 < n && off != 0) a.w[limb + 2] |= static_cast<uint32_t>(m >> (64 - off));
}

inline uint32_t BitAt(const Fixed& a, int i) {
    return i < 0 ? 0u : (a.w[i >> 5] >> (i & 31)) & 1u;
}

// Any of bits [0, i) set?
bool AnyBitBelow(const Fixed& a, int i) {
    if (i <= 0) return false;
    const int full = i >> 5;
    for (int l = 0; l < full; ++l)
        if (a.w[l] != 0) return true;
    const int rest = i & 31;
    return rest != 0 && (a.w[full] & ((1u << rest) - 1u)) != 0;
}

// RN(v * 2^k) for unsigned v with F fraction limbs, including subnormal
// results, overflow to +inf and underflow to +0; ties to even.
double RoundScaled(const Fixed& v, int fraction_limbs, int k) {
    int top = fraction_limbs;
    while (top >= 0 && v.w[top] == 0) --top;
    if (top < 0) return 0.0;
    int msb = top * 32 + 31;
    while (((v.w[top] >> (msb & 31)) & 1u) == 0) --msb;
    int e = msb - 32 * fraction_limbs + k;  // v * 2^k in [2^e, 2^(e+1))
    if (e > 1023) return FromBits(kInfBits);
    const int nbits = e >= -1022 ? 53 : e + 1075;  // significant bits kept
    if (nbits < 0) return 0.0;                     // below 2^-1075
    const int lsb = msb - nbits + 1;
    uint64_t q = 0;
    for (int i = msb; i >= lsb; --i) q = (q << 1) | BitAt(v, i);
    const bool round = BitAt(v, lsb - 1) != 0;
    const bool sticky = AnyBitBelow(v, lsb - 1);
    if (round && (sticky || (q & 1u) != 0)) ++q;
    if (e < -1022) return FromBits(q);  // subnormal; q == 2^52 is the least normal
    if (q == (1ull << 53)) {
        q >>= 1;
        if (++e > 1023) return FromBits(kInfBits);
    }
    return FromBits((static_cast<uint64_t>(e + 1023) << 52) | (q & 0x000fffffffffffffull));
}

// s = sum of r^i/i! for 0 <= r < 0.7, each term truncated twice (after the
// product and after the division), which keeps every computed term within
// 2 units of the exact one. Returns the index m of the first term that
// truncated to zero; the total error is then below (2m + 3) units.
int TaylorExp(const Fixed& r, Fixed& s, int fraction_limbs) {
    const int n = fraction_limbs + 1;
    Fixed term = r;
    s = r;
    s.w[fraction_limbs] += 1;
    for (int m = 2;; ++m) {
        Fixed next;
        MulTrunc(term, r, next, fraction_limbs);
        DivSmall(next, static_cast<uint32_t>(m), n);
        if (IsZero(next, n)) return m;
        Add(s, next, n);
        term = next;
    }
}

// e^x (base2 == false) or 2^x, for finite x with 2^-54 <= |x|, x in
// [-746, 710] for e^x and (-1076, 1024) for 2^x.
double FallbackCore(double x, bool base2) {
    double nearest = 0.0;
    for (const int fraction_limbs : kFallbackPrecisions) {
        const int n = fraction_limbs + 1;
        Fixed ln2, r;
        LoadLn2(ln2, fraction_limbs);
        LoadAbs(r, x, fraction_limbs);
        if (x < 0) Negate(r, n);
        int k;
        uint32_t reduction_error;  // bound on |r - r_exact| in units in the last place
        if (!base2) {
            // r = x - k*ln2 in [0, ln2); exact apart from ln2's truncation,
            // which costs < |k| units in r and < 2|k| units in e^r.
            k = static_cast<int>(x * kInvLn2);
            Fixed kln2;
            MulSmall(ln2, static_cast<uint32_t>(k < 0 ? -k : k), kln2, n);
            if (k >= 0)
                Sub(r, kln2, n);
            else
                Add(r, kln2, n);
            while (IsNegative(r, n)) {
                Add(r, ln2, n);
                --k;
            }
            while (!Less(r, ln2, n)) {
                Sub(r, ln2, n);
                ++k;
            }
            reduction_error = static_cast<uint32_t>(k < 0 ? -k : k);
        } else {
            // f = x - floor(x) exactly, then r = f*ln2 with < 2 units error.
            k = static_cast<int>(x);
            if (x < static_cast<double>(k)) --k;
            r.w[fraction_limbs] -= static_cast<uint32_t>(k);
            Fixed f = r;
            MulTrunc(f, ln2, r, fraction_limbs);
            reduction_error = 2;
        }
        Fixed s;
        const int terms = TaylorExp(r, s, fraction_limbs);
        // |e^r' - e^r| <= 2.0001 |r' - r| since r, r' < 0.7; Taylor adds < 2m + 3.
        const uint32_t bound = 2u * static_cast<uint32_t>(terms) + 3u * reduction_error + 8u;
        Fixed lo = s, hi = s;
        SubUlps(lo, bound, n);
        AddUlps(hi, bound, n);
        const double down = RoundScaled(lo, fraction_limbs, k);
        const double up = RoundScaled(hi, fraction_limbs, k);
        if (Bits(down) == Bits(up)) return down;
        nearest = RoundScaled(s, fraction_limbs, k);
    }
    return nearest;
}

// ---------------------------------------------------------------------------
// Special values shared by the public functions and the test hooks
// ---------------------------------------------------------------------------

// Returns true and sets *out for NaN, tiny and out-of-range x.
inline bool ExpSpecial(double x, double& out) {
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
        const int n = static_cast<int>(x);
        if (static_cast<double>(n) != x) return false;
        out = n >= -1022 ? Pow2(n) : FromBits(1ull << (n + 1074));
    }
    return true;
}

}  // namespace

const double kFastPathRelError = kRelErrorBound;

bool ExpFastPath(double x, double* result) {
    if (!InExpFastRange(x)) return false;
    double hi, lo, rounded;
    int scale;
    ExpReduce(x, hi, lo, scale);
    if (!RoundingTest(hi, lo, rounded)) return false;
    *result = rounded * Pow2(scale);
    return true;
}

bool Exp2FastPath(double x, double* result) {
    if (!InExp2FastRange(x)) return false;
    double hi, lo, rounded;
    int scale;
    Exp2Reduce(x, hi, lo, scale);
    if (!RoundingTest(hi, lo, rounded)) return false;
    *result = rounded * Pow2(scale);
    return true;
}

bool ExpFastApproximation(double x, FastApproximation* out) {
    if (!InExpFastRange(x)) return false;
    ExpReduce(x, out->hi, out->lo, out->scale);
    return true;
}

bool Exp2FastApproximation(double x, FastApproximation* out) {
    if (!InExp2FastRange(x)) return false;
    Exp2Reduce(x, out->hi, out->lo, out->scale);
    return true;
}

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

bool ExpFirstStage(double x, double* result) { return StageExp(x, *result); }

bool ExpFirstStageApproximation(double x, FirstStageApproximation* out) {
    if (!InStageRange(x)) return false;
    const StageApproximation s = StageApproximate(x);
    out->hi = s.hi;
    out->tail = s.tail;
    out->scale = StageScaleOf(static_cast<uint32_t>(s.shifted));
    return true;
}

const double kFirstStageRelError = kStageRelErrorBound;

const Constants& ConstantsForTesting() {
    static const Constants constants = {
        kCoarse, kFine, 64, {kL1, kL2, kL3}, kInvL, {kLn2Hi, kLn2Lo},
        kInvLn2, {kC3, kC4, kC5}, kLn2Limbs, kLn2LimbCount,
        kStageTable, 1 << kStageTableBits, {kStageL1, kStageL2}, kStageInvL,
    };
    return constants;
}

// ---------------------------------------------------------------------------
// Batch kernels
// ---------------------------------------------------------------------------

namespace {

// What ExpCorrectlyRounded does once the first stage has declined.
double ExpAfterFirstStage(double x) {
    double result;
    if (ExpFastPath(x, &result)) return result;
    if (ExpSpecial(x, result)) return result;
    return FallbackCore(x, false);
}

void ExpBatchPortable(const double* x, double* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out[i] = ExpCorrectlyRounded(x[i]);
}

// Stores the decided lanes of a kernel's block and finishes the others on
// the scalar path. xs holds the block's arguments: out may be x itself.
inline void StoreBlock(const double* xs, const double* ys, int lanes, int decided, double* out) {
    for (int lane = 0; lane < lanes; ++lane)
        out[lane] = (decided >> lane) & 1 ? ys[lane] : ExpAfterFirstStage(xs[lane]);
}

#if defined(FRACTAL_EXACT_EXP_SSE2)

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

#endif  // FRACTAL_EXACT_EXP_SSE2

#if defined(FRACTAL_EXACT_EXP_AVX2)

// StageExpSse2 on four lanes. Only reached after the processor has reported
// AVX2; every function compiled for it stays in this file's internal scope,
// so no out-of-line copy built for AVX2 can be picked up elsewhere.
__attribute__((target("avx2"))) inline int StageExpAvx2(__m256d x, __m256d* result) {
    const __m256d in_range =
        _mm256_cmp_pd(_mm256_and_pd(x, _mm256_castsi256_pd(_mm256_set1_epi64x(kAbsMask))),
                      _mm256_set1_pd(kStageMax), _CMP_LE_OQ);
    const __m256d shifter = _mm256_set1_pd(kShifter);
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
    const __m256d bound = _mm256_mul_pd(table_hi, _mm256_set1_pd(kStageRelErrorBound));
    const __m256d lo = _mm256_add_pd(table_hi, _mm256_sub_pd(tail, bound));
    const __m256d hi = _mm256_add_pd(table_hi, _mm256_add_pd(tail, bound));

    const __m256i scale = _mm256_slli_epi64(_mm256_sub_epi64(k, j), 52 - kStageTableBits);
    *result = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(lo), scale));
    return _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(lo, hi, _CMP_EQ_OQ), in_range));
}

__attribute__((target("avx2"))) void ExpBatchAvx2(const double* x, double* out,
                                                  std::size_t count) {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d v = _mm256_loadu_pd(x + i);
        __m256d y;
        const int decided = StageExpAvx2(v, &y);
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

#endif  // FRACTAL_EXACT_EXP_AVX2

using BatchFunction = void (*)(const double*, double*, std::size_t);

BatchFunction BatchFunctionFor(BatchKernel kernel) {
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
    if (StageExp(x, result)) return result;
    return ExpAfterFirstStage(x);
}

void ExpCorrectlyRoundedBatch(const double* x, double* out, std::size_t count) {
    static const exact_exp_internal::BatchFunction batch =
        exact_exp_internal::FastestBatchFunction();
    batch(x, out, count);
}

double Exp2CorrectlyRounded(double x) {
    using namespace exact_exp_internal;
    double result;
    if (Exp2FastPath(x, &result)) return result;
    if (Exp2Special(x, result)) return result;
    return FallbackCore(x, true);
}

}  // namespace fractal
