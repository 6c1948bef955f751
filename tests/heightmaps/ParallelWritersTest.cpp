// The writers' parallel compression: blocks joined into one stream that
// plain zlib and libpng read, files that do not depend on the threads, and
// the preview's reduction of big maps.
#include <fractal/Synthesis.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BlocksInOrder.h"
#include "FileReaders.h"
#include "HeightmapWriters.h"
#include "HuffmanDeflate.h"
#include "ParallelDeflate.h"
#include "PngWriter.h"
#include "TestRunner.h"
#include "TestTerrain.h"

namespace fractal::heightmaps {
namespace {

using testing::ReadBytes;
using testing::ScratchDirectory;

std::vector<unsigned char> Pattern(std::size_t size) {
  std::vector<unsigned char> data(size);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    // A linear congruential generator; in the first 200 bytes of every 512, i / 7 repeats each
    // byte 7 times for matches, and the remaining bytes take the state's top byte as noise.
    state = state * 1103515245u + 12345u;
    // Runs and noise, so that both matches and literals occur.
    data[i] = static_cast<unsigned char>(i % 512 < 200 ? i / 7 : state >> 24);
  }
  return data;
}

TEST(ZlibJoiner, BlocksDeflatedApartMakeOneStreamThatPlainZlibReads) {
  const struct {
    const char* name;
    std::size_t size;
    std::size_t blockSize;
    DeflateSettings settings;
  } cases[] = {
      {"one block", 10000, 65536, {}},
      {"blocks that divide the data", 40000, 10000, {}},
      {"a short last block", 40001, 10000, {}},
      {"one-byte blocks", 5, 1, {}},
      {"Huffman coding only", 30000, 7000, {1, Z_HUFFMAN_ONLY}},
      {"best compression", 30000, 7000, {9, Z_DEFAULT_STRATEGY}},
      {"nothing at all", 0, 100, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<unsigned char> data = Pattern(c.size);
    // Blocks are deflated straight onto stream after the zlib header, and what each call returns
    // goes to the joiner, whose trailer closes the stream; only the block that reaches the end of
    // the data is marked final.
    const auto header = ZlibJoiner::Header();
    std::vector<unsigned char> stream(header.begin(), header.end());
    ZlibJoiner joiner;
    std::size_t start = 0;
    // A do-while, so empty data still adds one empty final block, which "nothing at all" depends
    // on.
    do {
      // The last block takes what is left: 40001 bytes in blocks of 10000 give four full blocks
      // and one of a single byte.
      const std::size_t size = std::min(c.blockSize, c.size - start);
      joiner.Add(DeflateBlock(data.data() + start, size, start + size == c.size, c.settings, stream));
      start += size;
    } while (start < c.size);
    const auto trailer = joiner.Trailer();
    stream.insert(stream.end(), trailer.begin(), trailer.end());

    // uncompress checks the header, the final block and the checksum.
    std::vector<unsigned char> back(c.size + 1);
    // One byte more than the data, so a stream that decodes to more shows up as an error or as a
    // size that differs.
    uLongf backSize = static_cast<uLongf>(back.size());
    ASSERT_EQ(uncompress(back.data(), &backSize, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    back.resize(backSize);
    EXPECT_EQ(back, data);
  }
}

// Data for the Huffman coder: every byte value with the given weights, in
// an order from a fixed generator.
std::vector<unsigned char> Weighted(std::size_t size, const std::vector<double>& weights) {
  // Running sums of the weights, so a uniform value up to the total selects a byte value by
  // interval.
  std::vector<double> cumulative;
  double total = 0;
  for (const double w : weights) cumulative.push_back(total += w);
  std::vector<unsigned char> data(size);
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The top 53 bits over 2^53 give a uniform value in [0, 1), scaled to the total weight.
    const double x = static_cast<double>(state >> 11) / 9007199254740992.0 * total;
    // upper_bound picks the first value whose running sum exceeds x, so a zero weight is never
    // picked: weights {0, 3, 1} give byte 1 three times as often as byte 2 and never byte 0. The
    // clamp below covers x landing past the last sum.
    const auto at = std::upper_bound(cumulative.begin(), cumulative.end(), x) - cumulative.begin();
    data[i] = static_cast<unsigned char>(std::min<std::ptrdiff_t>(at, static_cast<std::ptrdiff_t>(weights.size()) - 1));
  }
  return data;
}

// zlib's own Huffman-only coding of the whole data, the size to match.
std::size_t ZlibHuffmanSize(const std::vector<unsigned char>& data) {
  z_stream stream{};
  // Level 1, raw deflate (window bits of -15, so no zlib header or checksum), memory level 9 and
  // Huffman coding only.
  EXPECT_EQ(deflateInit2(&stream, 1, Z_DEFLATED, -15, 9, Z_HUFFMAN_ONLY), Z_OK);
  std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64);
  stream.next_in = const_cast<unsigned char*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // total_out counts only deflate data, with no zlib header or trailer.
  const std::size_t size = stream.total_out;
  deflateEnd(&stream);
  return size;
}

TEST(HuffmanDeflate, EveryKindOfDataComesBackAsSmallAsZlibCodesIt) {
  // Fibonacci weights make a Huffman tree far deeper than 15 bits, so the
  // lengths must be limited; a few symbols at 2^-20 do the same.
  std::vector<double> fibonacci(256);
  fibonacci[0] = fibonacci[1] = 1;
  // Capped at 1e300 so the weights stay finite in a double; past that point they stop growing.
  for (std::size_t i = 2; i < 256; ++i) fibonacci[i] = std::min(fibonacci[i - 1] + fibonacci[i - 2], 1e300);
  std::vector<double> geometric(256);
  // Halving weights that repeat every 40 values, so values 0, 40, 80 and so on share the top
  // weight.
  for (std::size_t i = 0; i < 256; ++i) geometric[i] = std::pow(0.5, static_cast<double>(i % 40));
  std::vector<double> rare(256, 1.0 / 1048576.0);
  rare[0] = rare[1] = 1;
  std::vector<unsigned char> everyValue(70000);
  // Multiplying by 7, an odd number, makes every 256 consecutive bytes cover each value once.
  for (std::size_t i = 0; i < everyValue.size(); ++i) everyValue[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> fibonacciExact;  // 1, 1, 2, 3, 5, ... of the first 26 values
  // Value v * 9 appears as many times as the v-th Fibonacci number; the loop step moves the pair
  // (a, b) to (b, a + b). The 26 counts add up to 317810 bytes.
  for (std::size_t a = 1, b = 1, v = 0; v < 26; ++v, b = a + b, a = b - a) fibonacciExact.insert(fibonacciExact.end(), a, static_cast<unsigned char>(v * 9));
  const struct {
    const char* name;
    std::vector<unsigned char> data;
    std::vector<std::size_t> blockSizes;  // how the stream is cut
  } cases[] = {
      {"nothing", {}, {0}},
      {"one byte", {42}, {1}},
      {"one byte value over blocks", std::vector<unsigned char>(100000, 0xFF), {100000}},
      {"two byte values", Weighted(50000, {0, 3, 1}), {20000}},
      {"uniform, every value", Weighted(200000, std::vector<double>(256, 1.0)), {65536}},
      {"every value, in turn", everyValue, {70000}},
      {"a few values", Weighted(80000, {5, 1, 1, 8}), {30000}},
      {"skewed", Weighted(300000, geometric), {131072}},
      {"Fibonacci weights", Weighted(600000, fibonacci), {524288}},
      {"Fibonacci counts", fibonacciExact, {fibonacciExact.size()}},
      {"rare values", Weighted(400000, rare), {400000}},
      {"tiny blocks", Weighted(2000, geometric), {1, 2, 3, 7, 13}},
      {"an empty block between", Weighted(5000, geometric), {2500, 0, 2500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = ZlibJoiner::Header();
    std::vector<unsigned char> stream(header.begin(), header.end());
    ZlibJoiner joiner;
    std::size_t start = 0;
    std::size_t blocks = 0;
    // The sizes in turn; the last block ends the data after every size had its turn.
    for (std::size_t k = 0;; ++k) {
      ++blocks;
      // Sizes are used in turn, clipped to what is left, so a size can yield an empty block as
      // well as the explicit 0 in the last case.
      const std::size_t size = std::min(c.blockSizes[k % c.blockSizes.size()], c.data.size() - start);
      // Requiring every size to have had a turn gives, for 5000 bytes cut {2500, 0, 2500}, an
      // empty middle block and a final third one; for empty data cut {0}, a single empty final
      // block.
      const bool last = start + size == c.data.size() && k + 1 >= c.blockSizes.size();
      joiner.Add(DeflateBlock(c.data.data() + start, size, last, {1, Z_HUFFMAN_ONLY}, stream));
      start += size;
      if (last) break;
    }
    const auto trailer = joiner.Trailer();
    stream.insert(stream.end(), trailer.begin(), trailer.end());

    std::vector<unsigned char> back(c.data.size() + 1);
    uLongf backSize = static_cast<uLongf>(back.size());
    ASSERT_EQ(uncompress(back.data(), &backSize, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    back.resize(backSize);
    EXPECT_TRUE(back == c.data);

    // Cut into blocks, the stream may carry a few more headers than zlib's
    // in one piece, and no more than 1% beyond.
    EXPECT_LE(stream.size(), ZlibHuffmanSize(c.data) * 101 / 100 + blocks * 150 + 16);
  }
}

TEST(ForBlocksInOrder, ConsumesInOrderAndPassesOnAFailure) {
  TestRunner runner(3);
  std::vector<int> consumed;
  // The producer writes block * 10 into each slot, and the consumer checks that value and records
  // the order in which the 50 blocks arrive.
  ForBlocksInOrder<int>(
      50, runner.Threads(), [](std::int32_t block, int& slot) { slot = block * 10; },
      [&](std::int32_t block, int& slot) {
        EXPECT_EQ(slot, block * 10);
        consumed.push_back(block);
      });
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(consumed, expected);

  consumed.clear();
  // Block 30 throws, and the exception comes out of ForBlocksInOrder as the same type.
  EXPECT_THROW(ForBlocksInOrder<int>(
                   50, runner.Threads(),
                   [](std::int32_t block, int&) {
                     if (block == 30) throw std::runtime_error("block 30");
                   },
                   [&](std::int32_t block, int&) { consumed.push_back(block); }),
               std::runtime_error);
  // Nothing after the failed block reaches the file.
  for (const int block : consumed) EXPECT_LT(block, 30);
}

// A picture whose pixels follow from their position, for the PNG writer.
unsigned char PixelByte(std::size_t row, std::size_t byte) {
  // Depends only on row and byte position, so each sample read back can be checked without keeping
  // the picture.
  return static_cast<unsigned char>((row * 7 + byte * 3 + (row * byte) % 11) & 0xFF);
}

TEST(PngWriter, RowsInBlocksReadBackWithLibpng) {
  const struct {
    const char* name;
    std::int32_t width, height;
    int bitDepth, channels;
    PngFilter filter;
    std::int32_t blocks;
    DeflateSettings compression = {};
  } cases[] = {
      {"one pixel", 1, 1, 8, 1, PngFilter::Paeth, 1},
      {"smaller than a block", 3, 2, 8, 3, PngFilter::Paeth, 1},
      // Rows this wide make blocks of 2 rows.
      {"rows that do not divide into blocks", 100000, 13, 16, 1, PngFilter::Paeth, 7},
      {"rows that divide into blocks", 100000, 10, 16, 1, PngFilter::Up, 5},
      {"RGB across blocks", 70000, 9, 8, 3, PngFilter::Paeth, 5},
      {"Huffman coding only across blocks", 70000, 9, 8, 3, PngFilter::Paeth, 5, {1, Z_HUFFMAN_ONLY}},
      {"Huffman coding only, one pixel", 1, 1, 16, 1, PngFilter::Paeth, 1, {1, Z_HUFFMAN_ONLY}},
  };
  const ScratchDirectory directory;
  TestRunner runner(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes of one row without the filter byte: 100000 pixels of one 16-bit channel give 200000.
    const std::size_t rowBytes = static_cast<std::size_t>(c.width) * c.channels * c.bitDepth / 8;
    // The extra byte is the filter byte PNG puts before each row; the assert then checks the
    // case's block count, such as 13 rows at 2 per block giving 7 blocks.
    const std::int32_t rowsPerBlock = PngRowsPerBlock(rowBytes + 1);
    ASSERT_EQ((c.height + rowsPerBlock - 1) / rowsPerBlock, c.blocks);
    PngImage image;
    image.width = c.width;
    image.height = c.height;
    image.bitDepth = c.bitDepth;
    image.channels = c.channels;
    image.filter = c.filter;
    image.compression = c.compression;
    image.texts = {{"Comment", "rows in blocks"}};
    std::vector<std::int64_t> progress;
    WritePng(
        directory / "picture.png", image,
        [&](std::int32_t first, std::int32_t count, unsigned char* bytes) {
          for (std::int32_t r = 0; r < count; ++r) {
            // The callback fills count consecutive rows starting at row first, each rowBytes long,
            // into the writer's buffer.
            for (std::size_t b = 0; b < rowBytes; ++b) bytes[r * rowBytes + b] = PixelByte(first + r, b);
          }
        },
        runner.Threads(), [&](std::int64_t done, std::int64_t total) {
          EXPECT_EQ(total, c.height);
          progress.push_back(done);
        });
    const auto picture = testing::ReadPng(directory / "picture.png");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(picture->height, static_cast<std::uint32_t>(c.height));
    EXPECT_EQ(picture->bitDepth, c.bitDepth);
    EXPECT_EQ(picture->colorType, c.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(picture->texts.at("Comment"), "rows in blocks");
    ASSERT_EQ(picture->bytes.size(), rowBytes * c.height);
    std::size_t wrong = 0;
    for (std::int32_t r = 0; r < c.height; ++r) {
      // Counts wrong bytes instead of failing on each one, so a broken picture reports a single
      // number.
      for (std::size_t b = 0; b < rowBytes; ++b) wrong += picture->bytes[r * rowBytes + b] != PixelByte(r, b);
    }
    EXPECT_EQ(wrong, 0u);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), c.height);
    // Progress reports may arrive in any number, but they never go back and the last one is the
    // full height.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  }
}

// A 1025-point terrain: its PNG rows make five blocks (four of 255 rows,
// then 5) and its preview's seven, so the files cross block boundaries.
using BigTerrain = TestTerrain<1025>;

TEST(ParallelWriters, FilesAreTheSameBytesWhateverTheThreads) {
  const BigTerrain terrain;
  // Rows of 1025 16-bit samples plus the filter byte are 2051 bytes; the map must have more rows
  // than two blocks hold so that the writers cross block boundaries.
  ASSERT_GT(terrain.map.grid.rows, PngRowsPerBlock(2 * BigTerrain::kSize + 1) * 2);
  const ScratchDirectory directory;
  const struct {
    const char* name;
    std::function<void(const std::string&, const WriterThreads&)> write;
  } writers[] = {
      {"png", [&](const std::string& p, const WriterThreads& t) { WritePng16(terrain.map, p, {}, t); }},
      {"exr", [&](const std::string& p, const WriterThreads& t) { WriteExr(terrain.map, p, {}, t); }},
      {"preview", [&](const std::string& p, const WriterThreads& t) { WritePreview(terrain.map, p, {}, t); }},
      {"reduced preview",
       [&](const std::string& p, const WriterThreads& t) { WritePreview(terrain.map, p, {}, t, 300); }},
  };
  TestRunner two(2);
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    // Each writer writes the same map serially and on two threads, and the two files must be
    // identical byte for byte.
    writer.write(directory / "serial", WriterThreads{});
    writer.write(directory / "two", two.Threads());
    const std::vector<std::uint8_t> serial = ReadBytes(directory / "serial");
    ASSERT_FALSE(serial.empty());
    EXPECT_TRUE(ReadBytes(directory / "two") == serial);
  }
}

TEST(ParallelWriters, HeightmapPngAcrossBlocksGivesBackEverySample) {
  const BigTerrain terrain;
  const ScratchDirectory directory;
  TestRunner runner(2);
  WritePng16(terrain.map, directory / "map.png", {}, runner.Threads());
  const auto picture = testing::ReadPng(directory / "map.png");
  ASSERT_TRUE(picture);
  const std::vector<std::uint16_t> samples = testing::Samples16(*picture);
  ASSERT_EQ(samples.size(), terrain.heights.size());
  std::size_t wrong = 0;
  // Each sample must equal the one-sample conversion of the same height against the map's range,
  // in the same row-first order.
  for (std::size_t i = 0; i < samples.size(); ++i) wrong += samples[i] != ToSample16(terrain.heights[i], terrain.map.range);
  EXPECT_EQ(wrong, 0u);
}

TEST(PreviewReduction, TheSmallestBlockThatFitsTheLongestSide) {
  const struct {
    std::int32_t columns, rows, size;
    PreviewReduction expected;
  } cases[] = {
      {65, 65, 4096, {1, 65, 65}},
      {4096, 4096, 4096, {1, 4096, 4096}},
      {4097, 4097, 4096, {2, 2049, 2049}},
      {8193, 8193, 4096, {3, 2731, 2731}},
      {32769, 32769, 4096, {9, 3641, 3641}},
      {65, 65, 16, {5, 13, 13}},
      {100, 30, 16, {7, 15, 5}},
      {65, 65, 2147483647, {1, 65, 65}},
  };
  for (const auto& c : cases) {
    // The factor is the smallest one whose rounded-up division fits the longest side into size:
    // 4097 / 2 gives 2049, 8193 / 3 gives 2731, 32769 / 8 would give 4097, so 9 gives 3641, and
    // 100 x 30 in 16 takes 7, giving 15 x 5.
    const PreviewReduction reduction = PreviewReductionFor(c.columns, c.rows, c.size);
    EXPECT_EQ(reduction.factor, c.expected.factor) << c.columns << " x " << c.rows << " in " << c.size;
    EXPECT_EQ(reduction.width, c.expected.width) << c.columns << " x " << c.rows << " in " << c.size;
    EXPECT_EQ(reduction.height, c.expected.height) << c.columns << " x " << c.rows << " in " << c.size;
  }
}

TEST(PreviewReduction, EachPixelShowsTheMeanOfItsBlock) {
  // 5 x 5 points in blocks of 2 x 2: whole blocks, halves at the right and
  // bottom edges and a single point in the corner. A NaN counts as the
  // lowest height. Every mean is exact in float.
  const float nan = std::nanf("");
  const std::vector<float> points = {
      1, 3,  10, 20, 7,  //
      5, 7,  30, nan, 9,  //
      2, 2,  4,  4,  6,  //
      6, 6,  8,  0,  2,  //
      1, 3,  5,  7,  11,
  };
  // Means: (1+3+5+7)/4 = 4, (10+20+30+0)/4 = 15, (7+9)/2 = 8; (2+2+6+6)/4 = 4,
  // (4+4+8+0)/4 = 4, (6+2)/2 = 4; (1+3)/2 = 2, (5+7)/2 = 6, 11.
  const std::vector<float> means = {4, 15, 8, 4, 4, 4, 2, 6, 11};
  MapDescription big;
  big.grid = HeightGrid{points.data(), 5, 5, 10.0f};
  big.range = FindHeightRange(big.grid);
  // The block holding the NaN averages to 15 only if the NaN counts as the range's minimum of 0,
  // so the minimum is checked first.
  ASSERT_EQ(big.range.min, 0.0f);
  MapDescription small = big;
  small.grid = HeightGrid{means.data(), 3, 3, 20.0f};  // pixels two points apart

  const ScratchDirectory directory;
  // Both previews are limited to 3 pixels: the 5 x 5 map reduces by 2 to 3 x 3 means, while the 3
  // x 3 map of precomputed means is written as it is.
  WritePreview(big, directory / "reduced.png", {}, {}, 3);
  WritePreview(small, directory / "means.png", {}, {}, 3);
  const auto reduced = testing::ReadPng(directory / "reduced.png");
  const auto expected = testing::ReadPng(directory / "means.png");
  ASSERT_TRUE(reduced && expected);
  EXPECT_EQ(reduced->width, 3u);
  EXPECT_EQ(reduced->height, 3u);
  EXPECT_EQ(reduced->bytes, expected->bytes);
}

TEST(Sample16, TheRowConversionMatchesTheOneSampleForm) {
  const HeightRange ranges[] = {{100.0f, 200.0f}, {-3.5f, 1000.25f}, {0.0f, 65535.0f}, {5.0f, 5.0f}};
  // NaN, both infinities, both zeros and values far outside every range test the clamping paths.
  std::vector<float> heights = {std::nanf(""), INFINITY, -INFINITY, 0.0f, -0.0f, 1e30f, -1e30f};
  // Exact halves and their neighbours, where the rounding decides.
  for (int i = 0; i < 2000; ++i) {
    const float half = 0.5f + static_cast<float>(i);
    heights.push_back(half);
    heights.push_back(std::nextafter(half, 0.0f));
    heights.push_back(std::nextafter(half, 1e9f));
  }
  std::uint32_t state = 99;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1664525u + 1013904223u;
    heights.push_back(-50.0f + static_cast<float>(state >> 8) / 16777216.0f * 1200.0f);
  }
  for (const HeightRange& range : ranges) {
    // Counts that leave 3, 2 and 1 after the fours and the pairs of the vector forms.
    for (const std::size_t count : {heights.size(), heights.size() - 1, heights.size() - 2}) {
      std::vector<std::uint16_t> samples(count);
      // The row conversion must give the one-sample result for every height, with each range
      // including the empty one from 5 to 5.
      ToSamples16(heights.data(), count, range, samples.data());
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < count; ++i) wrong += samples[i] != ToSample16(heights[i], range);
      EXPECT_EQ(wrong, 0u) << range.min << ".." << range.max;
    }
  }
}

TEST(HeightRangeScan, InBandsOnThreadsGivesTheSameRange) {
  const float nan = std::nanf("");
  const struct {
    const char* name;
    std::vector<float> heights;
    std::int32_t columns;
  } cases[] = {
      {"finite", {4, -2, 9, 0.5f, 3, 3, -7, 8, 1, 2, 6, 5}, 3},
      {"lowest and highest in the last row", {1, 2, 3, 4, 5, 6, -100, 100, 0}, 3},
      {"not finite", {nan, INFINITY, -INFINITY, 2, nan, nan}, 2},
      {"nothing finite", {nan, nan, INFINITY, -INFINITY}, 1},
  };
  TestRunner runner(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row count is the number of heights over the columns: 12 heights in 3 columns make 4
    // rows.
    const HeightGrid grid{c.heights.data(), c.columns, static_cast<std::int32_t>(c.heights.size()) / c.columns, 1.0f};
    const HeightRange serial = FindHeightRange(grid);
    // The same grid scanned in bands on the runner's threads must give exactly the serial minimum
    // and maximum, including the case with no finite height.
    const HeightRange parallel = FindHeightRange(grid, runner.Threads().runner);
    EXPECT_EQ(parallel.min, serial.min);
    EXPECT_EQ(parallel.max, serial.max);
  }
}

}  // namespace
}  // namespace fractal::heightmaps
