#include "HuffmanDeflate.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "ByteOrder.h"

namespace fractal::heightmaps {
namespace {

constexpr int kMaxLiteralBits = 15;      // the longest code deflate allows
constexpr int kMaxCodeLengthBits = 7;    // the longest code of the code lengths' code
constexpr int kLiteralCodes = 257;       // the 256 bytes and the end of the block
constexpr int kEndOfBlock = 256;
constexpr int kCodeLengthCodes = 19;
constexpr int kMaxSymbols = kLiteralCodes;
// A block's header: 17 bits, 19 code lengths of 3 bits, then at most one
// code length symbol of at most 7 + 7 bits for each of the 259 lengths.
constexpr std::size_t kMaxHeaderBytes = (17 + 19 * 3 + 259 * 14) / 8 + 1;

// The order in which the code lengths' code lengths are sent.
constexpr std::array<int, kCodeLengthCodes> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

// Writes bits least significant first, as deflate packs them, eight bytes
// at a time: the buffer holds fewer than 8 bits after each Flush, so up to
// 56 bits may be put between flushes. Every Flush stores eight bytes, so the
// output keeps eight bytes to spare, and each part of a block is preceded
// by a Reserve of the most bytes it can write.
class BitWriter {
 public:
  explicit BitWriter(std::vector<unsigned char>& out) : out_(out), position_(out.size()) { Reserve(0); }

  // Makes room for `bytes` more bytes of output.
  void Reserve(std::size_t bytes) {
    if (out_.size() < position_ + bytes + 8) out_.resize(position_ + bytes + 8);
  }
  void Put(std::uint64_t bits, int count) {
    buffer_ |= bits << used_;
    used_ += count;
  }
  void Flush() {
    unsigned char* const at = out_.data() + position_;
    PutLittleEndian(buffer_, 8, at);
    position_ += used_ >> 3;
    buffer_ >>= used_ & ~7;
    used_ &= 7;
  }
  // Pads the last byte with zero bits; the zeros are already stored.
  void AlignToByte() {
    Flush();
    if (used_ != 0) ++position_;
    buffer_ = 0;
    used_ = 0;
  }
  // Copies bytes after AlignToByte.
  void Copy(const unsigned char* data, std::size_t size) {
    if (size != 0) std::memcpy(out_.data() + position_, data, size);
    position_ += size;
  }
  // Trims the output to what was written.
  void Finish() { out_.resize(position_); }

 private:
  std::vector<unsigned char>& out_;
  std::size_t position_;  // the byte the buffer starts in
  std::uint64_t buffer_ = 0;
  int used_ = 0;
};

// The code lengths of a Huffman code for the frequencies, none longer than
// maxBits, 0 for the symbols that do not occur. At least two symbols get
// a length (the smallest unused ones stand in), so that the code is
// complete: deflate's readers want the lengths to fill the code space.
void CodeLengths(const std::uint64_t* frequencies, int count, int maxBits, std::uint8_t* lengths) {
  std::array<std::uint64_t, kMaxSymbols> weights{};
  std::array<int, kMaxSymbols> order{};  // the coded symbols, lightest first
  int used = 0;
  for (int s = 0; s < count; ++s) {
    weights[s] = frequencies[s];
    lengths[s] = 0;
  }
  for (int s = 0; s < count; ++s) {
    if (weights[s] != 0) order[used++] = s;
  }
  for (int s = 0; used < 2 && s < count; ++s) {
    if (weights[s] == 0) {
      weights[s] = 1;
      order[used++] = s;
    }
  }
  // Ties go to the smaller symbol, so the code depends only on the counts.
  std::sort(order.begin(), order.begin() + used,
            [&](int a, int b) { return weights[a] != weights[b] ? weights[a] < weights[b] : a < b; });

  // Huffman's tree by two queues: the leaves in order, then the inner nodes,
  // which are made in order of weight. Nodes above `used` are inner nodes.
  std::array<std::uint64_t, 2 * kMaxSymbols> nodeWeight{};
  std::array<int, 2 * kMaxSymbols> parent{};
  for (int i = 0; i < used; ++i) nodeWeight[i] = weights[order[i]];
  int leaf = 0;
  int inner = used;
  int next = used;
  const auto lightest = [&] {
    if (leaf < used && (inner >= next || nodeWeight[leaf] <= nodeWeight[inner])) return leaf++;
    return inner++;
  };
  while (next < 2 * used - 1) {
    const int a = lightest();
    const int b = lightest();
    nodeWeight[next] = nodeWeight[a] + nodeWeight[b];
    parent[a] = next;
    parent[b] = next;
    ++next;
  }
  // Depths from the root down; a parent always comes after its children.
  std::array<int, 2 * kMaxSymbols> depth{};
  const int root = 2 * used - 2;
  depth[root] = 0;
  for (int n = root - 1; n >= 0; --n) depth[n] = depth[parent[n]] + 1;

  // How many leaves at each length, the deep ones raised to maxBits; then,
  // while the code space is overfull, one leaf at maxBits goes down a level
  // below a shorter leaf, which takes one unit of space off.
  std::array<int, kMaxLiteralBits + 1> lengthCount{};
  for (int i = 0; i < used; ++i) ++lengthCount[std::min(depth[i], maxBits)];
  std::uint64_t space = 0;
  for (int bits = 1; bits <= maxBits; ++bits) space += std::uint64_t(lengthCount[bits]) << (maxBits - bits);
  const std::uint64_t full = std::uint64_t{1} << maxBits;
  while (space > full) {
    --lengthCount[maxBits];
    for (int bits = maxBits - 1; bits > 0; --bits) {
      if (lengthCount[bits] != 0) {
        --lengthCount[bits];
        lengthCount[bits + 1] += 2;
        break;
      }
    }
    --space;
  }
  // The lightest symbols take the longest codes.
  int i = 0;
  for (int bits = maxBits; bits > 0; --bits) {
    for (int k = 0; k < lengthCount[bits]; ++k) lengths[order[i++]] = static_cast<std::uint8_t>(bits);
  }
}

// The canonical codes of the lengths, bit-reversed for writing least
// significant bit first.
void CanonicalCodes(const std::uint8_t* lengths, int count, std::uint16_t* codes) {
  std::array<int, kMaxLiteralBits + 1> lengthCount{};
  for (int s = 0; s < count; ++s) ++lengthCount[lengths[s]];
  lengthCount[0] = 0;
  std::array<std::uint32_t, kMaxLiteralBits + 1> nextCode{};
  std::uint32_t code = 0;
  for (int bits = 1; bits <= kMaxLiteralBits; ++bits) {
    code = (code + static_cast<std::uint32_t>(lengthCount[bits - 1])) << 1;
    nextCode[bits] = code;
  }
  for (int s = 0; s < count; ++s) {
    const int bits = lengths[s];
    codes[s] = 0;
    if (bits == 0) continue;
    std::uint32_t value = nextCode[bits]++;
    std::uint32_t reversed = 0;
    for (int b = 0; b < bits; ++b, value >>= 1) reversed = (reversed << 1) | (value & 1);
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
}

// One symbol of the code lengths' alphabet with its extra bits.
struct LengthSymbol {
  std::uint8_t symbol;
  std::uint8_t extra;
  std::uint8_t extraBits;
};

// Run-length codes a sequence of code lengths: 17 and 18 for runs of
// zeros, 16 to repeat the length just sent.
void RunLengthCode(const std::uint8_t* lengths, int count, std::vector<LengthSymbol>& symbols) {
  for (int i = 0; i < count;) {
    const std::uint8_t length = lengths[i];
    int run = 1;
    while (i + run < count && lengths[i + run] == length) ++run;
    i += run;
    if (length == 0) {
      for (; run >= 11; run -= std::min(run, 138)) {
        symbols.push_back({18, static_cast<std::uint8_t>(std::min(run, 138) - 11), 7});
      }
      for (; run >= 3; run -= std::min(run, 10)) {
        symbols.push_back({17, static_cast<std::uint8_t>(std::min(run, 10) - 3), 3});
      }
    } else {
      symbols.push_back({length, 0, 0});
      --run;
      for (; run >= 3; run -= std::min(run, 6)) {
        symbols.push_back({16, static_cast<std::uint8_t>(std::min(run, 6) - 3), 2});
      }
    }
    for (; run > 0; --run) symbols.push_back({length, 0, 0});
  }
}

static_assert(kHuffmanBlockSymbols <= 65535, "a stored block holds at most 65535 bytes");

// One dynamic Huffman block, or a stored one when that is smaller, of at
// most kHuffmanBlockSymbols bytes (a stored block holds up to 65535).
void WriteHuffmanBlock(const unsigned char* data, std::size_t size, bool final, BitWriter& writer) {
  // Four tables of counts, so that runs of one byte do not wait on each
  // other's increments.
  std::array<std::array<std::uint32_t, 256>, 4> counts{};
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    ++counts[0][data[i]];
    ++counts[1][data[i + 1]];
    ++counts[2][data[i + 2]];
    ++counts[3][data[i + 3]];
  }
  for (; i < size; ++i) ++counts[0][data[i]];
  std::array<std::uint64_t, kLiteralCodes> frequencies{};
  for (int b = 0; b < 256; ++b) frequencies[b] = std::uint64_t{counts[0][b]} + counts[1][b] + counts[2][b] + counts[3][b];
  frequencies[kEndOfBlock] = 1;

  std::array<std::uint8_t, kLiteralCodes> literalLengths{};
  std::array<std::uint16_t, kLiteralCodes> literalCodes{};
  CodeLengths(frequencies.data(), kLiteralCodes, kMaxLiteralBits, literalLengths.data());
  CanonicalCodes(literalLengths.data(), kLiteralCodes, literalCodes.data());

  // No matches, so no distance is ever sent; still two distance codes of
  // one bit, a complete code as zlib sends it, which every reader accepts.
  const std::array<std::uint8_t, 2> distanceLengths = {1, 1};
  std::vector<LengthSymbol> lengthSymbols;
  lengthSymbols.reserve(kLiteralCodes + distanceLengths.size());
  RunLengthCode(literalLengths.data(), kLiteralCodes, lengthSymbols);
  RunLengthCode(distanceLengths.data(), static_cast<int>(distanceLengths.size()), lengthSymbols);
  std::array<std::uint64_t, kCodeLengthCodes> lengthFrequencies{};
  for (const LengthSymbol& s : lengthSymbols) ++lengthFrequencies[s.symbol];
  std::array<std::uint8_t, kCodeLengthCodes> codeLengthLengths{};
  std::array<std::uint16_t, kCodeLengthCodes> codeLengthCodes{};
  CodeLengths(lengthFrequencies.data(), kCodeLengthCodes, kMaxCodeLengthBits, codeLengthLengths.data());
  CanonicalCodes(codeLengthLengths.data(), kCodeLengthCodes, codeLengthCodes.data());
  int sentLengths = kCodeLengthCodes;
  while (sentLengths > 4 && codeLengthLengths[kCodeLengthOrder[sentLengths - 1]] == 0) --sentLengths;

  std::uint64_t dataBits = 0;
  for (int s = 0; s < kLiteralCodes; ++s) dataBits += frequencies[s] * literalLengths[s];
  std::uint64_t headerBits = 17 + 3 * static_cast<std::uint64_t>(sentLengths);
  for (const LengthSymbol& s : lengthSymbols) headerBits += codeLengthLengths[s.symbol] + s.extraBits;
  // Bytes that do not compress, such as noise, go as they are, in a stored
  // block: its 5 bytes of header cost less than a code that cannot win.
  if (headerBits + dataBits > 8 * (std::uint64_t{size} + 5)) {
    writer.Reserve(6 + size);  // with the last block's bits and the padding
    writer.Put(final ? 1 : 0, 1);
    writer.Put(0, 2);
    writer.AlignToByte();
    writer.Put(size | (~size & 0xFFFF) << 16, 32);
    writer.Flush();
    writer.Copy(data, size);
    return;
  }
  writer.Reserve(kMaxHeaderBytes + dataBits / 8 + 1);

  writer.Put(final ? 1 : 0, 1);
  writer.Put(2, 2);                   // dynamic Huffman codes
  writer.Put(kLiteralCodes - 257, 5);  // HLIT
  writer.Put(distanceLengths.size() - 1, 5);  // HDIST
  writer.Put(static_cast<std::uint64_t>(sentLengths - 4), 4);  // HCLEN
  writer.Flush();
  for (int k = 0; k < sentLengths; ++k) {
    writer.Put(codeLengthLengths[kCodeLengthOrder[k]], 3);
    writer.Flush();
  }
  for (const LengthSymbol& s : lengthSymbols) {
    writer.Put(codeLengthCodes[s.symbol], codeLengthLengths[s.symbol]);
    writer.Put(s.extra, s.extraBits);
    writer.Flush();
  }

  // The bytes, three codes of at most 15 bits between flushes.
  std::array<std::uint32_t, 256> table{};  // code | length << 16
  for (int b = 0; b < 256; ++b) table[b] = literalCodes[b] | std::uint32_t{literalLengths[b]} << 16;
  const auto put = [&](unsigned char byte) { writer.Put(table[byte] & 0xFFFF, static_cast<int>(table[byte] >> 16)); };
  i = 0;
  for (; i + 3 <= size; i += 3) {
    put(data[i]);
    put(data[i + 1]);
    put(data[i + 2]);
    writer.Flush();
  }
  for (; i < size; ++i) {
    put(data[i]);
    writer.Flush();
  }
  writer.Put(literalCodes[kEndOfBlock], literalLengths[kEndOfBlock]);
  writer.Flush();
}

}  // namespace

void HuffmanDeflate(const unsigned char* data, std::size_t size, bool last, std::vector<unsigned char>& out) {
  BitWriter writer(out);
  std::size_t start = 0;
  do {
    const std::size_t count = std::min(kHuffmanBlockSymbols, size - start);
    WriteHuffmanBlock(data + start, count, last && start + count == size, writer);
    start += count;
  } while (start < size);
  writer.Reserve(8);
  if (!last) {
    // An empty stored block: three bits of header, the padding to a byte,
    // then LEN 0 and NLEN 0xFFFF.
    writer.Put(0, 3);
    writer.AlignToByte();
    writer.Put(0xFFFF0000u, 32);
    writer.Flush();
  } else {
    writer.AlignToByte();
  }
  writer.Finish();
}

}  // namespace fractal::heightmaps
