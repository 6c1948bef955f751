#include "ShortestFloatText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

namespace fractal::heightmaps {
namespace {

// The significant digits of text "d.ddde[+-]X" and its exponent X.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

Decimal Scientific(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
  Decimal decimal;
  const char* p = text;
  for (; *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') decimal.digits += *p;
  }
  decimal.exponent = std::atoi(p + 1);
  return decimal;
}

template <typename Number>
Number ReadBack(const Decimal& decimal) {
  const std::string text = decimal.digits.substr(0, 1) + "." + decimal.digits.substr(1) + "e" +
                           std::to_string(decimal.exponent);
  if constexpr (std::is_same_v<Number, float>) {
    return std::strtof(text.c_str(), nullptr);
  } else {
    return std::strtod(text.c_str(), nullptr);
  }
}

// decimal with its last digit moved by step (+1 or -1), carrying.
Decimal Neighbour(Decimal decimal, int step) {
  std::string& d = decimal.digits;
  int i = static_cast<int>(d.size()) - 1;
  if (step > 0) {
    while (i >= 0 && d[i] == '9') d[i--] = '0';
    if (i < 0) {
      d.insert(d.begin(), '1');
      d.pop_back();
      ++decimal.exponent;
    } else {
      ++d[i];
    }
  } else {
    while (i >= 0 && d[i] == '0') d[i--] = '9';
    if (i >= 0) --d[i];
    if (d[0] == '0') {
      d.erase(d.begin());
      d.push_back('9');
      --decimal.exponent;
    }
  }
  return decimal;
}

template <typename Number>
std::string ShortestText(Number value) {
  const bool negative = value < 0 || (value == 0 && std::signbit(value));
  const Number magnitude = negative ? -value : value;
  if (magnitude == 0) return negative ? "-0" : "0";
  // The fewest significant digits that read back: the nearest decimal of
  // that length or, where the float's interval is lopsided (a power of two),
  // its neighbour on the wider side.
  Decimal shortest;
  for (int digits = 1; digits <= std::numeric_limits<Number>::max_digits10; ++digits) {
    const Decimal nearest = Scientific(magnitude, digits);
    if (ReadBack<Number>(nearest) == magnitude) {
      shortest = nearest;
      break;
    }
    bool found = false;
    for (const int step : {1, -1}) {
      const Decimal next = Neighbour(nearest, step);
      if (next.digits.size() == static_cast<std::size_t>(digits) && ReadBack<Number>(next) == magnitude) {
        shortest = next;
        found = true;
        break;
      }
    }
    if (found) break;
  }
  std::string& d = shortest.digits;
  while (d.size() > 1 && d.back() == '0') d.pop_back();
  const int count = static_cast<int>(d.size());
  const int x = shortest.exponent;
  std::string fixed;
  if (x >= 0) {
    if (count <= x + 1) {
      // A whole number: to_chars writes its exact digits, as many as the
      // shortest digits padded with zeros.
      char whole[64];
      std::snprintf(whole, sizeof whole, "%.0f", static_cast<double>(magnitude));
      fixed = whole;
    } else {
      fixed = d.substr(0, static_cast<std::size_t>(x + 1)) + "." + d.substr(static_cast<std::size_t>(x + 1));
    }
  } else {
    fixed = "0." + std::string(static_cast<std::size_t>(-x - 1), '0') + d;
  }
  const int magnitudeOfExponent = x < 0 ? -x : x;
  std::string exponent = std::to_string(magnitudeOfExponent);
  if (exponent.size() < 2) exponent.insert(exponent.begin(), '0');
  const std::string scientific =
      d.substr(0, 1) + (count > 1 ? "." + d.substr(1) : "") + "e" + (x < 0 ? "-" : "+") + exponent;
  return (negative ? "-" : "") + (fixed.size() <= scientific.size() ? fixed : scientific);
}

}  // namespace

std::string ShortestFloatText(float value) { return ShortestText(value); }

std::string ShortestDoubleText(double value) { return ShortestText(value); }

}  // namespace fractal::heightmaps
