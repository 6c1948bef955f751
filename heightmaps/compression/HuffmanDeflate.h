// Deflate with Huffman coding alone (RFC 1951 dynamic blocks, no matches),
// written here because the writers need a block that ends on a byte
// boundary without ending the stream, and no packaged library writes such
// a block at this speed: zlib's Huffman-only coder runs at about a sixth of
// this one, and the faster libraries only write whole streams. zlib stays
// for every other setting and for reading back.
#pragma once

#include <cstddef>
#include <vector>

namespace fractal::heightmaps {

// Appends data[0 .. size) to out as raw deflate data: Huffman-coded blocks
// (stored ones where the data does not compress) of at most
// kHuffmanBlockSymbols bytes each, the last with BFINAL set when
// `last`, otherwise followed by an empty stored block, as a sync flush
// ends, so the next data can follow on a byte boundary. Zero bytes still
// make a valid block. The bytes depend only on the data and `last`.
void HuffmanDeflate(const unsigned char* data, std::size_t size, bool last, std::vector<unsigned char>& out);

// The most bytes coded with one Huffman table: a new table follows the
// data's changing statistics, as zlib's do.
inline constexpr std::size_t kHuffmanBlockSymbols = 32768;

}  // namespace fractal::heightmaps
