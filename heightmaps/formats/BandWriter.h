#pragma once

#include <cstddef>
#include <cstdint>

namespace fractal::heightmaps {

// One file written from the map's rows as they come, in the file's row order.
class BandWriter {
 public:
  virtual ~BandWriter() = default;
  // The next rows of the file: rows rows of `columns` heights each, row r at
  // heights + r * stride (stride >= columns). Bands come in order, each
  // starting where the one before ended. Throws WriteError.
  virtual void Write(const float* heights, std::int32_t rows, std::size_t stride) = 0;
  // After the last row: completes and closes the file. Throws WriteError, or
  // std::logic_error when rows are missing.
  virtual void Finish() = 0;
};

}  // namespace fractal::heightmaps
