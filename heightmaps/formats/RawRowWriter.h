// A raw heightmap (.r16 or .r32) written a few rows at a time, as they are
// made: the whole-map writers and the streamed ones share its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FileSink.h"
#include "HeightMap.h"
#include "HeightmapWriters.h"

namespace fractal::heightmaps {

class RawRowWriter {
 public:
  // Creates path for rows of columns heights in format (Raw16, whose samples
  // map range onto 0..65535 as ToSample16 does, or Raw32; any other format
  // throws std::invalid_argument). Throws WriteError.
  RawRowWriter(HeightmapFormat format, HeightRange range, std::int32_t columns, std::string path);

  // Appends rows rows: the heights of row r start at heights + r * stride,
  // columns of them. Throws WriteError.
  void Write(const float* heights, std::int32_t rows, std::size_t stride);

  // Places the next rows at row fileRow of the file (rows before it not yet
  // written are filled later). Throws WriteError.
  void SeekToRow(std::int64_t fileRow);

  // Flushes and closes the file. Throws WriteError.
  void Close() { file_.Close(); }

 private:
  HeightmapFormat format_;
  HeightRange range_;
  std::int32_t columns_;
  FileSink file_;
  std::vector<std::uint16_t> samples_;
  std::vector<unsigned char> bytes_;
};

}  // namespace fractal::heightmaps
