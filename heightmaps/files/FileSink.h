// A file written front to back, every failure reported as WriteError with
// the system's reason.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace fractal::heightmaps {

class FileSink {
 public:
  // Creates or truncates path. Throws WriteError.
  explicit FileSink(std::string path);
  // Closes the file if Close was not reached; errors then go unreported.
  ~FileSink();

  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Appends size bytes. Throws WriteError.
  void Write(const void* data, std::size_t size);

  // Flushes and closes the file. Throws WriteError.
  void Close();

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

}  // namespace fractal::heightmaps
