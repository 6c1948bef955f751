/*
 * Converts between UTF-8 and UTF-16 with two calls each. The first call passes no buffer and
 * returns the needed length; the second fills a string of exactly that length. Explicit sizes are
 * passed, so no terminating null is converted or counted.
 */
#include "WideText.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace fractal::settings {

std::wstring WideFromUtf8(const std::string& text) {
  // A zero-length input makes the conversion functions fail, so it is answered here.
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  // A length of zero or less means the conversion failed; the result is then empty.
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Utf8FromWide(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                      length, nullptr, nullptr);
  return narrow;
}

}  // namespace fractal::settings
