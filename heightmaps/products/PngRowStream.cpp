/*
 * Writes a PNG as its rows arrive. The constructor writes the signature, IHDR and tEXt chunks.
 * Append has the caller's source fill new rows in parallel parts, then WriteCompleteBlocks filters
 * and deflates every full block of rowsPerBlock_ rows on the threads and writes each as an IDAT
 * chunk in block order. The separate deflate outputs are stitched into one zlib stream through
 * joiner_: a header before the first block and a trailer after the last. Finish may only follow
 * the picture's last row.
 */
#include "PngRowStream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "BlocksInOrder.h"
#include "ByteOrder.h"
#include "WriteError.h"

namespace fractal::heightmaps {
namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// PNG filter-type bytes: 2 is Up, 4 is Paeth.
constexpr unsigned char kUpFilter = 2;
constexpr unsigned char kPaethFilter = 4;

// Continues zlib's crc32 from crc; Crc(0, nullptr, 0) yields the starting value, so chained calls
// equal one CRC over all the bytes.
std::uint32_t Crc(std::uint32_t crc, const unsigned char* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

// typeAndData starts with the 4 type bytes, so the length field is size - 4. The crc is passed in
// so a caller can extend it over bytes added later.
void WriteChunk(FileSink& file, const unsigned char* typeAndData, std::size_t size, std::uint32_t crc) {
  unsigned char length[4];
  PutBigEndian(static_cast<std::uint32_t>(size - 4), 4, length);
  unsigned char check[4];
  PutBigEndian(crc, 4, check);
  file.Write(length, 4);
  file.Write(typeAndData, size);
  file.Write(check, 4);
}

void WriteChunk(FileSink& file, const char* type, const std::vector<unsigned char>& data) {
  std::vector<unsigned char> chunk(type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  WriteChunk(file, chunk.data(), chunk.size(), Crc(Crc(0, nullptr, 0), chunk.data(), chunk.size()));
}

// a is left, b above, c upper-left; pa, pb and pc are the distances of a + b - c from a, b and c,
// with ties going to a, then b. Example: a=10, b=20, c=15 gives pa=5, pb=5, pc=0, so 15.
inline int PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// out = the filter byte, then row filtered against previous (nullptr above
// the first row: a row of zeros), as WritePng filters.
void FilterRow(PngFilter filter, const unsigned char* row, const unsigned char* previous, std::size_t size, int bpp,
               unsigned char* out) {
  const std::size_t step = static_cast<std::size_t>(bpp);
  if (filter == PngFilter::Up) {
    *out++ = kUpFilter;
    if (!previous) {
      std::memcpy(out, row, size);
      return;
    }
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(row[i] - previous[i]);
    return;
  }
  *out++ = kPaethFilter;
  // With no row above, b = c = 0 makes the predictor return a: plain left differences, with the
  // first bpp bytes copied raw.
  if (!previous) {
    for (std::size_t i = 0; i < std::min(step, size); ++i) out[i] = row[i];
    for (std::size_t i = step; i < size; ++i) out[i] = static_cast<unsigned char>(row[i] - row[i - step]);
    return;
  }
  // The first bpp bytes have no left pixel, so a = c = 0 and the predictor returns b, the byte
  // above.
  for (std::size_t i = 0; i < std::min(step, size); ++i) out[i] = static_cast<unsigned char>(row[i] - previous[i]);
  for (std::size_t i = step; i < size; ++i) {
    out[i] = static_cast<unsigned char>(row[i] - PaethPredictor(row[i - step], previous[i], previous[i - step]));
  }
}

// One block's work: filtered rows and its chunk are built on a thread, then the chunk is written
// in order by the second callback.
struct Block {
  std::vector<unsigned char> filtered;
  std::vector<unsigned char> chunk;  // "IDAT" and the compressed data
  std::uint32_t crc = 0;
  DeflatedBlock deflated;
};

}  // namespace

// Example: height 100 with 32 rows a block gives 4 blocks, the last holding 4 rows.
PngRowStream::PngRowStream(const std::string& path, const PngImage& image, const WriterThreads& threads,
                           const RowProgress& progress)
    : image_(image), threads_(threads), progress_(progress), bpp_(image.channels * image.bitDepth / 8),
      rowBytes_(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(bpp_)),
      rowsPerBlock_(PngRowsPerBlock(rowBytes_ + 1)),
      blockCount_((image.height + rowsPerBlock_ - 1) / rowsPerBlock_), file_(path) {
  file_.Write(kSignature, sizeof kSignature);
  std::vector<unsigned char> fields(13);
  PutBigEndian(static_cast<std::uint32_t>(image.width), 4, fields.data());
  PutBigEndian(static_cast<std::uint32_t>(image.height), 4, fields.data() + 4);
  fields[8] = static_cast<unsigned char>(image.bitDepth);
  // Colour type 2 for three channels, 0 otherwise.
  fields[9] = image.channels == 3 ? 2 : 0;  // colour type: RGB or grayscale
  // deflate, adaptive filtering (one filter byte a row), not interlaced: 0.
  WriteChunk(file_, "IHDR", fields);
  for (const auto& [keyword, text] : image.texts) {
    // PNG tEXt keywords must be 1 to 79 bytes.
    if (keyword.empty() || keyword.size() > 79) {
      throw WriteError("cannot write '" + path + "': the text keyword '" + keyword + "' is not 1 to 79 characters");
    }
    std::vector<unsigned char> data(keyword.begin(), keyword.end());
    data.push_back(0);
    data.insert(data.end(), text.begin(), text.end());
    WriteChunk(file_, "tEXt", data);
  }
}

void PngRowStream::Append(std::int32_t count, const PngRowSource& make) {
  if (count <= 0) return;
  // The source writes straight into rows_ after the rows still kept.
  if (count > image_.height - appended_) throw std::logic_error("more rows than the picture has");
  const std::size_t kept = rows_.size() / rowBytes_;
  rows_.resize((kept + static_cast<std::size_t>(count)) * rowBytes_);
  // The new rows in parts, a few a thread, so that they are made in parallel.
  struct Parts {
    const PngRowSource& make;
    unsigned char* bytes;
    std::size_t rowBytes;
    std::int32_t first, count, parts;
    std::vector<std::exception_ptr> failures;
  } parts{make,
          rows_.data() + kept * rowBytes_,
          rowBytes_,
          appended_,
          count,
          static_cast<std::int32_t>(std::min<std::int64_t>(count, 4 * std::int64_t{std::max(1u, threads_.count)})),
          {}};
  parts.failures.resize(static_cast<std::size_t>(parts.parts));
  threads_.runner.run(
      threads_.runner.runner, parts.parts,
      [](void* context, int index) {
        Parts& p = *static_cast<Parts*>(context);
        const std::int32_t begin = static_cast<std::int32_t>(std::int64_t{p.count} * index / p.parts);
        const std::int32_t end = static_cast<std::int32_t>(std::int64_t{p.count} * (index + 1) / p.parts);
        try {
          if (end > begin) p.make(p.first + begin, end - begin, p.bytes + static_cast<std::size_t>(begin) * p.rowBytes);
        } catch (...) {
          // Exceptions are caught per part so none escape into the runner; after every part has
          // run, the lowest-indexed failure is rethrown.
          p.failures[static_cast<std::size_t>(index)] = std::current_exception();
        }
      },
      &parts);
  for (const std::exception_ptr& failure : parts.failures) {
    if (failure) std::rethrow_exception(failure);
  }
  appended_ += count;
  WriteCompleteBlocks();
}

void PngRowStream::WriteCompleteBlocks() {
  // After the first written block, rows_[0] holds the last row already compressed, which the next
  // block's first row filters against.
  const std::int32_t above = haveAbove_ ? 1 : 0;
  const std::int32_t pendingFirst = nextBlock_ * rowsPerBlock_;
  std::int32_t complete = 0;
  // Only blocks whose every row has been appended are taken; the last block ends at image_.height.
  while (nextBlock_ + complete < blockCount_ &&
         std::min((nextBlock_ + complete + 1) * rowsPerBlock_, image_.height) <= appended_) {
    ++complete;
  }
  if (complete == 0) return;
  const std::int32_t firstBlock = nextBlock_;
  ForBlocksInOrder<Block>(
      complete, threads_,
      [&](std::int32_t i, Block& block) {
        const std::int32_t index = firstBlock + i;
        const std::int32_t first = index * rowsPerBlock_;
        const std::int32_t count = std::min(rowsPerBlock_, image_.height - first);
        block.filtered.resize(static_cast<std::size_t>(count) * (rowBytes_ + 1));
        for (std::int32_t r = 0; r < count; ++r) {
          // Row first + r sits at this place of rows_, the row above it just before.
          const std::size_t at = static_cast<std::size_t>(above + first + r - pendingFirst);
          const unsigned char* row = rows_.data() + at * rowBytes_;
          const unsigned char* previous = first + r > 0 ? row - rowBytes_ : nullptr;
          FilterRow(image_.filter, row, previous, rowBytes_, bpp_,
                    block.filtered.data() + static_cast<std::size_t>(r) * (rowBytes_ + 1));
        }
        block.chunk.assign({'I', 'D', 'A', 'T'});
        // The zlib header precedes only the first block's data.
        if (index == 0) {
          const auto zlibHeader = ZlibJoiner::Header();
          block.chunk.insert(block.chunk.end(), zlibHeader.begin(), zlibHeader.end());
        }
        block.deflated = DeflateBlock(block.filtered.data(), block.filtered.size(), index == blockCount_ - 1,
                                      image_.compression, block.chunk);
        block.crc = Crc(Crc(0, nullptr, 0), block.chunk.data(), block.chunk.size());
      },
      [&](std::int32_t i, Block& block) {
        const std::int32_t index = firstBlock + i;
        joiner_.Add(block.deflated);
        // The trailer depends on every block added to joiner_, so it is added here, in order, and
        // folded into the block's CRC.
        if (index == blockCount_ - 1) {
          const auto trailer = joiner_.Trailer();
          block.chunk.insert(block.chunk.end(), trailer.begin(), trailer.end());
          block.crc = Crc(block.crc, trailer.data(), trailer.size());
        }
        WriteChunk(file_, block.chunk.data(), block.chunk.size(), block.crc);
        const std::int32_t done = std::min((index + 1) * rowsPerBlock_, image_.height);
        // progress is told the picture rows now written, out of the height.
        if (progress_) progress_(done, image_.height);
      });
  nextBlock_ += complete;
  // Keep the last compressed row, the next block's row above, and the rows after it.
  const std::int32_t compressedEnd = std::min(nextBlock_ * rowsPerBlock_, image_.height);
  // Example: above 1, pendingFirst 16, compressedEnd 48: drop 32 rows, keeping row 47 at the
  // front.
  const std::size_t drop = static_cast<std::size_t>(above + compressedEnd - pendingFirst - 1);
  rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(drop * rowBytes_));
  haveAbove_ = true;
}

void PngRowStream::Finish() {
  // Every block must have been written, which needs all image_.height rows appended.
  if (nextBlock_ != blockCount_) throw std::logic_error("a picture ended before its last row");
  WriteChunk(file_, "IEND", {});
  file_.Close();
}

}  // namespace fractal::heightmaps
