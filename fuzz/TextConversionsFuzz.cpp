// The dialog's text conversions against the C library's readers: a text is
// accepted exactly when it is a plain decimal number (strtod reading all of
// it, with nothing but digits, signs, a point and an exponent mark), and then
// gives strtod's correctly rounded double (or is refused as too large);
// std::from_chars, where it reads the text, agrees. Integers the same against
// strtoll. Every accepted number prints back to a text that reads the same.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "Conversions.h"
#include "FuzzCheck.h"

namespace {

using namespace fractal::settings;

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// text without the blanks (space, tab) around it.
std::string Core(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

bool OnlyOf(const std::string& text, const char* characters) {
  return !text.empty() && text.find_first_not_of(characters) == std::string::npos;
}

// strtod's value when the core is a plain decimal number, else nullopt.
std::optional<double> DecimalByStrtod(const std::string& core) {
  if (!OnlyOf(core, "0123456789+-.eE")) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(core.c_str(), &end);
  if (end != core.c_str() + core.size()) return std::nullopt;
  return value;
}

std::optional<std::int32_t> IntegerByStrtoll(const std::string& core) {
  if (!OnlyOf(core, "0123456789+-")) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(core.c_str(), &end, 10);
  if (end != core.c_str() + core.size() || errno == ERANGE) return std::nullopt;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

template <typename T, typename Convert>
std::optional<T> Accepted(Convert convert, const std::string& text) {
  try {
    return convert(text);
  } catch (const ConversionError&) {
    return std::nullopt;
  }
}

void CheckReadsBack(double value) {
  const std::string printed = FloatToStr(value);
  const std::optional<double> read = Accepted<double>(StrToFloat, printed);
  FUZZ_CHECK(read.has_value());
  FUZZ_CHECK(FloatToStr(*read) == printed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string core = Core(text);

  const std::optional<double> expected = DecimalByStrtod(core);
  const std::optional<double> number = Accepted<double>(StrToFloat, text);
  if (number) {
    FUZZ_CHECK(expected.has_value());
    FUZZ_CHECK(SameBits(*number, *expected));
    const std::string withoutPlus = core[0] == '+' ? core.substr(1) : core;
    double parsed = 0;
    const std::from_chars_result result =
        std::from_chars(withoutPlus.data(), withoutPlus.data() + withoutPlus.size(), parsed);
    if (result.ec == std::errc() && result.ptr == withoutPlus.data() + withoutPlus.size()) {
      FUZZ_CHECK(SameBits(*number, parsed));
    }
    CheckReadsBack(*number);
  } else {
    // Refused: not a decimal number, or one beyond the double range.
    FUZZ_CHECK(!expected || std::isinf(*expected));
  }

  const std::optional<std::int32_t> integer = Accepted<std::int32_t>(StrToInt, text);
  FUZZ_CHECK(integer == IntegerByStrtoll(core));
  if (integer) FUZZ_CHECK(StrToInt(IntToStr(*integer)) == *integer);

  // The entry rules: refused exactly when their documented range is left.
  const std::optional<float> spacing = Accepted<float>(SpacingFromText, text);
  const std::optional<std::int32_t> height = Accepted<std::int32_t>(MaxHeightFromText, text);
  const std::optional<std::int32_t> seed = Accepted<std::int32_t>(SeedFromText, text);
  if (!number) {
    FUZZ_CHECK(!spacing && !height && !seed);
    return 0;
  }
  FUZZ_CHECK(spacing == NearestFloat(*number));
  if (spacing && std::fabs(*number) <= std::numeric_limits<float>::max()) {
    FUZZ_CHECK(*spacing == static_cast<float>(*number));
  }
  FUZZ_CHECK(height == TruncateToInt32(*number));
  const double whole = std::trunc(*number);
  const bool fits64 = whole >= -9223372036854775808.0 && whole < 9223372036854775808.0;
  FUZZ_CHECK(seed.has_value() == fits64);
  if (seed) {
    const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(whole)));
    FUZZ_CHECK(*seed == static_cast<std::int32_t>(low));
  }
  return 0;
}
