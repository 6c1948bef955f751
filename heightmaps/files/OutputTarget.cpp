#include "OutputTarget.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fractal::heightmaps {
namespace {

// As many symlinks as the system itself follows before it gives up.
constexpr int kMostSymlinks = 40;

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a regular file";
}

TargetError NotARegularFile(const std::string& path, const std::string& file, mode_t mode) {
  if (S_ISDIR(mode) && path == file) return TargetError("'" + path + "' is a directory; give a file name");
  const std::string what = path == file ? "'" + path + "' is " : "'" + path + "' names '" + file + "', ";
  return TargetError(what + KindOf(mode) + ", not a regular file; give the name of a regular file or of a new one");
}

std::string ReadLink(const std::string& path) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

OutputTarget::OutputTarget(std::string path) : path_(std::move(path)), file_(path_) {
  // Follow the last component's symlinks ourselves: the link stays, and the
  // file it names is the one replaced.
  struct stat status {};
  for (int links = 0;; ++links) {
    if (lstat(file_.c_str(), &status) != 0) {
      if (errno != ENOENT) throw WriteErrorFromErrno(path_, errno);
      break;
    }
    if (!S_ISLNK(status.st_mode)) {
      fileStatus_ = status;
      break;
    }
    if (links == kMostSymlinks) throw WriteErrorFromErrno(path_, ELOOP);
    const std::string link = ReadLink(file_);
    if (link.empty()) throw WriteErrorFromErrno(path_, errno != 0 ? errno : EINVAL);
    file_ = link[0] == '/' ? link : (std::filesystem::path(file_).parent_path() / link).string();
  }
  if (fileStatus_ && !S_ISREG(fileStatus_->st_mode)) throw NotARegularFile(path_, file_, fileStatus_->st_mode);

  const std::filesystem::path file(file_);
  name_ = file.filename().string();
  if (name_.empty() || name_ == "." || name_ == "..") {
    throw TargetError("'" + path_ + "' is a directory; give a file name");
  }
  directory_ = file.has_parent_path() ? file.parent_path().string() : std::string(".");
  directoryFd_ = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory one may write but not list still takes files.
  if (directoryFd_ < 0 && errno == EACCES) directoryFd_ = open(directory_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd_ < 0 || fstat(directoryFd_, &directoryStatus_) != 0) {
    const int error = errno;
    if (directoryFd_ >= 0) close(directoryFd_);
    throw WriteError("cannot write '" + path_ + "': cannot create a file in '" + directory_ + "': " +
                     std::strerror(error));
  }
}

OutputTarget::~OutputTarget() {
  if (directoryFd_ >= 0) close(directoryFd_);
}

OutputTarget::OutputTarget(OutputTarget&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      name_(std::move(other.name_)),
      directory_(std::move(other.directory_)),
      directoryFd_(other.directoryFd_),
      directoryStatus_(other.directoryStatus_),
      fileStatus_(other.fileStatus_) {
  other.directoryFd_ = -1;
}

bool OutputTarget::SameFileAs(const OutputTarget& other) const {
  if (directoryStatus_.st_dev == other.directoryStatus_.st_dev &&
      directoryStatus_.st_ino == other.directoryStatus_.st_ino && name_ == other.name_) {
    return true;
  }
  return fileStatus_ && other.fileStatus_ && fileStatus_->st_dev == other.fileStatus_->st_dev &&
         fileStatus_->st_ino == other.fileStatus_->st_ino;
}

std::optional<struct stat> OutputTarget::CurrentFile() const {
  struct stat status {};
  if (fstatat(directoryFd_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw WriteErrorFromErrno(path_, errno);
  }
  if (!S_ISREG(status.st_mode)) throw NotARegularFile(path_, file_, status.st_mode);
  return status;
}

}  // namespace fractal::heightmaps
