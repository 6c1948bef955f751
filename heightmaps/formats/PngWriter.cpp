#include "PngWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "BlocksInOrder.h"
#include "ByteOrder.h"
#include "FileSink.h"
#include "WriteError.h"

namespace fractal::heightmaps {
namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr unsigned char kUpFilter = 2;
constexpr unsigned char kPaethFilter = 4;

std::uint32_t Crc(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

// A chunk under construction: its type and data in one buffer, so that one
// CRC covers both, as the format wants.
struct Chunk {
  std::vector<unsigned char> typeAndData;

  explicit Chunk(const char* type) : typeAndData(type, type + 4) {}
  void Append(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    typeAndData.insert(typeAndData.end(), bytes, bytes + size);
  }
};

void WriteChunk(FileSink& file, const unsigned char* typeAndData, std::size_t size, std::uint32_t crc) {
  unsigned char length[4];
  PutBigEndian(static_cast<std::uint32_t>(size - 4), 4, length);
  unsigned char check[4];
  PutBigEndian(crc, 4, check);
  file.Write(length, 4);
  file.Write(typeAndData, size);
  file.Write(check, 4);
}

void WriteChunk(FileSink& file, const Chunk& chunk) {
  WriteChunk(file, chunk.typeAndData.data(), chunk.typeAndData.size(),
             Crc(Crc(0, nullptr, 0), chunk.typeAndData.data(), chunk.typeAndData.size()));
}

inline int PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// out = the filter byte, then row filtered against previous (nullptr above
// the first row: a row of zeros), bpp bytes a pixel.
void PaethFilterRow(const unsigned char* row, const unsigned char* previous, std::size_t size, int bpp,
                    unsigned char* out) {
  out[0] = kPaethFilter;
  ++out;
  const std::size_t step = static_cast<std::size_t>(bpp);
  if (!previous) {
    // Above the image is zero, where the predictor picks the left neighbour.
    for (std::size_t i = 0; i < std::min(step, size); ++i) out[i] = row[i];
    for (std::size_t i = step; i < size; ++i) out[i] = static_cast<unsigned char>(row[i] - row[i - step]);
    return;
  }
  for (std::size_t i = 0; i < std::min(step, size); ++i) out[i] = static_cast<unsigned char>(row[i] - previous[i]);
  for (std::size_t i = step; i < size; ++i) {
    out[i] = static_cast<unsigned char>(row[i] - PaethPredictor(row[i - step], previous[i], previous[i - step]));
  }
}

// out = the filter byte, then row minus previous (nullptr above the first
// row: a row of zeros).
void UpFilterRow(const unsigned char* row, const unsigned char* previous, std::size_t size, unsigned char* out) {
  out[0] = kUpFilter;
  ++out;
  if (!previous) {
    std::memcpy(out, row, size);
    return;
  }
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(row[i] - previous[i]);
}

// One block of rows on its way to the file.
struct Block {
  std::vector<unsigned char> rows;      // the row above the block (if any), then the block's rows
  std::vector<unsigned char> filtered;  // filter byte and filtered bytes, row after row
  std::vector<unsigned char> chunk;     // "IDAT" and the compressed data
  std::uint32_t crc = 0;                // of chunk
  DeflatedBlock deflated;
};

}  // namespace

std::int32_t PngRowsPerBlock(std::size_t rowBytes) {
  const std::size_t target = std::size_t{1} << 19;
  return static_cast<std::int32_t>(std::max<std::size_t>(1, target / std::max<std::size_t>(rowBytes, 1)));
}

void WritePng(const std::string& path, const PngImage& image, const PngRowSource& rows,
              const WriterThreads& threads, const RowProgress& progress) {
  const int bpp = image.channels * image.bitDepth / 8;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(bpp);
  const std::int32_t rowsPerBlock = PngRowsPerBlock(rowBytes + 1);
  const std::int32_t blockCount = (image.height + rowsPerBlock - 1) / rowsPerBlock;

  FileSink file(path);
  file.Write(kSignature, sizeof kSignature);

  Chunk header("IHDR");
  unsigned char fields[13];
  PutBigEndian(static_cast<std::uint32_t>(image.width), 4, fields);
  PutBigEndian(static_cast<std::uint32_t>(image.height), 4, fields + 4);
  fields[8] = static_cast<unsigned char>(image.bitDepth);
  fields[9] = image.channels == 3 ? 2 : 0;  // colour type: RGB or grayscale
  fields[10] = 0;                            // deflate
  fields[11] = 0;                            // adaptive filtering, one filter byte a row
  fields[12] = 0;                            // not interlaced
  header.Append(fields, sizeof fields);
  WriteChunk(file, header);

  for (const auto& [keyword, text] : image.texts) {
    if (keyword.empty() || keyword.size() > 79) {
      throw WriteError("cannot write '" + path + "': the text keyword '" + keyword + "' is not 1 to 79 characters");
    }
    Chunk chunk("tEXt");
    chunk.Append(keyword.data(), keyword.size());
    chunk.Append("", 1);
    chunk.Append(text.data(), text.size());
    WriteChunk(file, chunk);
  }

  ZlibJoiner joiner;
  std::int64_t rowsDone = 0;
  ForBlocksInOrder<Block>(
      blockCount, threads,
      [&](std::int32_t index, Block& block) {
        const std::int32_t first = index * rowsPerBlock;
        const std::int32_t count = std::min(rowsPerBlock, image.height - first);
        // The Paeth predictor looks at the row above: each block makes it again.
        const std::int32_t above = first > 0 ? 1 : 0;
        block.rows.resize(static_cast<std::size_t>(count + above) * rowBytes);
        rows(first - above, count + above, block.rows.data());
        block.filtered.resize(static_cast<std::size_t>(count) * (rowBytes + 1));
        for (std::int32_t r = 0; r < count; ++r) {
          const unsigned char* row = block.rows.data() + static_cast<std::size_t>(r + above) * rowBytes;
          const unsigned char* previous = r + above > 0 ? row - rowBytes : nullptr;
          unsigned char* out = block.filtered.data() + static_cast<std::size_t>(r) * (rowBytes + 1);
          if (image.filter == PngFilter::Up) {
            UpFilterRow(row, previous, rowBytes, out);
          } else {
            PaethFilterRow(row, previous, rowBytes, bpp, out);
          }
        }
        block.chunk.assign({'I', 'D', 'A', 'T'});
        if (index == 0) {
          const auto zlibHeader = ZlibJoiner::Header();
          block.chunk.insert(block.chunk.end(), zlibHeader.begin(), zlibHeader.end());
        }
        block.deflated = DeflateBlock(block.filtered.data(), block.filtered.size(), index == blockCount - 1,
                                      image.compression, block.chunk);
        block.crc = Crc(Crc(0, nullptr, 0), block.chunk.data(), block.chunk.size());
      },
      [&](std::int32_t index, Block& block) {
        joiner.Add(block.deflated);
        if (index == blockCount - 1) {
          const auto trailer = joiner.Trailer();
          block.chunk.insert(block.chunk.end(), trailer.begin(), trailer.end());
          block.crc = Crc(block.crc, trailer.data(), trailer.size());
        }
        WriteChunk(file, block.chunk.data(), block.chunk.size(), block.crc);
        rowsDone += std::min(rowsPerBlock, image.height - index * rowsPerBlock);
        if (progress) progress(rowsDone, image.height);
      });

  WriteChunk(file, Chunk("IEND"));
  file.Close();
}

}  // namespace fractal::heightmaps
