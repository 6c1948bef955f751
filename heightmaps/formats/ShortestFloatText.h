// The shortest decimal text that reads back as the same float, laid out as
// std::to_chars lays it out (fixed or scientific, whichever is shorter, fixed
// on a tie), for standard libraries whose to_chars has no floating point
// (WebAssembly's).
#pragma once

#include <string>

namespace fractal::heightmaps {

// value finite.
std::string ShortestFloatText(float value);

// The same for a double: the shortest text that reads back as the same double.
std::string ShortestDoubleText(double value);

}  // namespace fractal::heightmaps
