#include "PngWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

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

struct PngStream::State {
  FileSink file;
  PngImage image;
  WriterThreads threads;
  RowProgress progress;
  int bpp;
  std::size_t rowBytes;
  std::int32_t rowsPerBlock;
  std::int32_t blockCount;
  ZlibJoiner joiner;
  std::int32_t received = 0;   // rows given so far
  std::int32_t nextBlock = 0;  // the first block not yet written
  // Rows keptFirst .. received - 1, as the PNG stores them: the row above
  // the next block (none above the first) and the rows of it given so far.
  std::int32_t keptFirst = 0;
  std::vector<unsigned char> kept;
  std::vector<Block> slots;  // kept from band to band, with their buffers

  State(const std::string& path, PngImage image, const WriterThreads& threads, const RowProgress& progress)
      : file(path), image(std::move(image)), threads(threads), progress(progress) {
    bpp = this->image.channels * this->image.bitDepth / 8;
    rowBytes = static_cast<std::size_t>(this->image.width) * static_cast<std::size_t>(bpp);
    rowsPerBlock = PngRowsPerBlock(rowBytes + 1);
    blockCount = (this->image.height + rowsPerBlock - 1) / rowsPerBlock;
  }

  // Rows [first, end) of the picture into out, from those kept and those of
  // the band that starts at row bandFirst.
  void CopyRows(std::int32_t first, std::int32_t end, std::int32_t bandFirst, const PngRowSource& band,
                unsigned char* out) const {
    const std::int32_t fromKept = std::max(0, std::min(end, bandFirst) - first);
    if (fromKept > 0) {
      std::memcpy(out, kept.data() + static_cast<std::size_t>(first - keptFirst) * rowBytes,
                  static_cast<std::size_t>(fromKept) * rowBytes);
    }
    if (first + fromKept < end) {
      band(first + fromKept - bandFirst, end - first - fromKept, out + static_cast<std::size_t>(fromKept) * rowBytes);
    }
  }

  void WriteBlocks(std::int32_t endBlock, std::int32_t bandFirst, const PngRowSource& band) {
    const std::int32_t height = image.height;
    const std::int32_t firstBlock = nextBlock;
    ForBlocksInOrder(
        endBlock - firstBlock, threads, slots,
        [&](std::int32_t offset, Block& block) {
          const std::int32_t index = firstBlock + offset;
          const std::int32_t first = index * rowsPerBlock;
          const std::int32_t count = std::min(rowsPerBlock, height - first);
          // The filters look at the row above: each block has it again.
          const std::int32_t above = first > 0 ? 1 : 0;
          block.rows.resize(static_cast<std::size_t>(count + above) * rowBytes);
          CopyRows(first - above, first + count, bandFirst, band, block.rows.data());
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
        [&](std::int32_t offset, Block& block) {
          const std::int32_t index = firstBlock + offset;
          joiner.Add(block.deflated);
          if (index == blockCount - 1) {
            const auto trailer = joiner.Trailer();
            block.chunk.insert(block.chunk.end(), trailer.begin(), trailer.end());
            block.crc = Crc(block.crc, trailer.data(), trailer.size());
          }
          WriteChunk(file, block.chunk.data(), block.chunk.size(), block.crc);
          nextBlock = index + 1;
          if (progress) progress(std::min(height, nextBlock * rowsPerBlock), height);
        });
  }
};

PngStream::PngStream(const std::string& path, PngImage image, const WriterThreads& threads,
                     const RowProgress& progress)
    : state_(std::make_unique<State>(path, std::move(image), threads, progress)) {
  FileSink& file = state_->file;
  const PngImage& picture = state_->image;
  file.Write(kSignature, sizeof kSignature);

  Chunk header("IHDR");
  unsigned char fields[13];
  PutBigEndian(static_cast<std::uint32_t>(picture.width), 4, fields);
  PutBigEndian(static_cast<std::uint32_t>(picture.height), 4, fields + 4);
  fields[8] = static_cast<unsigned char>(picture.bitDepth);
  // Colour type: RGB, RGBA or grayscale.
  fields[9] = picture.channels == 3 ? 2 : picture.channels == 4 ? 6 : 0;
  fields[10] = 0;                              // deflate
  fields[11] = 0;                              // adaptive filtering, one filter byte a row
  fields[12] = 0;                              // not interlaced
  header.Append(fields, sizeof fields);
  WriteChunk(file, header);

  for (const auto& [keyword, text] : picture.texts) {
    if (keyword.empty() || keyword.size() > 79) {
      throw WriteError("cannot write '" + path + "': the text keyword '" + keyword + "' is not 1 to 79 characters");
    }
    Chunk chunk("tEXt");
    chunk.Append(keyword.data(), keyword.size());
    chunk.Append("", 1);
    chunk.Append(text.data(), text.size());
    WriteChunk(file, chunk);
  }
}

PngStream::~PngStream() = default;

void PngStream::Write(std::int32_t count, const PngRowSource& rows) {
  State& s = *state_;
  if (count < 0 || count > s.image.height - s.received) {
    throw std::logic_error("'" + s.file.Path() + "': " + std::to_string(count) + " rows given after " +
                           std::to_string(s.received) + " of a picture of " + std::to_string(s.image.height));
  }
  if (count == 0) return;
  const std::int32_t bandFirst = s.received;
  s.received += count;
  const std::int32_t endBlock = s.received == s.image.height ? s.blockCount : s.received / s.rowsPerBlock;
  s.WriteBlocks(endBlock, bandFirst, rows);
  if (s.received == s.image.height) {
    s.kept = {};
    return;
  }
  // Keep what the next block needs that this band brought.
  const std::int32_t keptFirst = std::max(0, s.nextBlock * s.rowsPerBlock - 1);
  std::vector<unsigned char> kept(static_cast<std::size_t>(s.received - keptFirst) * s.rowBytes);
  s.CopyRows(keptFirst, s.received, bandFirst, rows, kept.data());
  s.kept = std::move(kept);
  s.keptFirst = keptFirst;
}

std::size_t PngStream::RowBytes() const { return state_->rowBytes; }

std::int32_t PngStream::RowsWritten() const { return state_->received; }

void PngStream::Finish() {
  State& s = *state_;
  if (s.received != s.image.height) {
    throw std::logic_error("'" + s.file.Path() + "': finished after " + std::to_string(s.received) + " of " +
                           std::to_string(s.image.height) + " rows");
  }
  WriteChunk(s.file, Chunk("IEND"));
  s.file.Close();
}

void WritePng(const std::string& path, const PngImage& image, const PngRowSource& rows,
              const WriterThreads& threads, const RowProgress& progress) {
  PngStream png(path, image, threads, progress);
  png.Write(image.height, rows);
  png.Finish();
}

}  // namespace fractal::heightmaps
