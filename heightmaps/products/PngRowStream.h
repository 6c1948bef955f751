// A PNG written from its rows as they are made, top to bottom: the same
// blocks of rows, filters and compression as WritePng, so the same bytes,
// without the whole picture at hand. The preview and the normal map are
// written this way from bands of the map's rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FileSink.h"
#include "HeightMap.h"
#include "ParallelDeflate.h"
#include "PngWriter.h"
#include "WriterThreads.h"

namespace fractal::heightmaps {

class PngRowStream {
 public:
  // Creates path and writes the header and texts of image (width, height
  // >= 1). Throws WriteError.
  PngRowStream(const std::string& path, const PngImage& image, const WriterThreads& threads,
               const RowProgress& progress);

  // Bytes of one row as the PNG stores it.
  std::size_t RowBytes() const { return rowBytes_; }
  // Rows appended so far.
  std::int32_t RowsAppended() const { return appended_; }

  // Appends the picture's next count rows, made by make for the rows of the
  // picture [first, first + count) (parts of the new rows, on the threads,
  // in any order), then compresses and writes every block of rows that is
  // complete, its blocks on the threads. Throws WriteError, std::logic_error
  // for rows beyond the picture.
  void Append(std::int32_t count, const PngRowSource& make);

  // After the last row: ends and closes the file. Throws WriteError, or
  // std::logic_error when rows are missing.
  void Finish();

 private:
  void WriteCompleteBlocks();

  PngImage image_;
  WriterThreads threads_;
  RowProgress progress_;
  int bpp_;
  std::size_t rowBytes_;
  std::int32_t rowsPerBlock_;
  std::int32_t blockCount_;
  FileSink file_;
  ZlibJoiner joiner_;
  std::int32_t appended_ = 0;
  std::int32_t nextBlock_ = 0;
  // The row above the first pending one (when there is one), then the rows
  // not yet compressed.
  std::vector<unsigned char> rows_;
  bool haveAbove_ = false;
};

}  // namespace fractal::heightmaps
