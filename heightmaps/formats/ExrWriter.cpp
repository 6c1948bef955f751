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
// floats themselves.
void MakeBlock(const HeightGrid& grid, std::int32_t firstRow, PizBlockCompressor& compressor,
               std::vector<unsigned char>& block) {
  const std::int32_t rowCount = std::min(kPizRowsPerBlock, grid.rows - firstRow);
  const float* rows = GridRow(grid, firstRow);
  const std::size_t floatCount = static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(grid.columns);
  block.resize(8);
  compressor.Compress(rows, grid.columns, rowCount, block);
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

}  // namespace

// The file is laid out as the format's library lays out a scan-line file
// (magic number, version, header, the table of block offsets, the blocks
// in row order), with the blocks compressed here on the writer's threads.
void WriteExr(const MapDescription& map, const std::string& path, const RowProgress& progress,
              const WriterThreads& threads) {
  const HeightGrid& grid = map.grid;
  CheckedFileStream stream(path);
  try {
    const Imf::Header header = HeaderFor(map);
    header.sanityCheck();
    unsigned char start[8];
    PutLittleEndian(static_cast<std::uint32_t>(Imf::MAGIC), 4, start);
    PutLittleEndian(static_cast<std::uint32_t>(Imf::EXR_VERSION), 4, start + 4);  // no long names, not tiled
    stream.write(reinterpret_cast<const char*>(start), sizeof start);
    header.writeTo(stream);

    const std::int32_t blockCount = (grid.rows + kPizRowsPerBlock - 1) / kPizRowsPerBlock;
    const std::uint64_t tableAt = stream.tellp();
    std::vector<unsigned char> table(static_cast<std::size_t>(blockCount) * 8);
    stream.write(reinterpret_cast<const char*>(table.data()), static_cast<int>(table.size()));

    CompressorPool compressors;
    std::uint64_t position = tableAt + table.size();
    struct Block {
      std::vector<unsigned char> bytes;
    };
    ForBlocksInOrder<Block>(
        blockCount, threads,
        [&](std::int32_t index, Block& block) {
          std::unique_ptr<PizBlockCompressor> compressor = compressors.Take();
          MakeBlock(grid, index * kPizRowsPerBlock, *compressor, block.bytes);
          compressors.Give(std::move(compressor));
        },
        [&](std::int32_t index, Block& block) {
          PutLittleEndian(position, 8, table.data() + 8 * static_cast<std::size_t>(index));
          stream.write(reinterpret_cast<const char*>(block.bytes.data()), static_cast<int>(block.bytes.size()));
          position += block.bytes.size();
          if (progress) progress(std::min(grid.rows, (index + 1) * kPizRowsPerBlock), grid.rows);
        });
    stream.seekp(tableAt);
    stream.write(reinterpret_cast<const char*>(table.data()), static_cast<int>(table.size()));
  } catch (const WriteError&) {
    throw;
  } catch (const std::exception& error) {
    throw WriteError("cannot write '" + path + "': " + error.what());
  }
  stream.Close();
}

}  // namespace fractal::heightmaps
