#include "Conversions.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace fractal::settings {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text without surrounding blanks, or a raise when nothing is left.
std::string Trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  if (begin == end) throw ConversionError(text);
  return text.substr(begin, end - begin);
}

// Checks the decimal-number grammar, so that strtod sees nothing else
// (no hex, no inf or nan, no locale-specific forms).
bool IsDecimalNumber(const std::string& s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == s.size();
}

// Roughly the power of ten of a nonzero decimal number that passed
// IsDecimalNumber: enough to tell overflow from underflow.
long DecimalExponent(const std::string& s) {
  long position = 0;  // digits before the point, counted from the first nonzero one
  bool seenNonzero = false;
  bool afterPoint = false;
  std::size_t i = 0;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      afterPoint = true;
    } else if (IsDigit(s[i])) {
      if (s[i] != '0') seenNonzero = true;
      if (seenNonzero && !afterPoint) ++position;
      if (!seenNonzero && afterPoint) --position;
    }
  }
  long exponent = 0;
  if (i < s.size()) {
    const bool negative = i + 1 < s.size() && s[i + 1] == '-';
    for (++i; i < s.size(); ++i) {
      if (IsDigit(s[i]) && exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return position + exponent;
}

// value truncated toward zero as a 64-bit integer, or a raise when it does
// not fit.
std::int64_t TruncateTo64(double value, const std::string& text) {
  const double truncated = std::trunc(value);
  // 2^63 is exactly representable; every double below it fits.
  if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) {
    throw ConversionError(text);
  }
  return static_cast<std::int64_t>(truncated);
}

}  // namespace

ConversionError::ConversionError(const std::string& text)
    : std::runtime_error("'" + text + "' is not a valid number"), text_(text) {}

std::int32_t StrToInt(const std::string& text) {
  const std::string s = Trimmed(text);
  std::size_t i = 0;
  const bool negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') ++i;
  if (i == s.size()) throw ConversionError(text);
  std::int64_t value = 0;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) throw ConversionError(text);
    value = value * 10 + (s[i] - '0');
    if (value > std::int64_t{1} << 31) throw ConversionError(text);
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) throw ConversionError(text);
  return static_cast<std::int32_t>(value);
}

double StrToFloat(const std::string& text) {
  const std::string s = Trimmed(text);
  if (!IsDecimalNumber(s)) throw ConversionError(text);
  // from_chars is independent of the host's locale and rounds to nearest.
  const std::size_t start = s[0] == '+' ? 1 : 0;
  double value = 0;
  const std::from_chars_result result = std::from_chars(s.data() + start, s.data() + s.size(), value);
  if (result.ec == std::errc::result_out_of_range && result.ptr == s.data() + s.size()) {
    // Too small for a double gives a signed zero; too large raises.
    if (DecimalExponent(s) > 0) throw ConversionError(text);
    return s[0] == '-' ? -0.0 : 0.0;
  }
  if (result.ec != std::errc() || result.ptr != s.data() + s.size()) throw ConversionError(text);
  return value;
}

std::string IntToStr(std::int32_t value) { return std::to_string(value); }

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  // Round to 15 significant digits first; the layout depends on the rounded exponent.
  char scientific[40];
  const std::to_chars_result written =
      std::to_chars(scientific, scientific + sizeof scientific - 1, value,
                    std::chars_format::scientific, 14);
  *written.ptr = '\0';
  const char* exponentText = std::strchr(scientific, 'e');
  const int exponent = std::atoi(exponentText + 1);
  std::string digits;
  for (const char* p = scientific; p < exponentText; ++p) {
    if (IsDigit(*p)) digits += *p;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const std::string sign = value < 0 ? "-" : "";

  if (exponent >= 15 || exponent < -5) {
    std::string mantissa = digits.substr(0, 1);
    if (digits.size() > 1) mantissa += "." + digits.substr(1);
    return sign + mantissa + "E" + std::to_string(exponent);
  }
  if (exponent >= 0) {
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) return sign + digits + std::string(whole - digits.size(), '0');
    return sign + digits.substr(0, whole) + "." + digits.substr(whole);
  }
  return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
}

std::optional<float> NearestFloat(double value) {
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  // Halfway between the largest float and the next power of two: from here
  // on, rounding to float would overflow.
  constexpr double kOverflowThreshold = 340282356779733661637539395458142568448.0;
  if (!(std::fabs(value) < kOverflowThreshold)) return std::nullopt;  // NaN too
  if (std::fabs(value) > kFloatMax) {
    return value > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  }
  return static_cast<float>(value);
}

std::optional<std::int32_t> TruncateToInt32(double value) {
  const double truncated = std::trunc(value);
  if (!(truncated >= -2147483648.0 && truncated <= 2147483647.0)) return std::nullopt;
  return static_cast<std::int32_t>(truncated);
}

float SpacingFromText(const std::string& text) {
  const std::optional<float> spacing = NearestFloat(StrToFloat(text));
  if (!spacing) throw ConversionError(text);
  return *spacing;
}

std::int32_t SeedFromText(const std::string& text) {
  const std::int64_t wide = TruncateTo64(StrToFloat(text), text);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
}

std::int32_t MaxHeightFromText(const std::string& text) {
  const std::optional<std::int32_t> height = TruncateToInt32(StrToFloat(text));
  if (!height) throw ConversionError(text);
  return *height;
}

}  // namespace fractal::settings
