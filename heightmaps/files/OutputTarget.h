// The file an output path will write, known by what it is rather than how
// it is spelled: "a.png", "./a.png" and a symlink to a.png all name one
// file, found as the identity of its directory plus its name (POSIX).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "WriteError.h"

namespace fractal::heightmaps {

// A path that can never be an output, whatever the run does: it names a
// directory, a FIFO, a device or a socket, or the same file as another
// output of the run. Programs report it as bad usage.
class TargetError : public WriteError {
 public:
  explicit TargetError(const std::string& message) : WriteError(message) {}
};

// The process may open no more files (EMFILE): its message names the limit
// and how to raise it.
class TooManyOpenFiles : public WriteError {
 public:
  explicit TooManyOpenFiles(const std::string& message) : WriteError(message) {}
};

// "cannot write 'path': ..." for EMFILE, naming the limit of open files;
// files, when nonzero, is how many files the run holds open at once.
TooManyOpenFiles TooManyOpenFilesError(const std::string& path, std::size_t files);

// A directory that outputs are written in, opened once per process however
// many outputs it takes (a tile set needs hundreds of files, not hundreds of
// directory descriptors). Shared by the OutputTargets in it; closed with the
// last of them.
class OutputDirectory {
 public:
  OutputDirectory(int fd, const struct stat& status, bool listable);
  ~OutputDirectory();
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;

  int Fd() const { return fd_; }
  dev_t Device() const { return status_.st_dev; }
  ino_t Inode() const { return status_.st_ino; }
  // False when only a path descriptor could be had (a directory one may
  // write but not list): it cannot be flushed or locked itself.
  bool Listable() const { return listable_; }
  // Keeps the commits of this process in this directory apart; other
  // processes are kept apart by a file lock (see OutputSet::Commit).
  std::timed_mutex& CommitMutex() { return commitMutex_; }

 private:
  int fd_;
  struct stat status_;
  bool listable_;
  std::timed_mutex commitMutex_;
};

class OutputTarget {
 public:
  // Resolves path: follows symlinks of its last component to the file they
  // name (existing or not), and opens that file's directory. Throws
  // TargetError when the file exists and is not a regular file, WriteError
  // when the directory cannot be reached (missing, not a directory, a
  // symlink loop) or when the process may open no more files (the message
  // then names the limit).
  explicit OutputTarget(std::string path);
  OutputTarget(OutputTarget&& other) noexcept = default;
  OutputTarget& operator=(OutputTarget&&) = delete;
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  // The path as given: what messages name.
  const std::string& Path() const { return path_; }
  // The file that gets replaced or created: Path() with its symlinks followed.
  const std::string& File() const { return file_; }
  // File()'s last component, and its directory ("." for a bare name).
  const std::string& Name() const { return name_; }
  const std::string& Directory() const { return directoryPath_; }
  // The directory, open: every file operation of an output goes through it.
  int DirectoryFd() const { return directory_->Fd(); }
  OutputDirectory& SharedDirectory() const { return *directory_; }

  // True when both write the same file: the same directory and name, or
  // two names (hard links) of one existing file.
  bool SameFileAs(const OutputTarget& other) const;

  // True when name in directory is this output's file or, where Path() is
  // a symlink, that symlink.
  bool IsEntry(const OutputDirectory& directory, const std::string& name) const;

  // The file as it is now: nullopt when absent. Throws TargetError when it
  // has become something other than a regular file since it was resolved.
  std::optional<struct stat> CurrentFile() const;

 private:
  std::string path_;
  std::string file_;
  std::string name_;
  std::string directoryPath_;
  std::shared_ptr<OutputDirectory> directory_;
  std::optional<struct stat> fileStatus_;
  // Where Path() itself is (before its symlinks are followed): the
  // identity of its directory and its name.
  std::optional<std::pair<dev_t, ino_t>> givenDirectory_;
  std::string givenName_;
};

}  // namespace fractal::heightmaps
