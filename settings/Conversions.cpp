#include "Conversions.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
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

// A number that passed IsDecimalNumber, as 0.digits x 10^exponent with the
// digits running from the first nonzero one to the last: leading and
// trailing zeros, however many, only move the exponent. digits is empty for
// zero.
struct NormalizedDecimal {
  bool negative = false;
  std::string digits;
  std::int64_t exponent = 0;
};

// Exponent texts are cut off here. Every text long enough to reach it by its
// zeros would need petabytes, so a saturated exponent is still certainly far
// out of the double range, in the right direction.
constexpr std::int64_t kExponentLimit = 1'000'000'000'000'000;

NormalizedDecimal Normalize(const std::string& s) {
  NormalizedDecimal number;
  std::size_t i = 0;
  number.negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') ++i;
  std::int64_t wholeDigits = 0;        // digits before the point
  std::int64_t digitsSeen = 0;         // digits before and after it
  std::int64_t firstNonzero = -1;      // among those
  std::size_t lastNonzeroLength = 0;   // number.digits up to its last nonzero one
  bool afterPoint = false;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      afterPoint = true;
      continue;
    }
    if (!afterPoint) ++wholeDigits;
    if (s[i] != '0' && firstNonzero < 0) firstNonzero = digitsSeen;
    ++digitsSeen;
    if (firstNonzero >= 0) {
      number.digits += s[i];
      if (s[i] != '0') lastNonzeroLength = number.digits.size();
    }
  }
  number.digits.resize(lastNonzeroLength);
  if (number.digits.empty()) return number;

  std::int64_t exponent = 0;
  if (i < s.size()) {
    const bool negative = s[i + 1] == '-';
    for (++i; i < s.size(); ++i) {
      if (IsDigit(s[i]) && exponent < kExponentLimit) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // Both terms are bounded by the text's length or by the limit: no overflow.
  number.exponent = wholeDigits - firstNonzero + exponent;
  return number;
}

// The largest double's first fifteen digits, cut off rather than rounded.
constexpr const char* kLargestDoubleDigits = "179769313486231";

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

namespace {

// from_chars of a double where the standard library has it; elsewhere
// (WebAssembly's library has no floating-point from_chars) strtod, also
// correctly rounded, in the only locale there is.
std::from_chars_result ReadDouble(const std::string& text, double& value) {
#if defined(__cpp_lib_to_chars)
  return std::from_chars(text.data(), text.data() + text.size(), value);
#else
  errno = 0;
  char* end = nullptr;
  const double read = std::strtod(text.c_str(), &end);
  std::from_chars_result result{end, std::errc()};
  if (errno == ERANGE && (read == 0 || std::isinf(read))) {
    result.ec = std::errc::result_out_of_range;
  } else {
    value = read;
  }
  return result;
#endif
}

// value rounded to 15 significant digits, as d.dddddddddddddde+X, into text.
void PrintScientific14(double value, char* text, std::size_t size) {
#if defined(__cpp_lib_to_chars)
  const std::to_chars_result written = std::to_chars(text, text + size - 1, value, std::chars_format::scientific, 14);
  *written.ptr = '\0';
#else
  std::snprintf(text, size, "%.14e", value);
#endif
}

}  // namespace

double StrToFloat(const std::string& text) {
  const std::string s = Trimmed(text);
  if (!IsDecimalNumber(s)) throw ConversionError(text);
  const NormalizedDecimal number = Normalize(s);
  const double zero = number.negative ? -0.0 : 0.0;
  // 0.d x 10^e lies in [10^(e-1), 10^e): from e = 310 on it is beyond the
  // largest double (about 1.8 x 10^308); up to e = -324 it is below half the
  // smallest one (about 4.9 x 10^-324) and rounds to zero.
  if (number.digits.empty() || number.exponent <= -324) return zero;
  if (number.exponent >= 310) throw ConversionError(text);
  // The rest, rewritten with a small exponent, goes to from_chars, which is
  // independent of the host's locale and rounds correctly to nearest.
  const std::string normalized = (number.negative ? "-0." : "0.") + number.digits + "e" +
                                 std::to_string(number.exponent);
  double value = 0;
  const std::from_chars_result result = ReadDouble(normalized, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Too small for a double gives a signed zero; too large raises.
    if (number.exponent > 0) throw ConversionError(text);
    return zero;
  }
  if (result.ec != std::errc() || result.ptr != normalized.data() + normalized.size()) {
    throw ConversionError(text);
  }
  return value;
}

std::string IntToStr(std::int32_t value) { return std::to_string(value); }

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  // Round to 15 significant digits first; the layout depends on the rounded exponent.
  char scientific[40];
  PrintScientific14(value, scientific, sizeof scientific);
  const char* exponentText = std::strchr(scientific, 'e');
  const int exponent = std::atoi(exponentText + 1);
  std::string digits;
  for (const char* p = scientific; p < exponentText; ++p) {
    if (IsDigit(*p)) digits += *p;
  }
  // The few doubles nearest the top of the range round up past the largest
  // double (1.7976931348623157E308), to a text that reads back as an
  // overflow: they take the fifteen digits below it instead, which read back
  // to a double that prints the same.
  if (exponent == 308 && digits > kLargestDoubleDigits) digits = kLargestDoubleDigits;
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
