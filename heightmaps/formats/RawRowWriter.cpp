/*
 * Turns rows of float heights into raw heightmap bytes, one row at a time: Raw16 as little-endian
 * 16-bit samples from ToSamples16, Raw32 as each float's own bit pattern, low byte first. bytes_
 * holds exactly one file row and is reused for every row, so SeekToRow counts in whole rows.
 */
#include "RawRowWriter.h"

#include <cstring>
#include <stdexcept>

namespace fractal::heightmaps {

RawRowWriter::RawRowWriter(HeightmapFormat format, HeightRange range, std::int32_t columns, std::string path)
    : format_(format), range_(range), columns_(columns), file_(std::move(path)) {
  if (format != HeightmapFormat::Raw16 && format != HeightmapFormat::Raw32) {
    throw std::invalid_argument("a raw heightmap is r16 or r32");
  }
  const std::size_t width = static_cast<std::size_t>(columns);
  if (format == HeightmapFormat::Raw16) samples_.resize(width);
  // One file row is 2 bytes a column for Raw16 and 4 for Raw32; samples_ is sized only for Raw16,
  // the only format that reads it.
  bytes_.resize(width * (format == HeightmapFormat::Raw16 ? 2 : 4));
}

void RawRowWriter::SeekToRow(std::int64_t fileRow) {
  // The byte offset is fileRow times one row's bytes: with 1025 columns of Raw16, row 3 starts at
  // byte 3 * 2050 = 6150.
  file_.SeekTo(static_cast<std::uint64_t>(fileRow) * bytes_.size());
}

void RawRowWriter::Write(const float* heights, std::int32_t rows, std::size_t stride) {
  const std::size_t columns = static_cast<std::size_t>(columns_);
  unsigned char* bytes = bytes_.data();
  for (std::int32_t r = 0; r < rows; ++r) {
    const float* row = heights + static_cast<std::size_t>(r) * stride;
    if (format_ == HeightmapFormat::Raw16) {
      ToSamples16(row, columns, range_, samples_.data());
      for (std::size_t c = 0; c < columns; ++c) {
        // Low byte first, whatever the host's byte order.
        bytes[2 * c] = static_cast<unsigned char>(samples_[c] & 0xFF);
        bytes[2 * c + 1] = static_cast<unsigned char>(samples_[c] >> 8);
      }
    } else {
      for (std::size_t c = 0; c < columns; ++c) {
        std::uint32_t bits;
        // memcpy takes the float's bits without reinterpreting the pointer; the shifts below store
        // them low byte first on any host.
        std::memcpy(&bits, &row[c], sizeof bits);
        for (int i = 0; i < 4; ++i) bytes[4 * c + i] = static_cast<unsigned char>(bits >> (8 * i));
      }
    }
    file_.Write(bytes, bytes_.size());
  }
}

}  // namespace fractal::heightmaps
