// The cloud-optimized GeoTIFF: TIFF's structures written here rather than
// through libtiff, whose directories go where its writes leave off, not
// before the data as a reader over the network wants them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libdeflate.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "BlocksInOrder.h"
#include "FormatBandWriters.h"
#include "GeoTiffTags.h"
#include "HeightmapWriters.h"

namespace fractal::heightmaps {
namespace {

constexpr std::size_t kSide = static_cast<std::size_t>(kGeoTiffTileSide);

// The main image and its overviews: each overview takes every other row
// and column of the one before (ceil(n / 2) of n), until one fits in a tile.
struct LevelShape {
  std::int32_t step;  // the map's rows and columns it takes: every step-th
  std::int32_t columns, rows;
};
std::vector<LevelShape> LevelShapes(std::int32_t columns, std::int32_t rows) {
  std::vector<LevelShape> shapes;
  for (std::int64_t step = 1;; step *= 2) {
    const LevelShape shape{static_cast<std::int32_t>(step), static_cast<std::int32_t>((columns + step - 1) / step),
                           static_cast<std::int32_t>((rows + step - 1) / step)};
    shapes.push_back(shape);
    if (shape.columns <= kGeoTiffTileSide && shape.rows <= kGeoTiffTileSide) return shapes;
  }
}

// A file descriptor written and read at offsets, every failure a WriteError
// naming path (the output's, also for the unnamed file beside it).
class PlacedFile {
 public:
  PlacedFile() = default;
  PlacedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PlacedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  PlacedFile(const PlacedFile&) = delete;
  PlacedFile& operator=(const PlacedFile&) = delete;
  PlacedFile& operator=(PlacedFile&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(path_, other.path_);
    return *this;
  }

  int Fd() const { return fd_; }

  void WriteAt(const void* data, std::size_t size, std::uint64_t offset) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
      const ssize_t done = ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) throw WriteErrorFromErrno(path_, done < 0 ? errno : ENOSPC);
      bytes += done;
      size -= static_cast<std::size_t>(done);
      offset += static_cast<std::uint64_t>(done);
    }
  }

  void ReadAt(void* data, std::size_t size, std::uint64_t offset) {
    auto* bytes = static_cast<unsigned char*>(data);
    while (size > 0) {
      const ssize_t done = ::pread(fd_, bytes, size, static_cast<off_t>(offset));
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) throw WriteErrorFromErrno(path_, done < 0 ? errno : EIO);
      bytes += done;
      size -= static_cast<std::size_t>(done);
      offset += static_cast<std::uint64_t>(done);
    }
  }

  void Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throw WriteErrorFromErrno(path_, errno);
  }

 private:
  int fd_ = -1;
  std::string path_;
};

PlacedFile CreateOutput(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw WriteErrorFromErrno(path, errno);
  return PlacedFile(fd, path);
}

// The folder path is in; for a file open without a name ("/proc/self/fd/N",
// PendingOutput's temporaries), the folder it was opened in.
std::string FolderOf(const std::string& path) {
  std::string named = path;
  if (path.rfind("/proc/self/fd/", 0) == 0) {
    char target[4096];
    const ssize_t size = ::readlink(path.c_str(), target, sizeof target - 1);
    if (size > 0 && target[0] == '/') named.assign(target, static_cast<std::size_t>(size));
  }
  const std::size_t slash = named.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : named.substr(0, slash);
}

// A file beside path with no name, gone however the run ends.
PlacedFile CreateUnnamedBeside(const std::string& path) {
  const std::string directory = FolderOf(path);
#ifdef O_TMPFILE
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return PlacedFile(fd, path);
#endif
  // File systems without unnamed files: a name removed at once.
  std::string name = directory + "/.overviews-XXXXXX";
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named < 0) throw WriteErrorFromErrno(path, errno);
  ::unlink(name.c_str());
  return PlacedFile(named, path);
}

// One IFD entry with its value's bytes, little-endian.
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint64_t count;
  std::vector<unsigned char> bytes;
};

enum : std::uint16_t { kAscii = 2, kShort = 3, kLong = 4, kDouble = 12, kLong8 = 16 };

template <typename T>
void PutLittle(std::vector<unsigned char>& out, T value, std::size_t size = sizeof(T)) {
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<unsigned char>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

Entry Shorts(std::uint16_t tag, const std::vector<std::uint16_t>& values) {
  Entry entry{tag, kShort, values.size(), {}};
  for (const std::uint16_t v : values) PutLittle(entry.bytes, v);
  return entry;
}
Entry Long(std::uint16_t tag, std::uint32_t value) {
  Entry entry{tag, kLong, 1, {}};
  PutLittle(entry.bytes, value);
  return entry;
}
Entry Text(std::uint16_t tag, const std::string& text) {
  Entry entry{tag, kAscii, text.size() + 1, {text.begin(), text.end()}};
  entry.bytes.push_back(0);
  return entry;
}
Entry Doubles(std::uint16_t tag, const double* values, std::size_t count) {
  Entry entry{tag, kDouble, count, {}};
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, values + i, sizeof bits);
    PutLittle(entry.bytes, bits);
  }
  return entry;
}
Entry Offsets(std::uint16_t tag, const std::vector<std::uint64_t>& values, bool big) {
  Entry entry{tag, big ? kLong8 : kLong, values.size(), {}};
  for (const std::uint64_t v : values) PutLittle(entry.bytes, v, big ? 8 : 4);
  return entry;
}

// An IFD at offset at, its larger values right after it (each at an even
// offset), pointing to the IFD at next (0: the last).
std::vector<unsigned char> IfdBytes(const std::vector<Entry>& entries, std::uint64_t at, std::uint64_t next, bool big) {
  const std::size_t wordSize = big ? 8 : 4;
  const std::size_t count = entries.size();
  std::vector<unsigned char> ifd;
  std::vector<unsigned char> values;
  const std::uint64_t valuesAt = at + (big ? 8 + 20 * count + 8 : 2 + 12 * count + 4);
  PutLittle(ifd, count, big ? 8 : 2);
  for (const Entry& entry : entries) {
    PutLittle(ifd, entry.tag);
    PutLittle(ifd, entry.type);
    PutLittle(ifd, entry.count, wordSize);
    if (entry.bytes.size() <= wordSize) {
      ifd.insert(ifd.end(), entry.bytes.begin(), entry.bytes.end());
      ifd.resize(ifd.size() + wordSize - entry.bytes.size(), 0);
    } else {
      PutLittle(ifd, valuesAt + values.size(), wordSize);
      values.insert(values.end(), entry.bytes.begin(), entry.bytes.end());
      if (values.size() % 2) values.push_back(0);
    }
  }
  PutLittle(ifd, next, wordSize);
  ifd.insert(ifd.end(), values.begin(), values.end());
  return ifd;
}

class CloudGeoTiffBands : public BandWriter {
 public:
  CloudGeoTiffBands(const MapDescription& map, const std::string& path, const WriterThreads& threads,
                    const RowProgress& progress, std::uint64_t classicBytes)
      : count_(path, map.grid.columns, map.grid.rows),
        classicBytes_(classicBytes),
        compression_(map.compression),
        software_(map.software),
        description_(map.entries ? EntriesAsOptions(*map.entries) : std::string()),
        geo_(GeoTagsOf(map)),
        threads_(threads),
        progress_(progress) {
    for (const LevelShape& shape : LevelShapes(map.grid.columns, map.grid.rows)) {
      Level level;
      level.step = shape.step;
      level.columns = shape.columns;
      level.rows = shape.rows;
      level.tilesAcross = (level.columns + kGeoTiffTileSide - 1) / kGeoTiffTileSide;
      level.heights.resize(std::min(kSide, static_cast<std::size_t>(level.rows)) * static_cast<std::size_t>(level.columns));
      levels_.push_back(std::move(level));
    }
    out_ = CreateOutput(path);
    if (levels_.size() > 1) overviews_ = CreateUnnamedBeside(path);
  }

  void Write(const float* heights, std::int32_t rows, std::size_t stride) override {
    const std::int32_t first = count_.Take(rows, stride);
    for (std::int32_t r = 0; r < rows; ++r) {
      const std::int32_t row = first + r;
      const float* from = heights + static_cast<std::size_t>(r) * stride;
      for (std::size_t k = 0; k < levels_.size(); ++k) {
        Level& level = levels_[k];
        if (row % level.step != 0) continue;
        const std::int32_t levelRow = row / level.step;
        float* to = level.heights.data() + static_cast<std::size_t>(levelRow % kGeoTiffTileSide) * level.columns;
        if (level.step == 1) {
          std::memcpy(to, from, static_cast<std::size_t>(level.columns) * sizeof(float));
        } else {
          for (std::int32_t c = 0; c < level.columns; ++c) to[c] = from[static_cast<std::size_t>(c) * level.step];
        }
        if (levelRow % kGeoTiffTileSide == kGeoTiffTileSide - 1 || levelRow == level.rows - 1) {
          WriteTileRow(k, levelRow / kGeoTiffTileSide);
        }
      }
    }
  }

  void Finish() override {
    count_.CheckComplete();
    Placement place = Place(false);
    if (place.end > classicBytes_) place = Place(true);
    MoveMainTilesTo(place.mainAt, place.frontBytes);
    const std::vector<unsigned char> front = FrontBytes(place);
    out_.WriteAt(front.data(), front.size(), 0);
    CopyOverviews(place);
    out_.Close();
    if (overviews_.Fd() >= 0) overviews_.Close();
  }

 private:
  struct Level {
    std::int32_t step = 1;  // the map's rows and columns it takes
    std::int32_t columns = 0, rows = 0;
    std::int32_t tilesAcross = 0;
    std::vector<float> heights;         // the row of tiles being filled
    std::vector<std::uint64_t> offsets;  // each tile's, in the main tiles or the overviews' file
    std::vector<std::uint64_t> counts;
    std::uint64_t bytes = 0;
  };

  struct Tile {
    std::vector<float> heights;
    GeoTiffBlockCoder coder;
    std::vector<unsigned char> bytes;
  };

  // Where everything goes: the IFDs from the header on, the overviews'
  // tiles after them (smallest first), the main tiles from mainAt.
  struct Placement {
    bool big = false;
    std::vector<std::uint64_t> ifdAt;
    std::vector<std::uint64_t> levelAt;
    std::uint64_t frontBytes = 0;  // header, IFDs and overviews
    std::uint64_t mainAt = 0;
    std::uint64_t end = 0;
  };

  void WriteTileRow(std::size_t k, std::int32_t tileRow) {
    Level& level = levels_[k];
    const std::size_t columns = static_cast<std::size_t>(level.columns);
    const std::int32_t firstRow = tileRow * kGeoTiffTileSide;
    const std::size_t rows = static_cast<std::size_t>(std::min(kGeoTiffTileSide, level.rows - firstRow));
    PlacedFile& file = k == 0 ? out_ : overviews_;
    std::uint64_t& written = k == 0 ? mainBytes_ : overviewBytes_;
    ForBlocksInOrder(
        level.tilesAcross, threads_, slots_,
        [&](std::int32_t x, Tile& tile) {
          // Beyond the map's edges a tile holds zeros.
          tile.heights.assign(kSide * kSide, 0.0f);
          const std::size_t firstColumn = static_cast<std::size_t>(x) * kSide;
          const std::size_t width = std::min(kSide, columns - firstColumn);
          for (std::size_t r = 0; r < rows; ++r) {
            std::memcpy(tile.heights.data() + r * kSide, level.heights.data() + r * columns + firstColumn,
                        width * sizeof(float));
          }
          tile.coder.Encode(tile.heights.data(), kSide, kSide, compression_, tile.bytes);
        },
        [&](std::int32_t, Tile& tile) {
          file.WriteAt(tile.bytes.data(), tile.bytes.size(), written);
          level.offsets.push_back(written);
          level.counts.push_back(tile.bytes.size());
          level.bytes += tile.bytes.size();
          written += tile.bytes.size();
        });
    if (k == 0 && progress_) progress_(firstRow + static_cast<std::int32_t>(rows), count_.Rows());
  }

  std::vector<Entry> EntriesOf(std::size_t k, const std::vector<std::uint64_t>& offsets, bool big) const {
    const Level& level = levels_[k];
    std::vector<Entry> entries;
    if (k > 0) entries.push_back(Long(254, 1));  // a reduced-resolution image
    entries.push_back(Long(256, static_cast<std::uint32_t>(level.columns)));
    entries.push_back(Long(257, static_cast<std::uint32_t>(level.rows)));
    entries.push_back(Shorts(258, {32}));
    entries.push_back(Shorts(259, {compression_ == GeoTiffCompression::Zstd ? std::uint16_t{50000} : std::uint16_t{8}}));
    entries.push_back(Shorts(262, {1}));  // black is zero
    if (k == 0 && !description_.empty()) entries.push_back(Text(270, description_));
    entries.push_back(Shorts(277, {1}));
    entries.push_back(Shorts(284, {1}));
    if (k == 0 && !software_.empty()) entries.push_back(Text(305, software_));
    entries.push_back(Shorts(317, {3}));  // the floating-point predictor
    entries.push_back(Shorts(322, {static_cast<std::uint16_t>(kGeoTiffTileSide)}));
    entries.push_back(Shorts(323, {static_cast<std::uint16_t>(kGeoTiffTileSide)}));
    entries.push_back(Offsets(324, offsets, big));
    entries.push_back(Offsets(325, level.counts, big));
    entries.push_back(Shorts(339, {3}));  // IEEE floats
    if (k == 0) {
      entries.push_back(Doubles(kModelPixelScaleTag, geo_.scale, 3));
      entries.push_back(Doubles(kModelTiepointTag, geo_.tiepoint, 6));
      entries.push_back(Shorts(kGeoKeyDirectoryTag, geo_.keys));
    }
    return entries;
  }

  Placement Place(bool big) const {
    Placement place;
    place.big = big;
    std::uint64_t at = big ? 16 : 8;
    for (std::size_t k = 0; k < levels_.size(); ++k) {
      place.ifdAt.push_back(at);
      // The IFD's size does not depend on the offsets it holds.
      at += IfdBytes(EntriesOf(k, levels_[k].counts, big), at, 0, big).size();
    }
    place.levelAt.assign(levels_.size(), 0);
    for (std::size_t k = levels_.size(); k-- > 1;) {
      place.levelAt[k] = at;
      at += levels_[k].bytes;
    }
    place.frontBytes = at;
    // A large file's main tiles start on a 64 KiB boundary, whatever the
    // file system, so that the room before them can be inserted rather
    // than the tiles copied (which a smaller file does).
    const std::uint64_t alignment = mainBytes_ >= (std::uint64_t{16} << 20) ? 65536 : 8;
    place.mainAt = (at + alignment - 1) / alignment * alignment;
    place.levelAt[0] = place.mainAt;
    place.end = place.mainAt + mainBytes_;
    return place;
  }

  std::vector<unsigned char> FrontBytes(const Placement& place) const {
    std::vector<unsigned char> front = {'I', 'I'};
    if (place.big) {
      PutLittle(front, std::uint16_t{43});
      PutLittle(front, std::uint16_t{8});
      PutLittle(front, std::uint16_t{0});
      PutLittle(front, place.ifdAt[0]);
    } else {
      PutLittle(front, std::uint16_t{42});
      PutLittle(front, static_cast<std::uint32_t>(place.ifdAt[0]));
    }
    for (std::size_t k = 0; k < levels_.size(); ++k) {
      // Each level's tiles in order from where its tiles start.
      std::vector<std::uint64_t> offsets;
      std::uint64_t at = place.levelAt[k];
      for (const std::uint64_t count : levels_[k].counts) {
        offsets.push_back(at);
        at += count;
      }
      const std::uint64_t next = k + 1 < levels_.size() ? place.ifdAt[k + 1] : 0;
      const std::vector<unsigned char> ifd = IfdBytes(EntriesOf(k, offsets, place.big), place.ifdAt[k], next, place.big);
      front.insert(front.end(), ifd.begin(), ifd.end());
    }
    return front;
  }

  // The main tiles, written from the file's start, moved to start at
  // mainAt; the room before them reads as zeros past frontBytes.
  void MoveMainTilesTo(std::uint64_t mainAt, std::uint64_t frontBytes) {
#ifdef FALLOC_FL_INSERT_RANGE
    if (mainAt % 65536 == 0 && ::fallocate(out_.Fd(), FALLOC_FL_INSERT_RANGE, 0, static_cast<off_t>(mainAt)) == 0) {
      return;
    }
#endif
    std::vector<unsigned char> chunk(std::min<std::uint64_t>(mainBytes_, std::uint64_t{8} << 20));
    for (std::uint64_t end = mainBytes_; end > 0;) {
      const std::uint64_t size = std::min<std::uint64_t>(chunk.size(), end);
      end -= size;
      out_.ReadAt(chunk.data(), static_cast<std::size_t>(size), end);
      out_.WriteAt(chunk.data(), static_cast<std::size_t>(size), end + mainAt);
    }
    const std::vector<unsigned char> zeros(static_cast<std::size_t>(mainAt - frontBytes), 0);
    out_.WriteAt(zeros.data(), zeros.size(), frontBytes);
  }

  void CopyOverviews(const Placement& place) {
    std::vector<unsigned char> tile;
    for (std::size_t k = levels_.size(); k-- > 1;) {
      std::uint64_t at = place.levelAt[k];
      const Level& level = levels_[k];
      for (std::size_t i = 0; i < level.offsets.size(); ++i) {
        tile.resize(static_cast<std::size_t>(level.counts[i]));
        overviews_.ReadAt(tile.data(), tile.size(), level.offsets[i]);
        out_.WriteAt(tile.data(), tile.size(), at);
        at += tile.size();
      }
    }
  }

  BandRowCount count_;
  std::uint64_t classicBytes_;  // where a classic TIFF would end, at most
  GeoTiffCompression compression_;
  std::string software_;
  std::string description_;
  GeoTiffGeoTags geo_;
  WriterThreads threads_;
  RowProgress progress_;
  std::vector<Level> levels_;  // the main image first, then the overviews by size
  PlacedFile out_;
  PlacedFile overviews_;        // the overviews' tiles as they are made
  std::uint64_t mainBytes_ = 0;
  std::uint64_t overviewBytes_ = 0;
  std::vector<Tile> slots_;  // kept from row to row of tiles, with their buffers
};

}  // namespace

void GeoTiffBlockCoder::FreeCompressor::operator()(libdeflate_compressor* compressor) const {
  libdeflate_free_compressor(compressor);
}

void GeoTiffBlockCoder::FreeCompressor::operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }

void GeoTiffBlockCoder::Encode(const float* heights, std::size_t width, std::size_t rows,
                               GeoTiffCompression compression, std::vector<unsigned char>& out) {
  // The floating-point predictor, row by row: the row's heights split into
  // their bytes, most significant of all heights first, then each byte less
  // the one before it.
  const std::size_t rowBytes = width * sizeof(float);
  predicted_.resize(rowBytes * rows);
  for (std::size_t r = 0; r < rows; ++r) {
    unsigned char* planes = predicted_.data() + r * rowBytes;
    for (std::size_t c = 0; c < width; ++c) {
      std::uint32_t bits;
      std::memcpy(&bits, heights + r * width + c, sizeof bits);
      for (std::size_t b = 0; b < sizeof(float); ++b) {
        planes[b * width + c] = static_cast<unsigned char>(bits >> (8 * (sizeof(float) - 1 - b)));
      }
    }
    for (std::size_t i = rowBytes - 1; i > 0; --i) planes[i] = static_cast<unsigned char>(planes[i] - planes[i - 1]);
  }
  if (compression == GeoTiffCompression::Zstd) {
    if (!zstd_) zstd_.reset(ZSTD_createCCtx());
    if (!zstd_) throw std::bad_alloc();
    out.resize(ZSTD_compressBound(predicted_.size()));
    const std::size_t size = ZSTD_compressCCtx(zstd_.get(), out.data(), out.size(), predicted_.data(),
                                               predicted_.size(), kGeoTiffZstdLevel);
    if (ZSTD_isError(size)) throw std::bad_alloc();  // the bound leaves no other failure
    out.resize(size);
    return;
  }
  if (!deflate_) deflate_.reset(libdeflate_alloc_compressor(1));
  if (!deflate_) throw std::bad_alloc();
  out.resize(libdeflate_zlib_compress_bound(deflate_.get(), predicted_.size()));
  const std::size_t size =
      libdeflate_zlib_compress(deflate_.get(), predicted_.data(), predicted_.size(), out.data(), out.size());
  if (size == 0) throw std::logic_error("a block did not fit its compression bound");
  out.resize(size);
}

CloudGeoTiffTileBytes CloudGeoTiffStoredBytes(std::int32_t columns, std::int32_t rows) {
  CloudGeoTiffTileBytes bytes{0, 0};
  const std::uint64_t tileBytes = std::uint64_t{kSide} * kSide * sizeof(float);
  for (const LevelShape& shape : LevelShapes(std::max(columns, 1), std::max(rows, 1))) {
    const std::uint64_t tiles = std::uint64_t((shape.columns + kGeoTiffTileSide - 1) / kGeoTiffTileSide) *
                                std::uint64_t((shape.rows + kGeoTiffTileSide - 1) / kGeoTiffTileSide);
    (shape.step == 1 ? bytes.main : bytes.overviews) += tiles * tileBytes;
  }
  return bytes;
}

std::unique_ptr<BandWriter> OpenCloudGeoTiffBands(const MapDescription& map, const std::string& path,
                                                  const WriterThreads& threads, const RowProgress& progress,
                                                  std::uint64_t classicBytes) {
  return std::make_unique<CloudGeoTiffBands>(map, path, threads, progress,
                                             std::min<std::uint64_t>(classicBytes, 0xFFFFFFFFu));
}

}  // namespace fractal::heightmaps
