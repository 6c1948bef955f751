/*
 * Serializes a height grid as raw little-endian float32 bytes into one buffer and writes that
 * buffer in one call; an empty vector gives an empty file.
 */
#include "RawHeights.h"

#include <cstdint>
#include <cstring>
#include <fstream>

namespace fractal::host {

bool SaveRawHeights(const std::string& path, const std::vector<float>& heights, std::string& error) {
  std::vector<unsigned char> bytes;
  bytes.reserve(heights.size() * 4);
  // Copying the float's bits and emitting the low byte first fixes the byte order: 1.0f, whose
  // bits are 0x3F800000, becomes the bytes 00 00 80 3F.
  for (const float height : heights) {
    std::uint32_t bits;
    std::memcpy(&bits, &height, sizeof bits);
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<unsigned char>(bits >> shift));
    }
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) {
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
  }
  // Checked after close, so a failed open, a failed write and a failed close all report the error.
  if (!file) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace fractal::host
