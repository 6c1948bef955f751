// A small file that several processes read and replace (POSIX): reading it
// without ever blocking on what the path names, an advisory lock between
// the processes that replace it, and a replacement that leaves either the
// old or the new contents, and no temporary file, whatever interrupts it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace fractal::settings {

enum class ReadOutcome { Missing, Read, Unreadable };

// Reads the whole of file into text. Missing when nothing exists at the path
// (text empty). Unreadable, with text empty, when the path names anything
// but a regular file (a FIFO, a device or a directory is never opened, so
// the call never blocks), when reading fails or when the file is larger
// than limit bytes.
ReadOutcome ReadRegularFile(const std::filesystem::path& file, std::size_t limit, std::string& text);

// The file that a replacement of file writes: what file names when it is a
// symbolic link (followed to the end), else file itself.
std::filesystem::path ReplacementTarget(const std::filesystem::path& file);

// Creates the missing directories of directory, each accessible by the user
// alone, as configuration directories should be. True when it exists.
bool MakeDirectories(const std::filesystem::path& directory);

// The advisory lock of a file among the processes that replace it: an
// exclusive lock on "<file>.lock" beside it, a lock file created (mode 0600)
// when missing and left in place afterwards. Taking it waits while another
// process holds it, for a few seconds at most. On a filesystem without locks
// it is granted without excluding anyone.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& file);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // False when the lock could not be taken: the lock file cannot be made or
  // is not a regular file, or another process kept the lock too long.
  bool Held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Where the new contents wait until they replace the file.
enum class StagingFile {
  // An unnamed file (O_TMPFILE), given a name only for the instant of the
  // rename: Linux, on filesystems that support it.
  Unnamed,
  // A named file "<target>.saving" from its creation to the rename.
  Named,
};

// Replaces target (a regular file or nothing; not a symbolic link: see
// ReplacementTarget) by text: the new contents are written and flushed to
// disk, then renamed over the target, keeping its permission bits (0600
// for a new file). Signals are held off while a named staging file exists,
// so an interrupt leaves none behind; a leftover of a killed process is
// replaced. Call it holding the target's FileLock, which makes the staging
// name the caller's own. False on failure, the target then untouched; with
// StagingFile::Unnamed also where unnamed files are not available.
bool ReplaceFile(const std::filesystem::path& target, const std::string& text, StagingFile staging);

}  // namespace fractal::settings
