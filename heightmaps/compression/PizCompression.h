// OpenEXR's PIZ compression of blocks of scan lines of one FLOAT channel:
// the 16-bit halves of the floats mapped onto the values present, a Haar
// wavelet over each half, then the format's Huffman coder. Lossless, about
// two thirds of the floats' size for heights, and the same bytes the
// format's own library writes, made several times faster.
#pragma once

#include <cstdint>
#include <vector>

#include "PizHuffman.h"

namespace fractal::heightmaps {

// Scan lines per block in a PIZ-compressed file.
inline constexpr std::int32_t kPizRowsPerBlock = 32;

// Compresses blocks one after another, reusing its working memory (a few MB).
class PizBlockCompressor {
 public:
  PizBlockCompressor();

  // Appends the compressed form of rowCount rows of `columns` floats
  // (row after row) to out. A caller writes the rows uncompressed instead
  // when the result is not smaller.
  void Compress(const float* rows, std::int32_t columns, std::int32_t rowCount, std::vector<unsigned char>& out);

 private:
  std::vector<std::uint16_t> values_;
  std::vector<std::uint8_t> present_;
  std::vector<std::uint16_t> rank_;
  PizHuffmanCoder huffman_;
};

}  // namespace fractal::heightmaps
