// The dialog's text conversions and the rules that turn entries into build
// values.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Conversions.h"

namespace fractal::settings {
namespace {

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
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.name;
}

TEST(IntToStr, PlainDigits) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(346), "346");
  EXPECT_EQ(IntToStr(-2147483647 - 1), "-2147483648");
}

TEST(StrToInt, AcceptsDecimalIntegersOnly) {
  EXPECT_EQ(StrToInt("257"), 257);
  EXPECT_EQ(StrToInt(" -12 "), -12);
  EXPECT_EQ(StrToInt("+5"), 5);
  EXPECT_EQ(StrToInt("-2147483648"), std::numeric_limits<std::int32_t>::min());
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
  for (const char* text : {"", " ", "abc", "1e", "e5", ".", "inf", "nan", "0x1p3", "1,5",
                           "1e400", "--1", "12.7.1"}) {
    EXPECT_THROW(StrToFloat(text), ConversionError) << '"' << text << '"';
  }
}

TEST(EntryRules, SeedTruncatesAndKeepsLow32Bits) {
  EXPECT_EQ(SeedFromText("12.7"), 12);
  EXPECT_EQ(SeedFromText("-3.9"), -3);
  EXPECT_EQ(SeedFromText("1E3"), 1000);
  EXPECT_EQ(SeedFromText("3000000000"), -1294967296);
  EXPECT_EQ(SeedFromText("4294967296.5"), 0);
  EXPECT_THROW(SeedFromText("1e19"), ConversionError);  // beyond 64 bits
  EXPECT_THROW(SeedFromText(""), ConversionError);
}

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
