/*
 * Turns libpng's longjmp error reporting into WriteError exceptions. The constructor opens the
 * file and writes the header; WriteRow then takes each row, and Finish writes the end and closes
 * the file. Every libpng call runs inside a small Guarded method that sets the jump target and
 * returns false when OnError jumps back. Fail then builds the exception from the errno and message
 * that OnError saved.
 */
#include "PngStream.h"

#include <cerrno>
#include <cstring>

#include "WriteError.h"

namespace fractal::heightmaps {

// libpng reports errors by longjmp. Each guarded call below sets the jump
// target in a frame that holds nothing with a destructor, so the jump skips
// only libpng's own C frames.

void PngStream::OnError(png_structp png, png_const_charp message) {
  auto* self = static_cast<PngStream*>(png_get_error_ptr(png));
  // Saved at once, before later calls can change errno, so that Fail can report the system's
  // reason.
  self->errorNumber_ = errno;
  std::snprintf(self->errorMessage_, sizeof self->errorMessage_, "%s", message);
  // Does not return: control goes back to the setjmp of the Guarded method in progress, which then
  // returns false.
  png_longjmp(png, 1);
}

void PngStream::OnWarning(png_structp, png_const_charp) {}

PngStream::PngStream(const std::string& path, int width, int height, int bitDepth, int colorType,
                     const PngTexts& texts)
    : path_(path) {
  try {
    Open(width, height, bitDepth, colorType, texts);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the handles opened so far are freed
    // here.
    Release();
    throw;
  }
}

void PngStream::Open(int width, int height, int bitDepth, int colorType, const PngTexts& texts) {
  file_ = std::fopen(path_.c_str(), "wb");
  if (!file_) throw WriteErrorFromErrno(path_, errno);
  png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning);
  if (png_) info_ = png_create_info_struct(png_);
  // When either creation returns null, no libpng error handler has run, so the message is set by
  // hand.
  if (!png_ || !info_) {
    std::snprintf(errorMessage_, sizeof errorMessage_, "out of memory");
    Fail();
  }
  std::vector<png_text> chunks(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
    chunks[i].key = const_cast<char*>(texts[i].first.c_str());
    chunks[i].text = const_cast<char*>(texts[i].second.c_str());
    chunks[i].text_length = texts[i].second.size();
  }
  if (!WriteHeaderGuarded(width, height, bitDepth, colorType, chunks.data(),
                          static_cast<int>(chunks.size()))) {
    Fail();
  }
}

PngStream::~PngStream() { Release(); }

void PngStream::Release() {
  // Frees the info struct together with the write struct when it was made.
  if (png_) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
  png_ = nullptr;
  info_ = nullptr;
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

bool PngStream::WriteHeaderGuarded(int width, int height, int bitDepth, int colorType,
                                   png_textp texts, int textCount) {
  if (setjmp(png_jmpbuf(png_))) return false;
  png_init_io(png_, file_);
  // The fastest zlib level: on an 8193-point map, four times faster than the
  // default, for heightmaps 5% and previews 25% larger.
  png_set_compression_level(png_, 1);
  png_set_IHDR(png_, info_, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (textCount > 0) png_set_text(png_, info_, texts, textCount);
  png_write_info(png_, info_);
  return true;
}

bool PngStream::WriteRowGuarded(const unsigned char* row) {
  if (setjmp(png_jmpbuf(png_))) return false;
  png_write_row(png_, row);
  return true;
}

bool PngStream::FinishGuarded() {
  if (setjmp(png_jmpbuf(png_))) return false;
  png_write_end(png_, info_);
  return true;
}

void PngStream::WriteRow(const unsigned char* row) {
  if (!WriteRowGuarded(row)) Fail();
}

void PngStream::Finish() {
  if (!FinishGuarded()) Fail();
  const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
  // The flush's errno, kept before fclose can change it; when the flush succeeded and fclose
  // failed, fclose's errno is reported instead.
  const int error = errno;
  const bool closed = std::fclose(file_) == 0;
  // Cleared so that Release does not close the file a second time.
  file_ = nullptr;
  if (!flushed || !closed) throw WriteErrorFromErrno(path_, flushed ? errno : error);
}

void PngStream::Fail() {
  // libpng says "Write Error" when fwrite fails; the system's reason is more useful.
  if (file_ && std::ferror(file_) && errorNumber_ != 0) throw WriteErrorFromErrno(path_, errorNumber_);
  throw WriteError("cannot write '" + path_ + "': " + errorMessage_);
}

}  // namespace fractal::heightmaps
