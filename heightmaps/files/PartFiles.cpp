#include "PartFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "WriteError.h"

namespace fractal::heightmaps {
namespace {

constexpr const char* kLockPrefix = ".fractal-writer.";
constexpr const char* kLockSuffix = ".lock";
constexpr const char* kPartSuffix = ".part";

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// "PID HOST": who holds the lock, for a lock that a file system grants to
// everyone (then only the process's own host can tell it alive).
std::string OwnerText() { return std::to_string(getpid()) + " " + HostName() + "\n"; }

// True when the lock file's text names a process of this host that runs,
// or names nobody yet (its owner is still writing it).
bool OwnerRuns(int fd) {
  char text[512] = {};
  const ssize_t read = pread(fd, text, sizeof text - 1, 0);
  if (read <= 0) return true;
  const std::string owner(text, static_cast<std::size_t>(read));
  const std::size_t space = owner.find(' ');
  if (space == std::string::npos) return true;
  std::string host = owner.substr(space + 1);
  while (!host.empty() && (host.back() == '\n' || host.back() == '\r')) host.pop_back();
  if (host != HostName()) return false;  // the free lock decides alone
  const long pid = std::strtol(owner.c_str(), nullptr, 10);
  if (pid <= 0) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::string PartFileName(const std::string& name, const std::string& token) {
  return "." + name + "." + token + kPartSuffix;
}

PartFileOwner::PartFileOwner(const std::string& directory) : directory_(directory.empty() ? "." : directory) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  constexpr char kDigits[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    token_.clear();
    for (int i = 0; i < 12; ++i) token_ += kDigits[generator() % 16];
    const std::string path = LockPath();
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0 && errno != EEXIST) throw WriteErrorFromErrno(path, errno);
  }
  if (fd_ < 0) throw WriteError("cannot write in '" + directory_ + "': no free name for a lock file");
  // Without locks the claim holds none: its files are then never removed by others.
  flock(fd_, LOCK_EX | LOCK_NB);
  const std::string owner = OwnerText();
  if (write(fd_, owner.data(), owner.size()) < 0) {
    // The lock alone still tells the writer alive.
  }
}

PartFileOwner::~PartFileOwner() { Release(); }

std::string PartFileOwner::LockPath() const { return directory_ + "/" + kLockPrefix + token_ + kLockSuffix; }

void PartFileOwner::Release() {
  if (fd_ < 0) return;
  unlink(LockPath().c_str());
  close(fd_);
  fd_ = -1;
}

std::size_t RemoveAbandonedParts(int directoryFd) {
  const int listed = openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return 0;
  DIR* directory = fdopendir(listed);
  if (directory == nullptr) {
    close(listed);
    return 0;
  }
  std::vector<std::string> locks;
  std::vector<std::string> parts;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (StartsWith(name, kLockPrefix) && EndsWith(name, kLockSuffix)) {
      locks.push_back(name);
    } else if (StartsWith(name, ".") && EndsWith(name, kPartSuffix)) {
      parts.push_back(name);
    }
  }
  closedir(directory);

  std::size_t removed = 0;
  for (const std::string& lock : locks) {
    const std::string token = lock.substr(std::strlen(kLockPrefix),
                                          lock.size() - std::strlen(kLockPrefix) - std::strlen(kLockSuffix));
    if (token.empty()) continue;
    const int fd = openat(directoryFd, lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat status {};
    // Held while the files go, so that no second clean-up races this one.
    const bool abandoned = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                           flock(fd, LOCK_EX | LOCK_NB) == 0 && !OwnerRuns(fd);
    if (abandoned) {
      const std::string suffix = "." + token + kPartSuffix;
      for (const std::string& part : parts) {
        if (EndsWith(part, suffix) && part.size() > suffix.size() + 1 && unlinkat(directoryFd, part.c_str(), 0) == 0) {
          ++removed;
        }
      }
      unlinkat(directoryFd, lock.c_str(), 0);
    }
    close(fd);
  }
  return removed;
}

}  // namespace fractal::heightmaps
