// FloatToStr and StrToFloat over every double and float: the fifteen-digit
// text of a finite double reads back, to a double within those digits that
// prints the same text; a float, as the dialog shows it, comes back exactly.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "Conversions.h"
#include "FuzzCheck.h"

namespace {

using namespace fractal::settings;

std::optional<double> Read(const std::string& text) {
  try {
    return StrToFloat(text);
  } catch (const ConversionError&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fractal::fuzz::InputBytes input(data, size);
  const double value = input.Take<double>();
  const float single = input.Take<float>();

  const std::string text = FloatToStr(value);
  const std::optional<double> read = Read(text);
  if (!std::isfinite(value)) {
    FUZZ_CHECK(!read);  // "NAN", "INF" and "-INF" are no numbers to read
  } else {
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(FloatToStr(*read) == text);
    FUZZ_CHECK(std::fabs(*read - value) <=
               1e-14 * std::fabs(value) + std::numeric_limits<double>::denorm_min());
    FUZZ_CHECK(text.size() <= 22);  // sign, 15 digits, point, "E-324"
  }

  if (std::isfinite(single)) {
    const std::optional<double> shown = Read(FloatToStr(static_cast<double>(single)));
    FUZZ_CHECK(shown.has_value());
    const std::optional<float> back = NearestFloat(*shown);
    FUZZ_CHECK(back.has_value() && *back == single);
  }
  return 0;
}
