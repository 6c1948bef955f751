// The exponential's last resort: fixed-point multi-word evaluation with a
// proven error bound.
#include "ExactExpDetail.h"

namespace fractal {
namespace exact_exp_internal {

const uint32_t kLn2Limbs[kLn2LimbCount] = {
    0xB17217F7, 0xD1CF79AB, 0xC9E3B398, 0x03F2F6AF, 0x40F34326, 0x7298B62D,
    0x8A0D175B, 0x8BAAFA2B, 0xE7B87620, 0x6DEBAC98, 0x559552FB, 0x4AFA1B10,
    0xED2EAE35, 0xC1382144, 0x27573B29, 0x1169B825, 0x3E96CA16, 0x224AE8C5,
    0x1ACBDA11, 0x317C387E, 0xB9EA9BC3, 0xB136603B, 0x256FA0EC, 0x7657F74B,
};

namespace {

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

}  // namespace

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

}  // namespace exact_exp_internal
}  // namespace fractal
