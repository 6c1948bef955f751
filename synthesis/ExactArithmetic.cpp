#include "ExactArithmetic.h"

namespace fractal::exact {
namespace {

constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;

int LeadingZeros(std::uint64_t value) { return __builtin_clzll(value); }

bool IsFinite(double value) { return value - value == 0; }

SoftExtended Zero(bool negative) { return {0, 0, negative}; }

// Rounds the 128-bit magnitude high:low (value = high:low * 2^(exponent - 64),
// high's top bit set) to its top 64 bits, to nearest with ties to even.
SoftExtended RoundToSignificand(std::uint64_t high, std::uint64_t low, std::int32_t exponent,
                                bool negative) {
  const bool roundUp = low > kTopBit || (low == kTopBit && (high & 1) != 0);
  if (roundUp) {
    ++high;
    if (high == 0) {
      high = kTopBit;
      ++exponent;
    }
  }
  return {high, exponent, negative};
}

// value's significand rounded to keepBits bits (0 <= keepBits <= 64), to
// nearest with ties to even; returns the rounded integer and sets *scale so
// that the result is rounded * 2^scale. Also gives the exact remainder
// value - rounded * 2^scale as remainder * 2^exponent.
struct Rounded {
  std::uint64_t integer;
  std::int32_t scale;
  std::int64_t remainder;  // only filled when keepBits >= 53
};

Rounded RoundToBits(SoftExtended value, int keepBits) {
  if (keepBits >= 64) return {value.significand, value.exponent, 0};
  const int shift = 64 - keepBits;
  if (shift == 64) {
    const bool up = value.significand > kTopBit;
    return {up ? 1u : 0u, value.exponent + 64, 0};
  }
  const std::uint64_t kept = value.significand >> shift;
  const std::uint64_t rest = value.significand & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  const bool up = rest > half || (rest == half && (kept & 1) != 0);
  const std::int64_t remainder =
      static_cast<std::int64_t>(rest) - (up ? static_cast<std::int64_t>(half) * 2 : 0);
  return {kept + (up ? 1u : 0u), value.exponent + shift, remainder};
}

double Signed(double magnitude, bool negative) { return negative ? -magnitude : magnitude; }

double PowerOfTwo(int exponent) {  // exponent in [-1022, 1023]
  return DoubleFromBits(static_cast<std::uint64_t>(exponent + 1023) << 52);
}

// integer * 2^exponent, exact whenever the result is a normal double. Not the
// platform's ldexp: on 32-bit x86 that one may run on the x87 unit and round
// to whatever precision the calling thread has set.
double ScaledInteger(std::int64_t integer, std::int32_t exponent) {
  double value = static_cast<double>(integer);  // |integer| < 2^54 here: exact
  while (exponent > 1023) {
    value *= PowerOfTwo(1023);
    exponent -= 1023;
  }
  while (exponent < -1022) {
    value *= PowerOfTwo(-1022);
    exponent += 1022;
  }
  return value * PowerOfTwo(exponent);
}

}  // namespace

SoftExtended SoftFromDouble(double value) {
  const std::uint64_t bits = BitsOf(value);
  const bool negative = (bits >> 63) != 0;
  const int biasedExponent = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  if (biasedExponent == 0 && mantissa == 0) return Zero(negative);
  std::int32_t exponent;
  if (biasedExponent == 0) {
    exponent = -1074;
  } else {
    mantissa |= std::uint64_t{1} << 52;
    exponent = biasedExponent - 1075;
  }
  const int shift = LeadingZeros(mantissa);
  return {mantissa << shift, exponent - shift, negative};
}

SoftExtended SoftFromExtended(Extended value) {
  return SoftAdd(SoftFromDouble(value.hi), SoftFromDouble(value.lo));
}

SoftExtended SoftAdd(SoftExtended a, SoftExtended b) {
  if (a.significand == 0) {
    if (b.significand == 0) return Zero(a.negative && b.negative);
    return b;
  }
  if (b.significand == 0) return a;
  if (b.exponent > a.exponent || (b.exponent == a.exponent && b.significand > a.significand)) {
    const SoftExtended larger = b;
    b = a;
    a = larger;
  }
  // Align b to a in a 128-bit field; bits below it fold into a sticky bit.
  const std::int64_t shift = static_cast<std::int64_t>(a.exponent) - b.exponent;
  std::uint64_t bHigh = 0;
  std::uint64_t bLow = 0;
  bool sticky = false;
  if (shift == 0) {
    bHigh = b.significand;
  } else if (shift < 64) {
    bHigh = b.significand >> shift;
    bLow = b.significand << (64 - shift);
  } else if (shift == 64) {
    bLow = b.significand;
  } else if (shift < 128) {
    bLow = b.significand >> (shift - 64);
    sticky = (b.significand << (128 - shift)) != 0;
  } else {
    sticky = true;
  }
  // The sticky bit sits 63 places below the rounding bit; a subtraction can
  // move it up by at most one place, since it is only set when b < a / 2^63.
  bLow |= sticky ? 1u : 0u;

  std::int32_t exponent = a.exponent;
  std::uint64_t high;
  std::uint64_t low;
  if (a.negative == b.negative) {
    low = bLow;
    high = a.significand + bHigh;
    if (high < a.significand) {  // carry out of the top word
      low = (low >> 1) | (high << 63) | (low & 1);
      high = (high >> 1) | kTopBit;
      ++exponent;
    }
  } else {
    low = 0 - bLow;
    high = a.significand - bHigh - (bLow != 0 ? 1u : 0u);
    if (high == 0 && low == 0) return Zero(false);
    if (high == 0) {
      high = low;
      low = 0;
      exponent -= 64;
    }
    const int normalize = LeadingZeros(high);
    if (normalize > 0) {
      high = (high << normalize) | (low >> (64 - normalize));
      low <<= normalize;
      exponent -= normalize;
    }
  }
  return RoundToSignificand(high, low, exponent, a.negative);
}

SoftExtended SoftMultiply(SoftExtended a, SoftExtended b) {
  const bool negative = a.negative != b.negative;
  if (a.significand == 0 || b.significand == 0) return Zero(negative);
  // 64 x 64 -> 128 bits from 32-bit pieces (no 128-bit integer type on 32-bit targets).
  const std::uint64_t aLow = a.significand & 0xFFFFFFFFu;
  const std::uint64_t aHigh = a.significand >> 32;
  const std::uint64_t bLow = b.significand & 0xFFFFFFFFu;
  const std::uint64_t bHigh = b.significand >> 32;
  const std::uint64_t lowLow = aLow * bLow;
  const std::uint64_t lowHigh = aLow * bHigh;
  const std::uint64_t highLow = aHigh * bLow;
  const std::uint64_t highHigh = aHigh * bHigh;
  const std::uint64_t middle = (lowLow >> 32) + (lowHigh & 0xFFFFFFFFu) + (highLow & 0xFFFFFFFFu);
  std::uint64_t low = (middle << 32) | (lowLow & 0xFFFFFFFFu);
  std::uint64_t high = highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32);
  std::int32_t exponent = a.exponent + b.exponent + 64;
  if ((high & kTopBit) == 0) {
    high = (high << 1) | (low >> 63);
    low <<= 1;
    --exponent;
  }
  return RoundToSignificand(high, low, exponent, negative);
}

SoftExtended SoftScaleByPowerOfTwo(SoftExtended a, int power) {
  if (a.significand != 0) a.exponent += power;
  return a;
}

Extended SoftToExtended(SoftExtended value) {
  if (value.significand == 0) return {Signed(0.0, value.negative), 0.0};
  const Rounded rounded = RoundToBits(value, 53);
  const double hi = ScaledInteger(static_cast<std::int64_t>(rounded.integer), rounded.scale);
  const double lo = ScaledInteger(rounded.remainder, value.exponent);
  return {Signed(hi, value.negative), Signed(lo, value.negative)};
}

float SoftToFloat(SoftExtended value) {
  if (value.significand == 0) return value.negative ? -0.0f : 0.0f;
  // value lies in [2^top, 2^(top + 1)); floats below 2^-126 keep fewer bits.
  const std::int64_t top = static_cast<std::int64_t>(value.exponent) + 63;
  const std::int64_t keepBits = top >= -126 ? 24 : top + 150;
  if (keepBits < 0) return value.negative ? -0.0f : 0.0f;  // below half the least subnormal
  const Rounded rounded = RoundToBits(value, static_cast<int>(keepBits));
  // Exact in double; NarrowToFloat turns a rounding up to 2^128 into infinity.
  const double magnitude = ScaledInteger(static_cast<std::int64_t>(rounded.integer), rounded.scale);
  return NarrowToFloat(Signed(magnitude, value.negative));
}

Extended AverageOfFourSlow(float a, float b, float c, float d) {
  const double plainSum = ((static_cast<double>(a) + b) + c) + d;
  if (!IsFinite(plainSum)) {
    // Infinities and NaNs: the plain sum is the extended one; NaNs are canonical.
    if (plainSum != plainSum) return {std::numeric_limits<double>::quiet_NaN(), 0.0};
    return {plainSum * 0.25, 0.0};
  }
  SoftExtended sum = SoftAdd(SoftFromDouble(a), SoftFromDouble(b));
  sum = SoftAdd(sum, SoftFromDouble(c));
  sum = SoftAdd(sum, SoftFromDouble(d));
  return SoftToExtended(SoftScaleByPowerOfTwo(sum, -2));
}

float AddAndNarrowSlow(Extended average, float offset) {
  if (!IsFinite(average.hi) || !IsFinite(offset)) {
    return NarrowToFloat(average.hi + static_cast<double>(offset));
  }
  return SoftToFloat(SoftAdd(SoftFromExtended(average), SoftFromDouble(offset)));
}

}  // namespace fractal::exact
