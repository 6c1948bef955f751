#include "ParallelDeflate.h"

#include "HuffmanDeflate.h"

#include <climits>
#include <new>
#include <stdexcept>

namespace fractal::heightmaps {

DeflatedBlock DeflateBlock(const unsigned char* data, std::size_t size, bool last,
                           const DeflateSettings& settings, std::vector<unsigned char>& out) {
  if (size > UINT_MAX / 2) {
    throw std::length_error("a block to compress is too large");
  }
  DeflatedBlock block;
  block.inputSize = size;
  block.adler = static_cast<std::uint32_t>(adler32(adler32(0, nullptr, 0), data, static_cast<uInt>(size)));
  // Huffman coding alone, zlib's level 0 aside, has a coder of its own.
  if (settings.strategy == Z_HUFFMAN_ONLY && settings.level != 0) {
    HuffmanDeflate(data, size, last, out);
    return block;
  }
  struct Stream : z_stream {
    Stream() : z_stream{} {}
    ~Stream() { deflateEnd(this); }
  } stream;
  // Raw deflate (negative window bits): the header and checksum belong to
  // the joined stream. The largest memory level gives the longest runs of
  // symbols per deflate block, so fewer block headers.
  if (deflateInit2(&stream, settings.level, Z_DEFLATED, -15, 9, settings.strategy) != Z_OK) {
    throw std::bad_alloc();
  }
  const std::size_t start = out.size();
  // A sync flush adds a few bytes to deflateBound's room.
  out.resize(start + deflateBound(&stream, static_cast<uLong>(size)) + 16);
  stream.next_in = const_cast<unsigned char*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = out.data() + start;
  stream.avail_out = static_cast<uInt>(out.size() - start);
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    const int status = deflate(&stream, flush);
    const bool done = last ? status == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out != 0;
    if (done) break;
    if (status == Z_STREAM_ERROR) throw std::runtime_error("zlib refused a block to compress");
    // deflateBound is an upper bound; should it ever fall short, grow.
    const std::size_t used = out.size() - start - stream.avail_out;
    out.resize(out.size() + size / 2 + 1024);
    stream.next_out = out.data() + start + used;
    stream.avail_out = static_cast<uInt>(out.size() - start - used);
  }
  out.resize(out.size() - stream.avail_out);
  return block;
}

std::array<unsigned char, 2> ZlibJoiner::Header() {
  // Deflate with a 32 KiB window, no preset dictionary, the check bits
  // making the pair a multiple of 31 (0x7801 = 31 * 991).
  return {0x78, 0x01};
}

void ZlibJoiner::Add(const DeflatedBlock& block) {
  adler_ = static_cast<std::uint32_t>(
      adler32_combine(adler_, block.adler, static_cast<z_off_t>(block.inputSize)));
}

std::array<unsigned char, 4> ZlibJoiner::Trailer() const {
  return {static_cast<unsigned char>(adler_ >> 24), static_cast<unsigned char>(adler_ >> 16),
          static_cast<unsigned char>(adler_ >> 8), static_cast<unsigned char>(adler_)};
}

}  // namespace fractal::heightmaps
