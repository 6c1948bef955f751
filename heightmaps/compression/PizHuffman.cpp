#include "PizHuffman.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "ByteOrder.h"

namespace fractal::heightmaps {
namespace {

constexpr int kSymbolCount = 65537;  // every 16-bit value and the run code
constexpr int kLongestCode = 58;     // what the format's readers accept
constexpr int kLongestRun = 255;     // repeats told by one run code

// Packed code lengths: a run of 2 to 5 unused symbols is one of the codes
// 59 to 62, a longer run (up to 261) is 63 and an 8-bit count of the rest.
constexpr int kShortZeroRun = 59;
constexpr int kLongZeroRun = 63;
constexpr int kShortestLongRun = 6;
constexpr int kLongestZeroRun = 255 + kShortestLongRun;

// Writes codes most significant bit first. The bits not yet written wait
// at the top of a 64-bit word, fewer than 8 of them between calls; every
// call stores the whole word and moves on by the bytes it completed, which
// costs no branch a processor could guess wrong. The output needs 8 bytes
// of room past the last byte written.
class BitWriter {
 public:
  explicit BitWriter(unsigned char* out) : start_(out), out_(out) {}

  // Any code the format allows (up to 58 bits). Blocks of rows never need
  // more than about 30, and then every code is stored whole.
  void Put(std::uint64_t code, int length) {
    if (length > 56) {
      Store(code >> 32, length - 32);
      length = 32;
      code &= 0xFFFFFFFFu;
    }
    Store(code, length);
  }

  // Writes the last, partial byte padded with zeros; returns the number of
  // bits written before the padding.
  std::size_t Finish() {
    const std::size_t bits = static_cast<std::size_t>(out_ - start_) * 8 + static_cast<std::size_t>(pendingBits_);
    if (pendingBits_ > 0) *out_++ = static_cast<unsigned char>(pending_ >> 56);
    pendingBits_ = 0;
    return bits;
  }

 private:
  // A code of at most 56 bits.
  void Store(std::uint64_t code, int length) {
    pendingBits_ += length;
    pending_ |= code << (64 - pendingBits_);
    PutBigEndian(pending_, 8, out_);
    const int whole = pendingBits_ & ~7;
    out_ += whole >> 3;
    pending_ <<= whole;
    pendingBits_ &= 7;
  }

  unsigned char* start_;
  unsigned char* out_;
  std::uint64_t pending_ = 0;
  int pendingBits_ = 0;
};

}  // namespace

PizHuffmanCoder::PizHuffmanCoder()
    : counts_(kSymbolCount), lengths_(kSymbolCount), codes_(kSymbolCount), bucketStart_(4096) {}

void PizHuffmanCoder::CountSymbols(const std::uint16_t* values, std::size_t count) {
  std::fill(counts_.begin(), counts_.end(), 0u);
  std::uint32_t* counts = counts_.data();
  for (std::size_t i = 0; i < count; ++i) ++counts[values[i]];
}

// The lengths the format's library gives: it repeatedly joins the two
// lightest nodes, the lighter of equal weights being the one with the lower
// symbol, and a joined node goes by the symbol of its heavier half. Joined
// nodes come out in order of (weight, symbol), so two queues, the symbols
// sorted by count and the joined nodes as they are made, replace its heap.
void PizHuffmanCoder::BuildCodeLengths() {
  lowest_ = 0;
  while (counts_[static_cast<std::size_t>(lowest_)] == 0) ++lowest_;
  highest_ = 65535;
  while (counts_[static_cast<std::size_t>(highest_)] == 0) --highest_;
  ++highest_;
  counts_[static_cast<std::size_t>(highest_)] = 1;  // the run code

  // A node's key orders it as the library's heap does: by weight, then symbol.
  constexpr int kSymbolBits = 17;
  constexpr std::uint64_t kSymbolMask = (std::uint64_t{1} << kSymbolBits) - 1;
  const auto key = [](std::uint64_t weight, std::uint64_t symbol) { return weight << kSymbolBits | symbol; };

  // The symbols sorted by count in one pass: buckets for the many small
  // counts, symbol order kept within each, and the few large ones sorted apart.
  constexpr std::uint32_t kBuckets = 4096;
  std::vector<std::uint32_t>& start = bucketStart_;
  std::fill(start.begin(), start.end(), 0u);
  largeCounts_.clear();
  std::size_t leafCount = 0;
  for (int s = lowest_; s <= highest_; ++s) {
    const std::uint32_t n = counts_[static_cast<std::size_t>(s)];
    if (n == 0) continue;
    ++leafCount;
    if (n < kBuckets) {
      ++start[n];
    } else {
      largeCounts_.push_back(key(n, static_cast<std::uint64_t>(s)));
    }
  }
  std::uint32_t total = 0;
  for (std::uint32_t& slot : start) {
    const std::uint32_t n = slot;
    slot = total;
    total += n;
  }
  const std::size_t nodeCount = 2 * leafCount - 1;
  constexpr std::uint64_t kNone = ~std::uint64_t{0};  // heavier than any node: the end of a queue
  leafKey_.resize(leafCount + 1);
  joinedKey_.resize(leafCount);
  parent_.resize(nodeCount);
  depth_.resize(nodeCount);
  for (int s = lowest_; s <= highest_; ++s) {
    const std::uint32_t n = counts_[static_cast<std::size_t>(s)];
    if (n != 0 && n < kBuckets) leafKey_[start[n]++] = key(n, static_cast<std::uint64_t>(s));
  }
  std::sort(largeCounts_.begin(), largeCounts_.end());
  std::copy(largeCounts_.begin(), largeCounts_.end(), leafKey_.begin() + total);
  leafKey_[leafCount] = kNone;

  // Node numbers: the sorted symbols, then the joined nodes as they are made.
  // The lighter queue head is picked by comparison alone, as the order is
  // too irregular for a processor to guess.
  std::size_t nextLeaf = 0;
  std::size_t nextJoined = 0;
  const auto take = [&](std::uint64_t& taken) {
    const std::uint64_t leaf = leafKey_[nextLeaf];
    const std::uint64_t joined = joinedKey_[nextJoined];
    const bool isJoined = joined < leaf;
    taken = isJoined ? joined : leaf;
    const std::size_t node = isJoined ? leafCount + nextJoined : nextLeaf;
    nextJoined += isJoined ? 1 : 0;
    nextLeaf += isJoined ? 0 : 1;
    return node;
  };
  for (std::size_t made = 0; made + 1 < leafCount; ++made) {
    joinedKey_[made] = kNone;
    std::uint64_t firstKey, secondKey;
    const std::size_t first = take(firstKey);
    const std::size_t second = take(secondKey);
    joinedKey_[made] = key((firstKey >> kSymbolBits) + (secondKey >> kSymbolBits), secondKey & kSymbolMask);
    parent_[first] = parent_[second] = static_cast<std::uint32_t>(leafCount + made);
  }
  depth_[nodeCount - 1] = 0;
  for (std::size_t i = nodeCount - 1; i-- > 0;) {
    const int depth = depth_[parent_[i]] + 1;
    // Counts below 2^32 keep a code far shorter than this; the check only
    // guards the table against a fault here.
    if (depth > kLongestCode) throw std::logic_error("Huffman code longer than the format allows");
    depth_[i] = static_cast<std::uint8_t>(depth);
  }
  std::fill(lengths_.begin() + lowest_, lengths_.begin() + highest_ + 1, std::uint8_t{0});
  for (std::size_t i = 0; i < leafCount; ++i) lengths_[leafKey_[i] & kSymbolMask] = depth_[i];
}

// Canonical codes from the lengths alone, as the readers rebuild them:
// longer codes take the numerically lower values, and codes of one length
// rise with the symbol. A code's value stays below the number of codes at
// least as long, so below 2^17 whatever its length, and fits beside its
// length in 32 bits.
void PizHuffmanCoder::AssignCanonicalCodes() {
  std::array<std::uint64_t, kLongestCode + 1> next{};
  for (int s = lowest_; s <= highest_; ++s) ++next[lengths_[static_cast<std::size_t>(s)]];
  std::uint64_t code = 0;
  for (int length = kLongestCode; length > 0; --length) {
    const std::uint64_t shorter = (code + next[static_cast<std::size_t>(length)]) >> 1;
    next[static_cast<std::size_t>(length)] = code;
    code = shorter;
  }
  for (int s = lowest_; s <= highest_; ++s) {
    const int length = lengths_[static_cast<std::size_t>(s)];
    if (length > 0) {
      codes_[static_cast<std::size_t>(s)] =
          static_cast<std::uint32_t>(next[static_cast<std::size_t>(length)]++ << 6) | static_cast<std::uint32_t>(length);
    }
  }
}

void PizHuffmanCoder::PackCodeLengths(std::vector<unsigned char>& out) const {
  std::uint64_t pending = 0;
  int pendingBits = 0;
  const auto put = [&](int bits, std::uint32_t value) {
    pending = (pending << bits) | value;
    pendingBits += bits;
    while (pendingBits >= 8) {
      pendingBits -= 8;
      out.push_back(static_cast<unsigned char>(pending >> pendingBits));
    }
  };
  for (int s = lowest_; s <= highest_; ++s) {
    const int length = lengths_[static_cast<std::size_t>(s)];
    if (length == 0) {
      int run = 1;
      while (s < highest_ && run < kLongestZeroRun && lengths_[static_cast<std::size_t>(s) + 1] == 0) {
        ++s;
        ++run;
      }
      if (run >= kShortestLongRun) {
        put(6, kLongZeroRun);
        put(8, static_cast<std::uint32_t>(run - kShortestLongRun));
        continue;
      }
      if (run >= 2) {
        put(6, static_cast<std::uint32_t>(kShortZeroRun + run - 2));
        continue;
      }
    }
    put(6, static_cast<std::uint32_t>(length));
  }
  if (pendingBits > 0) out.push_back(static_cast<unsigned char>(pending << (8 - pendingBits)));
}

// A value repeated (up to 255 times after it) goes as the value, the run
// code and the count when that is shorter than the repeats.
std::size_t PizHuffmanCoder::EncodeValues(const std::uint16_t* values, std::size_t count, unsigned char* out) const {
  BitWriter writer(out);
  const std::uint32_t* codes = codes_.data();
  const std::uint32_t runCode = codes[highest_];
  const int runLength = static_cast<int>(runCode & 63);
  std::size_t i = 0;
  while (i < count) {
    const std::uint16_t value = values[i];
    const std::uint32_t code = codes[value];
    const int length = static_cast<int>(code & 63);
    if (i + 1 == count || values[i + 1] != value) {
      writer.Put(code >> 6, length);
      ++i;
      continue;
    }
    std::size_t repeats = 1;
    while (repeats < kLongestRun && i + 1 + repeats < count && values[i + 1 + repeats] == value) ++repeats;
    i += 1 + repeats;
    if (static_cast<std::size_t>(length + runLength + 8) < static_cast<std::size_t>(length) * repeats) {
      writer.Put(code >> 6, length);
      writer.Put(runCode >> 6, runLength);
      writer.Put(repeats, 8);
    } else {
      for (std::size_t r = 0; r <= repeats; ++r) writer.Put(code >> 6, length);
    }
  }
  return writer.Finish();
}

void PizHuffmanCoder::Encode(const std::uint16_t* values, std::size_t count, std::vector<unsigned char>& out) {
  if (count == 0) return;
  CountSymbols(values, count);
  BuildCodeLengths();
  AssignCanonicalCodes();

  const std::size_t headerAt = out.size();
  out.resize(headerAt + 20);
  PackCodeLengths(out);
  const std::size_t tableLength = out.size() - headerAt - 20;

  // A repeat never costs more bits than its code, so the counts bound the data.
  std::uint64_t dataBits = 0;
  for (int s = lowest_; s <= highest_; ++s) {
    dataBits += std::uint64_t{counts_[static_cast<std::size_t>(s)]} * (codes_[static_cast<std::size_t>(s)] & 63);
  }
  if (dataBits > 0x7FFFFFFFu - 64) throw std::length_error("block too large for the format's Huffman coder");
  const std::size_t dataAt = out.size();
  out.resize(dataAt + static_cast<std::size_t>(dataBits / 8) + 8);
  const std::size_t bits = EncodeValues(values, count, out.data() + dataAt);
  out.resize(dataAt + (bits + 7) / 8);

  unsigned char* header = out.data() + headerAt;
  PutLittleEndian(static_cast<std::uint32_t>(lowest_), 4, header);
  PutLittleEndian(static_cast<std::uint32_t>(highest_), 4, header + 4);
  PutLittleEndian(tableLength, 4, header + 8);
  PutLittleEndian(bits, 4, header + 12);
  PutLittleEndian(0, 4, header + 16);
}

}  // namespace fractal::heightmaps
