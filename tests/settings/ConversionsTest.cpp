// The dialog's text conversions and the rules that turn entries into build
// values.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Conversions.h"

namespace fractal::settings {
namespace {

// Each row pairs a double with its expected text. A widened float prints its binary value to
// fifteen significant digits, not the short text it was typed as, so 0.1f shows as
// 0.100000001490116. Sixteen digits before the point switch to a capital E with no plus sign or
// padded exponent. For example, 999999999999999.9 rounds to fifteen digits as 1000000000000000 and
// prints as 1E15, and 0.0000015 prints as 1.5E-6.
TEST(FloatToStr, GeneralFormatWithFifteenDigits) {
  struct Case {
    const char* name;
    double value;
    const char* text;
  };
  const Case cases[] = {
      {"whole number without a point", 30.0, "30"},
      {"short fraction", 2.5, "2.5"},
      {"float 0.1 widened", static_cast<double>(0.1f), "0.100000001490116"},
      {"float 30.1 widened", static_cast<double>(30.1f), "30.1000003814697"},
      {"negative", -7.25, "-7.25"},
      {"zero", 0.0, "0"},
      {"largest plain", 123456789012345.0, "123456789012345"},
      {"fifteen digits before the point go scientific", 1e15, "1E15"},
      {"rounding carries into the exponent", 999999999999999.9, "1E15"},
      {"smallest plain", 0.00001, "0.00001"},
      {"below it goes scientific", 0.0000015, "1.5E-6"},
      {"float max", static_cast<double>(std::numeric_limits<float>::max()), "3.40282346638529E38"},
  };
  // The row's name goes into the failure message, so a failing row can be told apart from the
  // others.
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.name;
}

TEST(IntToStr, PlainDigits) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(346), "346");
  // Written as a subtraction because 2147483648 alone does not fit an int and would make the
  // literal a wider type.
  EXPECT_EQ(IntToStr(-2147483647 - 1), "-2147483648");
}

TEST(StrToInt, AcceptsDecimalIntegersOnly) {
  EXPECT_EQ(StrToInt("257"), 257);
  EXPECT_EQ(StrToInt(" -12 "), -12);
  EXPECT_EQ(StrToInt("+5"), 5);
  EXPECT_EQ(StrToInt("-2147483648"), std::numeric_limits<std::int32_t>::min());
  // Refused: empty and blank text, fractions, exponents, hex, embedded spaces, a lone sign, and
  // values one past either end of the 32-bit range.
  for (const char* text : {"", "  ", "abc", "12.5", "1e3", "2147483648", "-2147483649", "0x10",
                           "1 2", "-", "99999999999999999999"}) {
    EXPECT_THROW(StrToInt(text), ConversionError) << '"' << text << '"';
  }
}

TEST(StrToFloat, AcceptsDecimalNumbersOnly) {
  EXPECT_EQ(StrToFloat("30"), 30.0);
  EXPECT_EQ(StrToFloat(" 12.7 "), 12.7);
  EXPECT_EQ(StrToFloat("1E3"), 1000.0);
  EXPECT_EQ(StrToFloat("-.5"), -0.5);
  EXPECT_EQ(StrToFloat("+2."), 2.0);
  EXPECT_EQ(StrToFloat("1e-400"), 0.0);  // too small for a double: zero
  // Overflow such as 1e400 is refused, while underflow reads as zero. Infinity and NaN names, hex
  // floats, comma decimals, a lone point and doubled signs are refused too.
  for (const char* text : {"", " ", "abc", "1e", "e5", ".", "inf", "nan", "0x1p3", "1,5",
                           "1e400", "--1", "12.7.1"}) {
    EXPECT_THROW(StrToFloat(text), ConversionError) << '"' << text << '"';
  }
}

// The exact midpoint between the largest double and 2^1024, and the whole
// number below it, all 309 digits.
constexpr const char* kMidpointAboveLargest =
    "179769313486231580793728971405303415079934132710037826936173778980444968"
    "292764750946649017977587207096330286416692887910946555547851940402630657"
    "488671505820681908902000708383676273854845817711531764475730270069855571"
    "366959622842914819860834936475292719074168444365510704342711559699508093"
    "042880177904174497792";
constexpr const char* kBelowMidpointAboveLargest =
    "179769313486231580793728971405303415079934132710037826936173778980444968"
    "292764750946649017977587207096330286416692887910946555547851940402630657"
    "488671505820681908902000708383676273854845817711531764475730270069855571"
    "366959622842914819860834936475292719074168444365510704342711559699508093"
    "042880177904174497791";

// Leading zeros, trailing zeros and the exponent's digits only move the
// decimal point: each value below, written with any count of them, reads as
// the same double or is refused the same way.
TEST(StrToFloat, ZerosAndLongExponentsKeepTheCorrectlyRoundedValue) {
  const double largest = std::numeric_limits<double>::max();
  const double smallest = std::numeric_limits<double>::denorm_min();
  struct Case {
    const char* name;
    const char* digits;       // the value is 0.digits x 10^exponent
    long long exponent;
    std::optional<double> value;  // nullopt: refused as too large
  };
  // The largest double has an odd significand, so the exact midpoint ties to even upward, reaching
  // 2^1024, which is refused. The two half-smallest rows sit on either side of half of denorm_min,
  // so one rounds up to it and the other down to zero.
  const Case cases[] = {
      {"one", "1", 1, 1.0},
      {"a fraction", "125", 0, 0.125},
      {"the largest double", "17976931348623157", 309, largest},
      {"just below the midpoint above it", "179769313486231580793", 309, largest},
      {"one below the midpoint", kBelowMidpointAboveLargest, 309, largest},
      {"the midpoint rounds to even, beyond", kMidpointAboveLargest, 309, std::nullopt},
      {"one digit into the overflow", "1", 310, std::nullopt},
      {"far beyond", "1", 1000000000, std::nullopt},
      {"the largest power of ten", "1", 309, 1e308},
      {"the smallest double", "5", -323, smallest},
      {"just above half the smallest", "24703282292062328", -323, smallest},
      {"just below half the smallest", "24703282292062327", -323, 0.0},
      {"far below", "1", -1000000000, 0.0},
  };
  for (const Case& c : cases) {
    const std::string digits = c.digits;
    // Pads each text with zeros well beyond the roughly 309 decimal digits a double's range needs.
    for (const std::size_t zeros : {std::size_t{0}, std::size_t{1}, std::size_t{400},
                                    std::size_t{110000}}) {
      const std::string padding(zeros, '0');
      // Zeros after the point divide by 10^zeros, so the exponent rises by as much. For "125" at 0
      // with one zero, the text is "0.0125e1", which is 0.125.
      const long long shifted = c.exponent + static_cast<long long>(zeros);
      // The value equals digits x 10^(exponent - length), and trailing zeros add another 10^zeros.
      // For "125" at 0 with one zero, the text is "01250e-4", which is also 0.125.
      const long long whole = c.exponent - static_cast<long long>(digits.size() + zeros);
      // The third form adds a minus sign, zeros before the point, and an explicitly signed,
      // zero-padded exponent with a capital E. For "125" with one zero, it is "-0.0125E+01".
      const std::string texts[] = {
          "0." + padding + digits + "e" + std::to_string(shifted),
          padding + digits + padding + "e" + std::to_string(whole),
          "-" + padding + "." + padding + digits + (shifted < 0 ? "E-" : "E+") + padding +
              std::to_string(shifted < 0 ? -shifted : shifted),
      };
      for (const std::string& text : texts) {
        const double sign = text[0] == '-' ? -1.0 : 1.0;
        if (c.value) {
          const double read = StrToFloat(text);
          EXPECT_EQ(read, sign * *c.value) << c.name << ", " << zeros << " zeros";
          // EXPECT_EQ counts -0.0 and 0.0 as equal, so signbit is what shows that a negative
          // underflow keeps its minus sign.
          EXPECT_EQ(std::signbit(read), sign < 0) << c.name << ", " << zeros << " zeros";
        } else {
          EXPECT_THROW(StrToFloat(text), ConversionError) << c.name << ", " << zeros << " zeros";
        }
      }
    }
  }
  // Exponents beyond 64 bits, and zero with any exponent.
  EXPECT_THROW(StrToFloat("1e99999999999999999999999"), ConversionError);
  // The 110001 zeros after the point lower the exponent only slightly, so the value is still far
  // too large and is refused.
  EXPECT_THROW(StrToFloat("0." + std::string(110000, '0') + "1e1000000000"), ConversionError);
  EXPECT_EQ(StrToFloat("1e-99999999999999999999999"), 0.0);
  EXPECT_TRUE(std::signbit(StrToFloat("-1e-99999999999999999999999")));
  // Zero with any exponent is zero, never refused as too large.
  EXPECT_EQ(StrToFloat("0e99999999999999999999999"), 0.0);
  EXPECT_EQ(StrToFloat(std::string(110000, '0') + "." + std::string(110000, '0')), 0.0);
}

// What FloatToStr prints, StrToFloat reads back, to a double that prints the
// same text and lies within the fifteen digits of the first.
TEST(FloatToStr, EveryFiniteDoubleReadsBack) {
  // The read double may differ from the original. Printing it again must still give the same text,
  // so the round trip settles after one step.
  const auto checkReadsBack = [](double value) {
    const std::string text = FloatToStr(value);
    double read = 0;
    // A fatal assertion returns only from this lambda, ending the checks for this one value.
    ASSERT_NO_THROW(read = StrToFloat(text)) << text;
    EXPECT_EQ(FloatToStr(read), text) << text;
    // Fifteen digits, and half the spacing of subnormals.
    EXPECT_LE(std::fabs(read - value),
              1e-14 * std::fabs(value) + std::numeric_limits<double>::denorm_min())
        << text;
    // A float, as the dialog shows it, comes back exactly.
    const float single = static_cast<float>(value);
    if (std::isfinite(single)) {
      // Fifteen digits are more than the nine a float needs to be told apart, so the widened float
      // reads back to itself.
      EXPECT_EQ(NearestFloat(StrToFloat(FloatToStr(single))), single) << single;
    }
  };
  const double largest = std::numeric_limits<double>::max();
  double nearTheTop = largest;
  // Walks the 64 doubles just below the largest, where the printed text must still read back
  // without being refused.
  for (int i = 0; i < 64; ++i) {
    checkReadsBack(nearTheTop);
    checkReadsBack(-nearTheTop);
    nearTheTop = std::nextafter(nearTheTop, 0.0);
  }
  // Subnormals, the smallest normal and the double just under it, the float limits, and the
  // plain-format boundaries from the first test.
  for (const double value : {std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::min(),
                             std::nextafter(std::numeric_limits<double>::min(), 0.0),
                             static_cast<double>(std::numeric_limits<float>::max()),
                             static_cast<double>(std::numeric_limits<float>::denorm_min()),
                             1e15, 999999999999999.9, 0.00001, 0.1, 1.0 / 3.0}) {
    checkReadsBack(value);
    checkReadsBack(-value);
  }
  // Doubles from every part of the range, from their bit patterns.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 20000; ++i) {
    // Unsigned arithmetic wraps modulo 2^64, so this is a linear congruential step.
    state = state * 6364136223846793005u + 1442695040888963407u;
    // Folds high bits into the low ones, so both the exponent and the mantissa vary between draws.
    const std::uint64_t bits = state ^ (state >> 29);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    // NaN and infinity patterns are skipped, since only finite doubles must round-trip.
    if (std::isfinite(value)) checkReadsBack(value);
  }
  // Rounding the sixteenth digit would end the text in 2. That text lies beyond the midpoint above
  // the largest double, which is refused, so the expected text ends in 1.
  EXPECT_EQ(FloatToStr(largest), "1.79769313486231E308");
  EXPECT_EQ(FloatToStr(-largest), "-1.79769313486231E308");
}

// The text reads as a double, is truncated toward zero, and keeps its low 32 bits as a signed
// value. For example, 3000000000 - 2^32 = -1294967296, and -2147483649 wraps to 2147483647.
TEST(EntryRules, SeedTruncatesAndKeepsLow32Bits) {
  EXPECT_EQ(SeedFromText("12.7"), 12);
  EXPECT_EQ(SeedFromText("-3.9"), -3);
  EXPECT_EQ(SeedFromText("1E3"), 1000);
  EXPECT_EQ(SeedFromText("3000000000"), -1294967296);
  EXPECT_EQ(SeedFromText("4294967296.5"), 0);
  EXPECT_EQ(SeedFromText("-4294967297"), -1);
  EXPECT_EQ(SeedFromText("-2147483649"), 2147483647);
  // Read as the nearest double: above 2^53 a whole number may name the one
  // beside it, and 2^53 keeps no low bits.
  EXPECT_EQ(SeedFromText("9007199254740993"), 0);
  EXPECT_EQ(SeedFromText("9007199254741001"), 8);  // the double 9007199254741000
  EXPECT_EQ(SeedFromText("9223372036854774784"), -1024);  // 2^63 - 1024, the last below 2^63
  // -2^63 fits in 64 bits, and its low 32 bits are all zero.
  EXPECT_EQ(SeedFromText("-9223372036854775808"), 0);
  EXPECT_THROW(SeedFromText("9223372036854775807"), ConversionError);  // reads as 2^63
  EXPECT_THROW(SeedFromText("1e19"), ConversionError);  // beyond 64 bits
  EXPECT_THROW(SeedFromText(""), ConversionError);
}

// Truncates toward zero like the seed, but out-of-range values are refused rather than wrapped.
TEST(EntryRules, MaxHeightTruncatesWithin32Bits) {
  EXPECT_EQ(MaxHeightFromText("999.9"), 999);
  EXPECT_EQ(MaxHeightFromText("500.9"), 500);
  EXPECT_EQ(MaxHeightFromText("-7.5"), -7);
  EXPECT_EQ(MaxHeightFromText("2147483647.9"), 2147483647);
  EXPECT_THROW(MaxHeightFromText("2147483648"), ConversionError);
  EXPECT_THROW(MaxHeightFromText("-3e9"), ConversionError);
}

TEST(EntryRules, SpacingIsTheNearestFloat) {
  EXPECT_EQ(SpacingFromText("30.1"), 30.1f);
  EXPECT_EQ(SpacingFromText("0.1"), 0.1f);
  // Just above the largest float still rounds to it; farther out no float fits.
  EXPECT_EQ(SpacingFromText("3.4028235e38"), std::numeric_limits<float>::max());
  // Lies beyond the largest float by more than half a step, so the nearest float would be infinite
  // and the text is refused.
  EXPECT_THROW(SpacingFromText("3.5e38"), ConversionError);
  EXPECT_THROW(SpacingFromText("-1e39"), ConversionError);
}

TEST(NumericConversions, NearestFloatAndTruncation) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(NearestFloat(0.1), 0.1f);
  EXPECT_EQ(NearestFloat(-1e300), std::nullopt);
  EXPECT_EQ(NearestFloat(inf), std::nullopt);
  EXPECT_EQ(NearestFloat(nan), std::nullopt);
  EXPECT_EQ(TruncateToInt32(123.9), 123);
  EXPECT_EQ(TruncateToInt32(-7.5), -7);
  EXPECT_EQ(TruncateToInt32(-2147483648.9), -2147483647 - 1);
  EXPECT_EQ(TruncateToInt32(2147483648.0), std::nullopt);
  EXPECT_EQ(TruncateToInt32(nan), std::nullopt);
  EXPECT_EQ(TruncateToInt32(-inf), std::nullopt);
}

}  // namespace
}  // namespace fractal::settings
