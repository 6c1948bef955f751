// The file an output path will write, known by what it is rather than how
// it is spelled: "a.png", "./a.png" and a symlink to a.png all name one
// file, found as the identity of its directory plus its name (POSIX).
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "WriteError.h"

namespace fractal::heightmaps {

// A path that can never be an output, whatever the run does: it names a
// directory, a FIFO, a device or a socket, or the same file as another
// output of the run. Programs report it as bad usage.
class TargetError : public WriteError {
 public:
  explicit TargetError(const std::string& message) : WriteError(message) {}
};

class OutputTarget {
 public:
  // Resolves path: follows symlinks of its last component to the file they
  // name (existing or not), and opens that file's directory. Throws
  // TargetError when the file exists and is not a regular file, WriteError
  // when the directory cannot be reached (missing, not a directory, a
  // symlink loop).
  explicit OutputTarget(std::string path);
  ~OutputTarget();
  OutputTarget(OutputTarget&& other) noexcept;
  OutputTarget& operator=(OutputTarget&&) = delete;
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  // The path as given: what messages name.
  const std::string& Path() const { return path_; }
  // The file that gets replaced or created: Path() with its symlinks followed.
  const std::string& File() const { return file_; }
  // File()'s last component, and its directory ("." for a bare name).
  const std::string& Name() const { return name_; }
  const std::string& Directory() const { return directory_; }
  // The directory, open: every file operation of an output goes through it.
  int DirectoryFd() const { return directoryFd_; }

  // True when both write the same file: the same directory and name, or
  // two names (hard links) of one existing file.
  bool SameFileAs(const OutputTarget& other) const;

  // The file as it is now: nullopt when absent. Throws TargetError when it
  // has become something other than a regular file since it was resolved.
  std::optional<struct stat> CurrentFile() const;

 private:
  std::string path_;
  std::string file_;
  std::string name_;
  std::string directory_;
  int directoryFd_ = -1;
  struct stat directoryStatus_ {};
  std::optional<struct stat> fileStatus_;
};

}  // namespace fractal::heightmaps
