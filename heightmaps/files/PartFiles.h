// Files that other processes write for one writer: a cluster's workers
// write ".NAME.TOKEN.part" beside each target NAME, and the writer, the
// process that commits them, holds ".fractal-writer.TOKEN.lock" in the same
// directory locked while it lives. A writer killed outright (SIGKILL, a
// crash) leaves both behind; the next commit in that directory finds the
// lock free and removes them (POSIX).
#pragma once

#include <cstddef>
#include <string>

namespace fractal::heightmaps {

// ".NAME.TOKEN.part": the part file of target file name NAME for token.
std::string PartFileName(const std::string& name, const std::string& token);

// The writer's claim on its part files in one directory, for as long as it
// lives: a lock file of a fresh token, locked (flock), that records the
// process and host. Destroyed, it removes the lock file; its part files are
// the writer's to commit or remove.
class PartFileOwner {
 public:
  // Throws WriteError when the lock file cannot be created in directory.
  // Where the file system keeps no locks the claim holds none, and its part
  // files, once left behind, are never taken for abandoned.
  explicit PartFileOwner(const std::string& directory);
  ~PartFileOwner();
  PartFileOwner(const PartFileOwner&) = delete;
  PartFileOwner& operator=(const PartFileOwner&) = delete;

  const std::string& Token() const { return token_; }
  // The lock file's path: while it exists, the writer still wants its parts.
  std::string LockPath() const;
  // Removes the lock file now; the destructor then does nothing.
  void Release();

 private:
  std::string directory_;
  std::string token_;
  int fd_ = -1;
};

// Removes from the directory (open as directoryFd) the part files of every
// writer that is provably gone, and its lock file: the lock is free, and
// where it names this host, its process no longer runs. A writer whose lock
// cannot be taken (alive, or a file system without locks) keeps its files.
// Best effort: returns how many part files it removed.
std::size_t RemoveAbandonedParts(int directoryFd);

}  // namespace fractal::heightmaps
