// UTF-8 and the UTF-16 of the Windows API. Windows builds only.
#pragma once

#include <string>

namespace fractal::settings {

// The UTF-16 form of text; invalid UTF-8 sequences become U+FFFD.
std::wstring WideFromUtf8(const std::string& text);

// The UTF-8 form of text; unpaired surrogates become U+FFFD.
std::string Utf8FromWide(const std::wstring& text);

}  // namespace fractal::settings
