#include "SharedFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <system_error>

namespace fractal::settings {
namespace {

// How long FileLock waits for another holder: a save holds the lock for the
// time of writing a few hundred bytes and one fsync.
constexpr int kLockAttempts = 500;
constexpr long kLockRetryNanoseconds = 10'000'000;

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

// Writes text to fd with the permission bits mode and flushes it to disk.
bool FillAndFlush(int fd, const std::string& text, mode_t mode) {
  return ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
}

// Flushes a directory's entries (the rename) to disk; best effort.
void SyncDirectory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Holds off, for its lifetime, every signal of this thread that could end
// the process from outside (Ctrl-C, SIGTERM, SIGHUP...); they arrive when it
// ends. Faults raised by the code itself stay deliverable.
class SignalsHeldOff {
 public:
  SignalsHeldOff() {
    sigset_t held;
    sigfillset(&held);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
      sigdelset(&held, fault);
    }
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeldOff() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeldOff(const SignalsHeldOff&) = delete;
  SignalsHeldOff& operator=(const SignalsHeldOff&) = delete;

 private:
  sigset_t previous_;
};

bool ReplaceFromUnnamed(const std::filesystem::path& target, const std::filesystem::path& directory,
                        const std::string& staging, const std::string& text, mode_t mode) {
#ifdef O_TMPFILE
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool replaced = FillAndFlush(fd, text, mode);
  if (replaced) {
    // The file gets a name only here; a name cannot replace another, so it
    // is linked beside the target and renamed over it.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const SignalsHeldOff held;
    ::unlink(staging.c_str());
    replaced = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, staging.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (replaced && ::rename(staging.c_str(), target.c_str()) != 0) {
      ::unlink(staging.c_str());
      replaced = false;
    }
  }
  ::close(fd);
  return replaced;
#else
  (void)target, (void)directory, (void)staging, (void)text, (void)mode;
  return false;
#endif
}

bool ReplaceFromNamed(const std::filesystem::path& target, const std::string& staging,
                      const std::string& text, mode_t mode) {
  const SignalsHeldOff held;
  ::unlink(staging.c_str());
  const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = FillAndFlush(fd, text, mode);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(staging.c_str(), target.c_str()) != 0) {
    ::unlink(staging.c_str());
    return false;
  }
  return true;
}

}  // namespace

ReadOutcome ReadRegularFile(const std::filesystem::path& file, std::size_t limit, std::string& text) {
  text.clear();
  // Opening a FIFO waits for a writer, and opening a device may act on it:
  // only what is a regular file before the open is opened at all, and the
  // descriptor must still be one (the path may have changed in between).
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) {
    return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Unreadable;
  }
  if (!S_ISREG(status.st_mode)) return ReadOutcome::Unreadable;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Unreadable;
  ReadOutcome outcome = ReadOutcome::Read;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uintmax_t>(status.st_size) > limit) {
    outcome = ReadOutcome::Unreadable;
  }
  char chunk[4096];
  while (outcome == ReadOutcome::Read) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) outcome = ReadOutcome::Unreadable;
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    if (text.size() > limit) outcome = ReadOutcome::Unreadable;
  }
  ::close(fd);
  if (outcome != ReadOutcome::Read) text.clear();
  return outcome;
}

std::filesystem::path ReplacementTarget(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::path target = std::filesystem::canonical(file, error);
  return error ? file : target;
}

bool MakeDirectories(const std::filesystem::path& directory) {
  std::error_code error;
  if (directory.empty() || std::filesystem::is_directory(directory, error)) return true;
  if (!MakeDirectories(directory.parent_path())) return false;
  return ::mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST;
}

FileLock::FileLock(const std::filesystem::path& file) {
  const std::string lockFile = file.string() + ".lock";
  fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  struct stat status {};
  if (fd_ < 0 || ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return;
    }
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) {
      // The filesystem keeps no locks: go on as without them.
      held_ = true;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    const timespec pause{0, kLockRetryNanoseconds};
    ::nanosleep(&pause, nullptr);
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

bool ReplaceFile(const std::filesystem::path& target, const std::string& text, StagingFile staging) {
  const std::filesystem::path directory =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  struct stat previous {};
  const mode_t mode = ::stat(target.c_str(), &previous) == 0 ? previous.st_mode & 07777 : 0600;
  const std::string stagingName = target.string() + ".saving";
  const bool replaced = staging == StagingFile::Unnamed
                            ? ReplaceFromUnnamed(target, directory, stagingName, text, mode)
                            : ReplaceFromNamed(target, stagingName, text, mode);
  if (replaced) SyncDirectory(directory);
  return replaced;
}

}  // namespace fractal::settings
