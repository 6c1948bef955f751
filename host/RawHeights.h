// The host's grid file: raw heights, for tools that read a plain array.
#pragma once

#include <string>
#include <vector>

namespace fractal::host {

// Writes heights to path as consecutive IEEE-754 float32 values in
// little-endian byte order, whatever the machine's own order, and nothing
// else (no header). Returns false and sets error when the file cannot be
// written completely.
bool SaveRawHeights(const std::string& path, const std::vector<float>& heights, std::string& error);

}  // namespace fractal::host
