// Text conversions of the parameters dialog, and the rules that turn its
// entries into build values. The command-line generator uses the same ones,
// so the same text gives the same terrain in both.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace fractal::settings {

// Raised by the conversions on text they do not accept.
class ConversionError : public std::runtime_error {
 public:
  explicit ConversionError(const std::string& text);
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Decimal integer: optional surrounding blanks, an optional sign, digits.
// The value must fit 32 bits. Anything else, the empty text included, raises.
std::int32_t StrToInt(const std::string& text);

// Decimal number: optional surrounding blanks, an optional sign, digits with
// an optional '.' fraction, an optional exponent (e or E, optional sign,
// digits). The result is the nearest double, correctly rounded whatever the
// count of digits, of leading or trailing zeros and of exponent digits; a
// value that rounds below the smallest double gives a zero of the text's
// sign. Empty text, other characters, "inf"/"nan" and values that round
// beyond the largest double raise.
double StrToFloat(const std::string& text);

// Plain decimal digits, '-' for negative values.
std::string IntToStr(std::int32_t value);

// General format with at most 15 significant digits and no trailing zeros:
// 30 gives "30", 2.5 "2.5", the float 0.1 widened "0.100000001490116".
// Scientific ("1E15", "1.5E-6") when the value needs more than 15 digits
// before the point or is below 0.00001. The few doubles that would round
// past the largest double print as "1.79769313486231E308" (with their sign),
// so StrToFloat reads the text of every finite double, to a double that
// prints the same text.
std::string FloatToStr(double value);

// The float nearest to value. Values between the largest float and the
// midpoint above it round to the largest float; NaN, infinities and anything
// farther out give nullopt.
std::optional<float> NearestFloat(double value);

// value truncated toward zero, when the result fits 32 bits; nullopt for
// NaN, infinities and results outside the 32-bit range.
std::optional<std::int32_t> TruncateToInt32(double value);

// The build values read from the entries' texts.
//
// Spacing: the nearest float. A value beyond the float range raises.
float SpacingFromText(const std::string& text);
// Seed: read as the nearest double (StrToFloat), as the dialog does, which is
// truncated toward zero to a whole number; that number's low 32 bits are
// kept, as two's complement: 3000000000 gives -1294967296, -4294967297 gives
// -1. Above 2^53 not every whole number is a double: 9007199254740993 reads
// as 9007199254740992. A whole number outside -2^63..2^63-1 raises.
std::int32_t SeedFromText(const std::string& text);
// Maximum height: truncated toward zero; a result outside the 32-bit range
// raises, since wrapping would turn a large height into a negative one.
std::int32_t MaxHeightFromText(const std::string& text);

}  // namespace fractal::settings
