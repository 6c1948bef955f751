// The 16-bit Huffman coder of OpenEXR's PIZ compression: one code table per
// block of values, sent as code lengths, then the codes, most significant
// bit first, with runs of a repeated value as the value, a run code and an
// 8-bit count. The code is built exactly as the format's own library builds
// it (the same lengths for the same counts, ties included), so the bytes are
// those that library writes, in a fraction of its time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fractal::heightmaps {

// Working memory reused from block to block (about 2 MB).
class PizHuffmanCoder {
 public:
  PizHuffmanCoder();

  // Appends the coded values[0 .. count) to out: the 20-byte header (lowest
  // and highest coded symbol, the table's length, the number of data bits,
  // zero), the packed code lengths, then the data. Nothing for no values.
  void Encode(const std::uint16_t* values, std::size_t count, std::vector<unsigned char>& out);

 private:
  void CountSymbols(const std::uint16_t* values, std::size_t count);
  void BuildCodeLengths();
  void AssignCanonicalCodes();
  void PackCodeLengths(std::vector<unsigned char>& out) const;
  std::size_t EncodeValues(const std::uint16_t* values, std::size_t count, unsigned char* out) const;

  // Per symbol 0 .. 65536 (65536 only as the run code).
  std::vector<std::uint32_t> counts_;
  std::vector<std::uint8_t> lengths_;
  std::vector<std::uint32_t> codes_;  // code << 6 | length
  // Tree building: the nodes' keys (weight and symbol), the symbols in
  // order and the joined nodes as they are made.
  std::vector<std::uint32_t> bucketStart_;
  std::vector<std::uint64_t> largeCounts_;
  std::vector<std::uint64_t> leafKey_;
  std::vector<std::uint64_t> joinedKey_;
  std::vector<std::uint32_t> parent_;
  std::vector<std::uint8_t> depth_;
  int lowest_ = 0;
  int highest_ = 0;  // the run code, one past the highest value present
};

}  // namespace fractal::heightmaps
