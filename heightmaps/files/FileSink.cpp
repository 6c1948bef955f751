#include "FileSink.h"

#include <cerrno>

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

void FileSink::Close() {
  const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
  const int flushError = errno;
  std::FILE* file = file_;
  file_ = nullptr;
  const bool closed = std::fclose(file) == 0;
  if (!flushed) throw WriteErrorFromErrno(path_, flushError);
  if (!closed) throw WriteErrorFromErrno(path_, errno);
}

}  // namespace fractal::heightmaps
