// A PNG file written row by row with libpng, turning libpng's errors into
// WriteError. Shared by the 16-bit heightmap and the preview writers.
#pragma once

#include <png.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace fractal::heightmaps {

using PngTexts = std::vector<std::pair<std::string, std::string>>;

class PngStream {
 public:
  // Opens path and writes the header: width x height pixels of the given
  // bit depth and libpng colour type, non-interlaced, with texts as tEXt
  // chunks (keywords of 1 to 79 Latin-1 characters). Throws WriteError.
  PngStream(const std::string& path, int width, int height, int bitDepth, int colorType,
            const PngTexts& texts);
  ~PngStream();

  PngStream(const PngStream&) = delete;
  PngStream& operator=(const PngStream&) = delete;

  // Writes the next row: width pixels as the PNG stores them (16-bit
  // samples big-endian). Throws WriteError.
  void WriteRow(const unsigned char* row);

  // Ends the image and closes the file, reporting any write error.
  // Needs every row written. Throws WriteError.
  void Finish();

 private:
  void Open(int width, int height, int bitDepth, int colorType, const PngTexts& texts);
  void Release();
  static void OnError(png_structp png, png_const_charp message);
  static void OnWarning(png_structp png, png_const_charp message);
  bool WriteHeaderGuarded(int width, int height, int bitDepth, int colorType, png_textp texts,
                          int textCount);
  bool WriteRowGuarded(const unsigned char* row);
  bool FinishGuarded();
  [[noreturn]] void Fail();

  std::string path_;
  std::FILE* file_ = nullptr;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  char errorMessage_[256] = {};
  int errorNumber_ = 0;  // errno when libpng reported its error
};

}  // namespace fractal::heightmaps
