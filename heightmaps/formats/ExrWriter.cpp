#include <ImfChannelList.h>
#include <ImfFloatAttribute.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfStringAttribute.h>
#include <ImfVersion.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "BlocksInOrder.h"
#include "ByteOrder.h"
#include "FormatBandWriters.h"
#include "HeightmapWriters.h"
#include "PizCompression.h"

namespace fractal::heightmaps {
namespace {

// OpenEXR's own file stream cannot tell a failed final write from a good one
// once its OutputFile is destroyed; this one keeps the first error.
class CheckedFileStream : public Imf::OStream {
 public:
  explicit CheckedFileStream(const std::string& path) : Imf::OStream(path.c_str()), path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) throw WriteErrorFromErrno(path, errno);
  }
  ~CheckedFileStream() override {
    if (file_) std::fclose(file_);
  }

  void write(const char c[], int n) override {
    if (failedErrno_ == 0 && std::fwrite(c, 1, static_cast<std::size_t>(n), file_) != static_cast<std::size_t>(n)) {
      failedErrno_ = errno != 0 ? errno : EIO;
    }
    if (failedErrno_ != 0) throw WriteErrorFromErrno(path_, failedErrno_);
  }
  uint64_t tellp() override { return static_cast<uint64_t>(ftello(file_)); }
  void seekp(uint64_t position) override {
    if (fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0 && failedErrno_ == 0) {
      failedErrno_ = errno;
    }
  }

  // Flushes and closes the file; throws the first error met on the way.
  void Close() {
    if (std::fflush(file_) != 0 && failedErrno_ == 0) failedErrno_ = errno;
    if (std::fclose(file_) != 0 && failedErrno_ == 0) failedErrno_ = errno;
    file_ = nullptr;
    if (failedErrno_ != 0) throw WriteErrorFromErrno(path_, failedErrno_);
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  int failedErrno_ = 0;
};

Imf::Header HeaderFor(const MapDescription& map) {
  const HeightGrid& grid = map.grid;
  Imf::Header header(grid.columns, grid.rows);
  header.channels().insert("Y", Imf::Channel(Imf::FLOAT));
  // PIZ (a wavelet and Huffman coding, lossless) packs float heights into
  // two thirds of their size where ZIP saves a tenth, and every common
  // reader of the format opens it.
  header.compression() = Imf::PIZ_COMPRESSION;
  header.lineOrder() = Imf::INCREASING_Y;  // row 0 first in the file, as in the other formats
  header.insert("heightMin", Imf::FloatAttribute(map.range.min));
  header.insert("heightMax", Imf::FloatAttribute(map.range.max));
  header.insert("spacing", Imf::FloatAttribute(grid.spacing));
  header.insert("software", Imf::StringAttribute(map.software));
  if (map.entries) header.insert("entries", Imf::StringAttribute(EntriesAsOptions(*map.entries)));
  return header;
}

// One block of rows as it goes into the file: its first row, its size and
// its data, PIZ-compressed or, where that does not make it smaller, as the
// floats themselves. rows holds rowCount rows of columns floats, one after
// another.
void MakeBlock(const float* rows, std::int32_t columns, std::int32_t rowCount, std::int32_t firstRow,
               PizBlockCompressor& compressor, std::vector<unsigned char>& block) {
  const std::size_t floatCount = static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(columns);
  block.resize(8);
  compressor.Compress(rows, columns, rowCount, block);
  if (block.size() - 8 >= floatCount * sizeof(float)) {
    block.resize(8 + floatCount * sizeof(float));
    for (std::size_t i = 0; i < floatCount; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, rows + i, sizeof bits);
      PutLittleEndian(bits, 4, block.data() + 8 + 4 * i);
    }
  }
  PutLittleEndian(static_cast<std::uint32_t>(firstRow), 4, block.data());
  PutLittleEndian(block.size() - 8, 4, block.data() + 4);
}

// Compressors for the threads, one per block being made at a time.
class CompressorPool {
 public:
  std::unique_ptr<PizBlockCompressor> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) return std::make_unique<PizBlockCompressor>();
    std::unique_ptr<PizBlockCompressor> compressor = std::move(free_.back());
    free_.pop_back();
    return compressor;
  }
  void Give(std::unique_ptr<PizBlockCompressor> compressor) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(compressor));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<PizBlockCompressor>> free_;
};

// The file is laid out as the format's library lays out a scan-line file
// (magic number, version, header, the table of block offsets, the blocks
// in row order), with the blocks compressed here on the writer's threads.
// The table is written first as a placeholder, and again at the end.
class ExrBands : public BandWriter {
 public:
  ExrBands(const MapDescription& map, const std::string& path, const WriterThreads& threads,
           const RowProgress& progress)
      : count_(path, map.grid.columns, map.grid.rows), stream_(path), threads_(threads), progress_(progress) {
    Guarded([&] {
      const Imf::Header header = HeaderFor(map);
      header.sanityCheck();
      unsigned char start[8];
      PutLittleEndian(static_cast<std::uint32_t>(Imf::MAGIC), 4, start);
      PutLittleEndian(static_cast<std::uint32_t>(Imf::EXR_VERSION), 4, start + 4);  // no long names, not tiled
      stream_.write(reinterpret_cast<const char*>(start), sizeof start);
      header.writeTo(stream_);
      blockCount_ = (count_.Rows() + kPizRowsPerBlock - 1) / kPizRowsPerBlock;
      tableAt_ = stream_.tellp();
      table_.resize(static_cast<std::size_t>(blockCount_) * 8);
      stream_.write(reinterpret_cast<const char*>(table_.data()), static_cast<int>(table_.size()));
      position_ = tableAt_ + table_.size();
    });
  }

  void Write(const float* heights, std::int32_t rows, std::size_t stride) override {
    const std::int32_t bandFirst = count_.Take(rows, stride);
    const std::int32_t received = count_.Received();
    const std::int32_t endBlock = received == count_.Rows() ? blockCount_ : received / kPizRowsPerBlock;
    const std::int32_t firstBlock = nextBlock_;
    const std::int32_t keptFirst = firstBlock * kPizRowsPerBlock;
    const std::size_t columns = static_cast<std::size_t>(count_.Columns());
    Guarded([&] {
      ForBlocksInOrder(
          endBlock - firstBlock, threads_, slots_,
          [&](std::int32_t offset, Block& block) {
            const std::int32_t first = (firstBlock + offset) * kPizRowsPerBlock;
            const std::int32_t rowCount = std::min(kPizRowsPerBlock, count_.Rows() - first);
            const float* blockRows;
            if (first >= bandFirst && stride == columns) {
              blockRows = heights + static_cast<std::size_t>(first - bandFirst) * stride;
            } else {
              block.rows.resize(static_cast<std::size_t>(rowCount) * columns);
              CopyRows(first, first + rowCount, keptFirst, bandFirst, heights, stride, block.rows.data());
              blockRows = block.rows.data();
            }
            std::unique_ptr<PizBlockCompressor> compressor = compressors_.Take();
            MakeBlock(blockRows, count_.Columns(), rowCount, first, *compressor, block.bytes);
            compressors_.Give(std::move(compressor));
          },
          [&](std::int32_t offset, Block& block) {
            const std::int32_t index = firstBlock + offset;
            PutLittleEndian(position_, 8, table_.data() + 8 * static_cast<std::size_t>(index));
            stream_.write(reinterpret_cast<const char*>(block.bytes.data()), static_cast<int>(block.bytes.size()));
            position_ += block.bytes.size();
            nextBlock_ = index + 1;
            if (progress_) progress_(std::min(count_.Rows(), nextBlock_ * kPizRowsPerBlock), count_.Rows());
          });
    });
    // Keep the rows of the next block that have come.
    const std::int32_t nextFirst = nextBlock_ * kPizRowsPerBlock;
    std::vector<float> kept(static_cast<std::size_t>(std::max(0, received - nextFirst)) * columns);
    CopyRows(nextFirst, std::max(nextFirst, received), keptFirst, bandFirst, heights, stride, kept.data());
    kept_ = std::move(kept);
  }

  void Finish() override {
    count_.CheckComplete();
    Guarded([&] {
      stream_.seekp(tableAt_);
      stream_.write(reinterpret_cast<const char*>(table_.data()), static_cast<int>(table_.size()));
    });
    stream_.Close();
  }

 private:
  // Rows [first, end) of the file into out, from the rows kept, which start
  // at row keptFirst, and the band that starts at row bandFirst.
  void CopyRows(std::int32_t first, std::int32_t end, std::int32_t keptFirst, std::int32_t bandFirst,
                const float* band, std::size_t stride, float* out) const {
    const std::size_t columns = static_cast<std::size_t>(count_.Columns());
    for (std::int32_t row = first; row < end; ++row, out += columns) {
      const float* from = row < bandFirst ? kept_.data() + static_cast<std::size_t>(row - keptFirst) * columns
                                          : band + static_cast<std::size_t>(row - bandFirst) * stride;
      std::memcpy(out, from, columns * sizeof(float));
    }
  }

  // Runs work, with OpenEXR's exceptions reported as WriteError.
  template <typename Work>
  void Guarded(Work work) {
    try {
      work();
    } catch (const WriteError&) {
      throw;
    } catch (const std::exception& error) {
      throw WriteError("cannot write '" + count_.Path() + "': " + error.what());
    }
  }

  struct Block {
    std::vector<float> rows;
    std::vector<unsigned char> bytes;
  };

  BandRowCount count_;
  CheckedFileStream stream_;
  WriterThreads threads_;
  RowProgress progress_;
  std::int32_t blockCount_ = 0;
  std::uint64_t tableAt_ = 0;
  std::vector<unsigned char> table_;
  std::uint64_t position_ = 0;
  std::int32_t nextBlock_ = 0;
  std::vector<float> kept_;  // rows nextBlock_ * kPizRowsPerBlock onwards that have come
  CompressorPool compressors_;
  std::vector<Block> slots_;  // kept from band to band, with their buffers
};

}  // namespace

std::unique_ptr<BandWriter> OpenExrBands(const MapDescription& map, const std::string& path,
                                         const WriterThreads& threads, const RowProgress& progress) {
  return std::make_unique<ExrBands>(map, path, threads, progress);
}

void WriteExr(const MapDescription& map, const std::string& path, const RowProgress& progress,
              const WriterThreads& threads) {
  WriteGridBands(*OpenExrBands(map, path, threads, progress), map.grid);
}

}  // namespace fractal::heightmaps
