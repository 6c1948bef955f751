// Compression spread over threads without giving up determinism: data cut
// into fixed blocks, each block deflated on its own, the blocks joined in
// order into one zlib stream (RFC 1950) with one checksum. The bytes depend
// only on the data and the settings, never on the number of threads.
#pragma once

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>


namespace fractal::heightmaps {

// zlib's deflate settings for a stream.
struct DeflateSettings {
  int level = 1;
  int strategy = Z_DEFAULT_STRATEGY;
};

// One block of a zlib stream, compressed with no reference to the data
// before it.
struct DeflatedBlock {
  std::uint32_t adler = 1;     // adler32 of the block's uncompressed bytes
  std::size_t inputSize = 0;   // how many uncompressed bytes
};

// Appends the raw deflate data of data[0 .. size) to out as one block of a
// longer stream: a fresh start, ended on a byte boundary by a sync flush so
// that the next block's data can follow, or, when last, by the stream's
// final block. A single zlib stream is Header(), one last block, and the
// Trailer() of a ZlibJoiner that has added it. Huffman coding alone
// (Z_HUFFMAN_ONLY, any level but 0) goes to HuffmanDeflate, every other
// setting to zlib. Throws std::bad_alloc when zlib has no memory,
// std::length_error for a block of 2 GiB or more.
DeflatedBlock DeflateBlock(const unsigned char* data, std::size_t size, bool last,
                           const DeflateSettings& settings, std::vector<unsigned char>& out);

// Joins deflated blocks, in order, into one zlib stream: Header(), the
// blocks' data, then Trailer() with the checksum of all the data.
class ZlibJoiner {
 public:
  static std::array<unsigned char, 2> Header();
  void Add(const DeflatedBlock& block);
  std::array<unsigned char, 4> Trailer() const;  // adler32, big-endian

 private:
  std::uint32_t adler_ = 1;
};

}  // namespace fractal::heightmaps
