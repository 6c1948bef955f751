/*
 * Wraps a stdio FILE opened for binary writing, and turns each failure of opening, writing,
 * seeking, flushing or closing into a WriteError that carries the system's errno. SeekTo first
 * checks that the offset fits the platform's signed file-offset type. Only Close reports whether
 * the buffered data reached the file, because the destructor closes without checking.
 */
#include "FileSink.h"

#include <cerrno>
#include <limits>
#include <sys/types.h>

#include "WriteError.h"

namespace fractal::heightmaps {

FileSink::FileSink(std::string path) : path_(std::move(path)) {
  file_ = std::fopen(path_.c_str(), "wb");
  if (!file_) throw WriteErrorFromErrno(path_, errno);
}

FileSink::~FileSink() {
  if (file_) std::fclose(file_);
}

void FileSink::Write(const void* data, std::size_t size) {
  if (size != 0 && std::fwrite(data, 1, size, file_) != size) throw WriteErrorFromErrno(path_, errno);
}

void FileSink::SeekTo(std::uint64_t offset) {
#if defined(_WIN32)
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
    throw WriteErrorFromErrno(path_, EFBIG);
  }
  if (_fseeki64(file_, static_cast<long long>(offset), SEEK_SET) != 0) throw WriteErrorFromErrno(path_, errno);
#else
  // Where off_t is 32 bits, an offset past it would wrap onto earlier bytes.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    throw WriteErrorFromErrno(path_, EFBIG);
  }
  if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) throw WriteErrorFromErrno(path_, errno);
#endif
}

void FileSink::Close() {
  const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
  // errno is captured right after the flush, since fclose may overwrite it before the flush
  // failure is reported.
  const int flushError = errno;
  std::FILE* file = file_;
  // file_ is cleared before fclose, so the destructor never closes the stream a second time, even
  // when Close throws.
  file_ = nullptr;
  const bool closed = std::fclose(file) == 0;
  if (!flushed) throw WriteErrorFromErrno(path_, flushError);
  if (!closed) throw WriteErrorFromErrno(path_, errno);
}

}  // namespace fractal::heightmaps
