/*
 * Writes a height grid as raw files with no header. Each row is encoded into one reusable byte
 * buffer and written in grid order. The 16-bit form stores ToSample16 samples, and the 32-bit form
 * stores each float's own bit pattern, both least significant byte first on any machine. Failures
 * to open, write, flush or close become WriteErrorFromErrno with the current errno, and progress
 * is reported after each row.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "HeightmapWriters.h"

namespace fractal::heightmaps {
namespace {

// The handle closes itself when a throw leaves WriteRows, so an error partway through does not
// leak the file.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Writes every row as encodeRow(heights, bytes) lays it out, bytesPerPoint
// bytes a point, then closes the file and reports any error on the way.
template <typename EncodeRow>
void WriteRows(const MapDescription& map, const std::string& path, const RowProgress& progress,
               std::size_t bytesPerPoint, EncodeRow encodeRow) {
  const HeightGrid& grid = map.grid;
  FileHandle file(std::fopen(path.c_str(), "wb"));
  if (!file) throw WriteErrorFromErrno(path, errno);
  std::vector<unsigned char> row(static_cast<std::size_t>(grid.columns) * bytesPerPoint);
  for (std::int32_t r = 0; r < grid.rows; ++r) {
    encodeRow(GridRow(grid, r), row.data());
    if (std::fwrite(row.data(), 1, row.size(), file.get()) != row.size()) {
      throw WriteErrorFromErrno(path, errno);
    }
    if (progress) progress(r + 1, grid.rows);
  }
  if (std::fflush(file.get()) != 0) throw WriteErrorFromErrno(path, errno);
  // Releasing first keeps FileCloser from closing the file a second time, and lets fclose's result
  // be checked here.
  if (std::fclose(file.release()) != 0) throw WriteErrorFromErrno(path, errno);
}

}  // namespace

void WriteRaw16(const MapDescription& map, const std::string& path, const RowProgress& progress) {
  const std::int32_t columns = map.grid.columns;
  WriteRows(map, path, progress, 2, [&](const float* heights, unsigned char* bytes) {
    for (std::int32_t c = 0; c < columns; ++c) {
      const std::uint16_t sample = ToSample16(heights[c], map.range);
      // Low byte first: the sample 0x1234 becomes the bytes 0x34, 0x12.
      bytes[2 * c] = static_cast<unsigned char>(sample & 0xFF);
      bytes[2 * c + 1] = static_cast<unsigned char>(sample >> 8);
    }
  });
}

void WriteRaw32(const MapDescription& map, const std::string& path, const RowProgress& progress) {
  const std::int32_t columns = map.grid.columns;
  WriteRows(map, path, progress, 4, [&](const float* heights, unsigned char* bytes) {
    for (std::int32_t c = 0; c < columns; ++c) {
      std::uint32_t bits;
      // memcpy takes the float's bits without breaking aliasing rules; the shifts then store them
      // little-endian.
      std::memcpy(&bits, &heights[c], sizeof bits);
      for (int i = 0; i < 4; ++i) bytes[4 * c + i] = static_cast<unsigned char>(bits >> (8 * i));
    }
  });
}

}  // namespace fractal::heightmaps
