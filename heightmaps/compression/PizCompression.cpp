#include "PizCompression.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ByteOrder.h"

namespace fractal::heightmaps {
namespace {

constexpr int kBitmapBytes = 8192;  // a bit for every 16-bit value

// One step of the wavelet: the mean and the difference of two values. This
// one needs values below 2^14 and packs best.
struct SmallValuesStep {
  void operator()(std::uint16_t a, std::uint16_t b, std::uint16_t& mean, std::uint16_t& difference) const {
    const int as = static_cast<std::int16_t>(a);
    const int bs = static_cast<std::int16_t>(b);
    mean = static_cast<std::uint16_t>((as + bs) >> 1);
    difference = static_cast<std::uint16_t>(as - bs);
  }
#if defined(__SSE2__)
  // Eight steps at once: the floor of the halved sum without a 17th bit.
  void operator()(__m128i a, __m128i b, __m128i& mean, __m128i& difference) const {
    const __m128i bothOdd = _mm_and_si128(_mm_and_si128(a, b), _mm_set1_epi16(1));
    mean = _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(a, 1), _mm_srai_epi16(b, 1)), bothOdd);
    difference = _mm_sub_epi16(a, b);
  }
#endif
};

// Any 16-bit values, in modular arithmetic.
struct AnyValuesStep {
  void operator()(std::uint16_t a, std::uint16_t b, std::uint16_t& mean, std::uint16_t& difference) const {
    const int shifted = (a + 32768) & 0xFFFF;
    int m = (shifted + b) >> 1;
    const int d = shifted - b;
    if (d < 0) m = (m + 32768) & 0xFFFF;
    mean = static_cast<std::uint16_t>(m);
    difference = static_cast<std::uint16_t>(d & 0xFFFF);
  }
#if defined(__SSE2__)
  void operator()(__m128i a, __m128i b, __m128i& mean, __m128i& difference) const {
    const __m128i top = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i shifted = _mm_xor_si128(a, top);
    // floor((shifted + b) / 2): the rounded-up mean less the lost odd bit.
    const __m128i lostBit = _mm_and_si128(_mm_xor_si128(shifted, b), _mm_set1_epi16(1));
    const __m128i m = _mm_sub_epi16(_mm_avg_epu16(shifted, b), lostBit);
    // shifted < b unsigned, that is a < b - 32768 signed: the difference is negative.
    const __m128i negative = _mm_cmplt_epi16(a, _mm_xor_si128(b, top));
    mean = _mm_xor_si128(m, _mm_and_si128(negative, top));
    difference = _mm_sub_epi16(shifted, b);
  }
#endif
};

// The first level of the wavelet on two rows of floats' halves (the halves
// of a float side by side, each half its own channel): every 2 x 2 square
// of each channel. Returns how many columns it did, an even number.
template <typename Step>
std::ptrdiff_t EncodeFirstLevelSquares(std::uint16_t* row0, std::uint16_t* row1, std::ptrdiff_t columns) {
  std::ptrdiff_t x = 0;
#if defined(__SSE2__)
  const Step step;
  // Eight columns, sixteen halves a row: the even columns' halves in one
  // register and the odd ones' in another, both channels together.
  for (; x + 8 <= columns; x += 8) {
    const auto load = [](const std::uint16_t* at) {
      return _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), _MM_SHUFFLE(3, 1, 2, 0));
    };
    const __m128i top0 = load(row0 + 2 * x), top1 = load(row0 + 2 * x + 8);
    const __m128i bottom0 = load(row1 + 2 * x), bottom1 = load(row1 + 2 * x + 8);
    __m128i i00, i01, i10, i11, p00, p01, p10, p11;
    step(_mm_unpacklo_epi64(top0, top1), _mm_unpackhi_epi64(top0, top1), i00, i01);
    step(_mm_unpacklo_epi64(bottom0, bottom1), _mm_unpackhi_epi64(bottom0, bottom1), i10, i11);
    step(i00, i10, p00, p10);
    step(i01, i11, p01, p11);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row0 + 2 * x), _mm_unpacklo_epi32(p00, p01));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row0 + 2 * x + 8), _mm_unpackhi_epi32(p00, p01));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row1 + 2 * x), _mm_unpacklo_epi32(p10, p11));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row1 + 2 * x + 8), _mm_unpackhi_epi32(p10, p11));
  }
#else
  (void)row0;
  (void)row1;
  (void)columns;
#endif
  return x;
}

// The 2D Haar wavelet in place over nx x ny values, ox apart in a row and
// oy apart in a column: at each level the 2 x 2 squares of the level
// below, an odd column and an odd row in one dimension only, for as many
// levels as the shorter side allows. With firstLevelDone, the squares of
// the first level are already done.
template <typename Step>
void WaveletEncode(std::uint16_t* in, std::ptrdiff_t nx, std::ptrdiff_t ox, std::ptrdiff_t ny, std::ptrdiff_t oy,
                   std::ptrdiff_t firstLevelColumns) {
  const Step step;
  const std::ptrdiff_t n = std::min(nx, ny);
  std::uint16_t i00, i01, i10, i11;
  for (std::ptrdiff_t p = 1, p2 = 2; p2 <= n; p = p2, p2 <<= 1) {
    const std::ptrdiff_t ox1 = ox * p;
    const std::ptrdiff_t oy1 = oy * p;
    std::ptrdiff_t y = 0;
    for (; y <= ny - p2; y += p2) {
      std::uint16_t* row = in + y * oy;
      std::ptrdiff_t x = p == 1 ? firstLevelColumns : 0;
      for (; x <= nx - p2; x += p2) {
        std::uint16_t* p00 = row + x * ox;
        std::uint16_t* p01 = p00 + ox1;
        std::uint16_t* p10 = p00 + oy1;
        std::uint16_t* p11 = p10 + ox1;
        step(*p00, *p01, i00, i01);
        step(*p10, *p11, i10, i11);
        step(i00, i10, *p00, *p10);
        step(i01, i11, *p01, *p11);
      }
      if (nx & p) {
        std::uint16_t* p00 = row + x * ox;
        std::uint16_t* p10 = p00 + oy1;
        step(*p00, *p10, i00, *p10);
        *p00 = i00;
      }
    }
    if (ny & p) {
      std::uint16_t* row = in + y * oy;
      for (std::ptrdiff_t x = 0; x <= nx - p2; x += p2) {
        std::uint16_t* p00 = row + x * ox;
        std::uint16_t* p01 = p00 + ox1;
        step(*p00, *p01, i00, *p01);
        *p00 = i00;
      }
    }
  }
}

// The wavelet of both halves of rowCount rows of `columns` floats.
template <typename Step>
void EncodeHalves(std::uint16_t* values, std::ptrdiff_t columns, std::ptrdiff_t rowCount) {
  // The squares of the first level take most of the work: both halves at
  // once, several columns at a time, where the rows pair up.
  std::ptrdiff_t firstLevelColumns = 0;
  if (rowCount >= 2 && columns >= 2) {
    for (std::ptrdiff_t y = 0; y + 2 <= rowCount; y += 2) {
      std::uint16_t* row0 = values + y * 2 * columns;
      firstLevelColumns = EncodeFirstLevelSquares<Step>(row0, row0 + 2 * columns, columns);
    }
  }
  for (std::ptrdiff_t half = 0; half < 2; ++half) {
    WaveletEncode<Step>(values + half, columns, 2, rowCount, 2 * columns, firstLevelColumns);
  }
}

void ApplyRanks(const std::uint16_t* rank, std::uint16_t* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) values[i] = rank[values[i]];
}

}  // namespace

PizBlockCompressor::PizBlockCompressor() : present_(65536), rank_(65536) {}

void PizBlockCompressor::Compress(const float* rows, std::int32_t columns, std::int32_t rowCount,
                                  std::vector<unsigned char>& out) {
  // Each float is two 16-bit values, the low half first, as its bytes lie
  // in the file.
  const std::size_t count = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rowCount) * 2;
  values_.resize(count);
  std::fill(present_.begin(), present_.end(), std::uint8_t{0});
  // Plain pointers: the byte stores would otherwise make the compiler
  // reload the vectors' own pointers on every step.
  std::uint16_t* values = values_.data();
  std::uint8_t* present = present_.data();
  for (std::size_t i = 0; i < count / 2; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, rows + i, sizeof bits);
    const auto low = static_cast<std::uint16_t>(bits);
    const auto high = static_cast<std::uint16_t>(bits >> 16);
    values[2 * i] = low;
    values[2 * i + 1] = high;
    present[low] = 1;
    present[high] = 1;
  }

  // The values present, as a bitmap (zero always counts as present and is
  // left out), and each value replaced by its rank among them.
  unsigned char bitmap[kBitmapBytes] = {};
  std::uint16_t* rank = rank_.data();
  std::uint16_t next = 0;
  for (std::size_t v = 0; v < present_.size(); ++v) {
    if (v == 0 || present[v]) {
      rank[v] = next++;
      if (v != 0) bitmap[v >> 3] |= static_cast<unsigned char>(1u << (v & 7));
    } else {
      rank[v] = 0;
    }
  }
  const std::uint16_t largestRank = static_cast<std::uint16_t>(next - 1);
  ApplyRanks(rank, values, count);

  int firstByte = kBitmapBytes - 1;
  int lastByte = 0;
  for (int i = 0; i < kBitmapBytes; ++i) {
    if (bitmap[i] != 0) {
      firstByte = std::min(firstByte, i);
      lastByte = i;
    }
  }
  const std::size_t rangeAt = out.size();
  out.resize(rangeAt + 4);
  PutLittleEndian(static_cast<std::uint16_t>(firstByte), 2, out.data() + rangeAt);
  PutLittleEndian(static_cast<std::uint16_t>(lastByte), 2, out.data() + rangeAt + 2);
  if (firstByte <= lastByte) out.insert(out.end(), bitmap + firstByte, bitmap + lastByte + 1);

  // The halves are two interleaved channels, each with its own wavelet.
  if (largestRank < (1 << 14)) {
    EncodeHalves<SmallValuesStep>(values_.data(), columns, rowCount);
  } else {
    EncodeHalves<AnyValuesStep>(values_.data(), columns, rowCount);
  }

  const std::size_t lengthAt = out.size();
  out.resize(lengthAt + 4);
  huffman_.Encode(values_.data(), values_.size(), out);
  const std::size_t length = out.size() - lengthAt - 4;
  PutLittleEndian(length, 4, out.data() + lengthAt);
}

}  // namespace fractal::heightmaps
