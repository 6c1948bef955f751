// A file written front to back, or in parts placed by SeekTo, every failure
// reported as WriteError with the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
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

  // Writes size bytes where the last write or SeekTo left off. Throws WriteError.
  void Write(const void* data, std::size_t size);

  // Places the next write offset bytes from the start; a write beyond the
  // end leaves a gap that later writes are to fill. Throws WriteError, also
  // where the system's file offsets cannot reach offset.
  void SeekTo(std::uint64_t offset);

  // Flushes and closes the file. Throws WriteError.
  void Close();

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

}  // namespace fractal::heightmaps
