// A PNG file whose rows are made, filtered and compressed in parallel, in
// fixed blocks of rows, and written in order as one valid image. The bytes
// depend only on the picture and the settings, never on the thread count.
// Shared by the 16-bit heightmap and the preview writers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HeightMap.h"
#include "ParallelDeflate.h"
#include "WriterThreads.h"

namespace fractal::heightmaps {

using PngTexts = std::vector<std::pair<std::string, std::string>>;

// The filter every row gets: Up subtracts the row above, bytewise; Paeth
// predicts each byte from its left, upper and upper-left neighbours, which
// packs smaller and costs more.
enum class PngFilter { Up, Paeth };

struct PngImage {
  std::int32_t width = 0;   // pixels, >= 1
  std::int32_t height = 0;  // rows, >= 1
  int bitDepth = 8;         // 8 or 16
  int channels = 1;         // 1 grayscale, 3 RGB, 4 RGBA
  PngTexts texts;           // tEXt chunks: keywords of 1 to 79 Latin-1 characters
  PngFilter filter = PngFilter::Paeth;
  DeflateSettings compression;
};

// Lays out rows [first, first + count) of the picture one after another in
// bytes, each as the PNG stores it (width * channels samples, 16-bit ones
// big-endian). Called from several threads at once, for ranges in any order
// that may overlap; must not throw anything but std::bad_alloc.
using PngRowSource = std::function<void(std::int32_t first, std::int32_t count, unsigned char* bytes)>;

// Rows per compressed block for rows of rowBytes bytes: about half a
// mebibyte of data, at least one row. Blocks this size cost nothing in
// compression and keep the blocks in flight to a few mebibytes a thread. Fixed by the row size alone, so the file does not
// depend on the threads.
std::int32_t PngRowsPerBlock(std::size_t rowBytes);

// A PNG file written as its rows come, a band at a time: the rows are cut
// into the blocks of PngRowsPerBlock whatever the bands, so the file is
// byte for byte the one the whole picture given at once makes. Holds the
// rows of one block at most between bands (and the row above it, which the
// filters need).
class PngStream {
 public:
  // Creates path and writes the header and the texts. progress hears after
  // each block of rows. Throws WriteError.
  PngStream(const std::string& path, PngImage image, const WriterThreads& threads, const RowProgress& progress);
  ~PngStream();
  PngStream(const PngStream&) = delete;
  PngStream& operator=(const PngStream&) = delete;

  // The next count rows of the picture: rows(first, n, bytes) lays out rows
  // first .. first + n - 1 of these count (0 is the first of them), and is
  // called during this call only. Every block whose rows have all come is
  // filtered and compressed on the threads. Throws WriteError, or
  // std::logic_error for rows beyond the picture's height.
  void Write(std::int32_t count, const PngRowSource& rows);

  // After the last row: the end of the picture; closes the file. Throws
  // WriteError, or std::logic_error when rows are missing.
  void Finish();

  // Bytes of one row as the PNG stores it, without its filter byte.
  std::size_t RowBytes() const;
  // Rows given so far.
  std::int32_t RowsWritten() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes the picture to path: the header, the texts, the rows from rows
// (every row with image.filter), the end. progress hears
// after each block of rows. Throws WriteError.
void WritePng(const std::string& path, const PngImage& image, const PngRowSource& rows,
              const WriterThreads& threads, const RowProgress& progress);

// A grid of values as a 16-bit grayscale PNG, each value mapped onto
// 0..65535 over range as ToSamples16 maps it, rows filtered and deflated as
// the 16-bit heightmap's (WritePng16 is this with the heights' texts).
// Needs grid.columns and rows >= 1. Throws WriteError.
void WriteSamples16Png(const HeightGrid& grid, HeightRange range, const PngTexts& texts, const std::string& path,
                       const RowProgress& progress, const WriterThreads& threads);

}  // namespace fractal::heightmaps
