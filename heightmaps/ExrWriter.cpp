#include <ImfChannelList.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfIntAttribute.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>

#include "HeightmapWriters.h"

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

}  // namespace

void WriteExr(const MapDescription& map, const std::string& path, const RowProgress& progress,
              const WriterThreads& threads) {
  const HeightGrid& grid = map.grid;
  CheckedFileStream stream(path);
  try {
    // OpenEXR compresses its blocks of rows on a pool of its own and writes
    // them in order. One thread keeps the work on this one and leaves the
    // pool alone, which other writers in the process may be using.
    const int poolThreads = threads.count > 1 ? static_cast<int>(threads.count) : 0;
    if (poolThreads > 0 && Imf::globalThreadCount() != poolThreads) Imf::setGlobalThreadCount(poolThreads);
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

    Imf::OutputFile file(stream, header, poolThreads);
    Imf::FrameBuffer frame;
    // The slice points straight into the grid: no copy of the map.
    frame.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(const_cast<float*>(grid.heights)),
                                 sizeof(float), sizeof(float) * static_cast<std::size_t>(grid.columns)));
    file.setFrameBuffer(frame);
    // Enough rows a call for every thread to have blocks to compress.
    const std::int32_t rowsPerStep = 512;
    for (std::int32_t done = 0; done < grid.rows;) {
      const std::int32_t rows = std::min(rowsPerStep, grid.rows - done);
      file.writePixels(rows);
      done += rows;
      if (progress) progress(done, grid.rows);
    }
  } catch (const WriteError&) {
    throw;
  } catch (const std::exception& error) {
    throw WriteError("cannot write '" + path + "': " + error.what());
  }
  stream.Close();
}

}  // namespace fractal::heightmaps
