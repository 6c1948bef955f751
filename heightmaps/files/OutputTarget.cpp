/*
 * Resolves an output path to the file it will actually write, and keeps one open descriptor per
 * directory for all targets in it within this process. The constructor follows last-component
 * symlinks itself and records the file's status when the file exists. Where a link was followed,
 * it also notes the identity of the given path's own directory. It then opens or reuses the
 * target's directory through a process-wide registry keyed by device and inode, whose mutex
 * serializes lookups and insertions. SameFileAs, IsEntry and CurrentFile then compare or re-check
 * files by directory identity plus name rather than by spelling.
 */
#include "OutputTarget.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

namespace fractal::heightmaps {
namespace {

// As many symlinks as the system itself follows before it gives up.
constexpr int kMostSymlinks = 40;

// S_ISLNK can match here because CurrentFile stats without following links; any mode not listed
// falls back to the generic text.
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
  // A directory given directly gets the short message; when links were followed, both spellings
  // are named, e.g. "'out.png' names 'real/out.png', a socket, not a regular file".
  if (S_ISDIR(mode) && path == file) return TargetError("'" + path + "' is a directory; give a file name");
  const std::string what = path == file ? "'" + path + "' is " : "'" + path + "' names '" + file + "', ";
  return TargetError(what + KindOf(mode) + ", not a regular file; give the name of a regular file or of a new one");
}

// readlink neither null-terminates nor reports truncation, so a result that fills the buffer may
// be cut; the buffer doubles (256, 512, ...) until the length is shorter than it. An empty result
// means failure, with errno left by readlink.
std::string ReadLink(const std::string& path) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

// The directories open in this process, by identity. A child made by fork
// opens its own: a shared open file description would share its locks.
struct OpenDirectories {
  std::mutex mutex;
  // Each entry records the pid that opened it, so a child made by fork never reuses its parent's
  // descriptor, and a weak pointer that expires once no target holds the directory.
  std::map<std::pair<dev_t, ino_t>, std::pair<pid_t, std::weak_ptr<OutputDirectory>>> byIdentity;

  std::shared_ptr<OutputDirectory> Find(const struct stat& status) {
    const auto found = byIdentity.find({status.st_dev, status.st_ino});
    // An entry from another pid, or one whose directory has been released, counts as absent.
    if (found == byIdentity.end() || found->second.first != getpid()) return nullptr;
    return found->second.second.lock();
  }
};

OpenDirectories& Directories() {
  static OpenDirectories* directories = new OpenDirectories;  // outlives every static OutputTarget
  return *directories;
}

// The directory at path, opened or shared; nullptr with errno set on failure.
std::shared_ptr<OutputDirectory> OpenDirectory(const std::string& path) {
  OpenDirectories& directories = Directories();
  // The lock spans both lookups and the insertion, so two threads opening one directory end up
  // sharing a single descriptor.
  const std::lock_guard<std::mutex> lock(directories.mutex);
  struct stat status {};
  // A stat comes first, so a directory already open is shared without opening another descriptor.
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    if (std::shared_ptr<OutputDirectory> open = directories.Find(status)) return open;
  }
  bool listable = true;
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory one may write but not list still takes files.
  if (fd < 0 && errno == EACCES) {
    // O_PATH needs no read permission; such a descriptor still serves openat and fstat, but it is
    // marked unlistable.
    fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    listable = false;
  }
  if (fd < 0) return nullptr;
  if (fstat(fd, &status) != 0) {
    // close may overwrite errno, so fstat's error is saved and restored for the caller.
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  // Another spelling of a directory already open (the path changed meanwhile).
  if (std::shared_ptr<OutputDirectory> open = directories.Find(status)) {
    close(fd);
    return open;
  }
  auto directory = std::make_shared<OutputDirectory>(fd, status, listable);
  // Expired entries are swept on each insertion, so the map does not grow with directories no
  // longer held.
  for (auto entry = directories.byIdentity.begin(); entry != directories.byIdentity.end();) {
    entry = entry->second.second.expired() ? directories.byIdentity.erase(entry) : std::next(entry);
  }
  // This overwrites any entry for the same identity left by another pid or by a released
  // directory.
  directories.byIdentity[{status.st_dev, status.st_ino}] = {getpid(), directory};
  return directory;
}

}  // namespace

// The message uses the current soft and hard RLIMIT_NOFILE and mentions the hard limit only when
// it differs. The suggested limit is files + 64 when files is known and 4096 otherwise; e.g. 300
// files suggests 364.
TooManyOpenFiles TooManyOpenFilesError(const std::string& path, std::size_t files) {
  struct rlimit limit {};
  getrlimit(RLIMIT_NOFILE, &limit);
  const auto text = [](rlim_t value) {
    return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
  };
  std::string message = "cannot write '" + path + "': too many open files: ";
  if (files > 0) message += "this run holds its " + std::to_string(files) + " files open until all are complete, ";
  message += "and a process may have " + text(limit.rlim_cur) + " files open (ulimit -n";
  if (limit.rlim_max != limit.rlim_cur) message += "; at most " + text(limit.rlim_max) + ", ulimit -Hn";
  return TooManyOpenFiles(message + "); raise the limit (e.g. ulimit -n " +
                          std::to_string(files > 0 ? files + 64 : 4096) + ") or write fewer files");
}

OutputDirectory::OutputDirectory(int fd, const struct stat& status, bool listable)
    : fd_(fd), status_(status), listable_(listable) {}

OutputDirectory::~OutputDirectory() { close(fd_); }

OutputTarget::OutputTarget(std::string path) : path_(std::move(path)), file_(path_) {
  // Follow the last component's symlinks ourselves: the link stays, and the
  // file it names is the one replaced.
  struct stat status {};
  // Each pass lstats the current file. A missing file ends the loop with fileStatus_ unset, and a
  // non-link records its status. A link is replaced by its target, resolved against the link's own
  // directory when relative: 'dir/a.png' linking to 'out/b.png' becomes 'dir/out/b.png'. The loop
  // follows at most kMostSymlinks links before reporting ELOOP.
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
    // An empty result reports readlink's errno, or EINVAL when errno is 0.
    if (link.empty()) throw WriteErrorFromErrno(path_, errno != 0 ? errno : EINVAL);
    file_ = link[0] == '/' ? link : (std::filesystem::path(file_).parent_path() / link).string();
  }
  // Only an existing file is checked; a missing one will be created.
  if (fileStatus_ && !S_ISREG(fileStatus_->st_mode)) throw NotARegularFile(path_, file_, fileStatus_->st_mode);
  // Only when a link was followed: the given directory's identity and name let IsEntry recognize
  // the link itself. If that stat fails, givenDirectory_ stays unset.
  if (file_ != path_) {
    const std::filesystem::path given(path_);
    givenName_ = given.filename().string();
    const std::string givenDirectory = given.has_parent_path() ? given.parent_path().string() : ".";
    if (stat(givenDirectory.c_str(), &status) == 0) givenDirectory_ = {status.st_dev, status.st_ino};
  }

  const std::filesystem::path file(file_);
  name_ = file.filename().string();
  // A path ending in '/', '.' or '..' has no usable file name; for example, filename() of 'out/'
  // is empty.
  if (name_.empty() || name_ == "." || name_ == "..") {
    throw TargetError("'" + path_ + "' is a directory; give a file name");
  }
  directoryPath_ = file.has_parent_path() ? file.parent_path().string() : std::string(".");
  directory_ = OpenDirectory(directoryPath_);
  if (!directory_) {
    // OpenDirectory leaves errno set, which tells EMFILE apart; files is passed as 0 because the
    // run's total is unknown here.
    if (errno == EMFILE) throw TooManyOpenFilesError(path_, 0);
    throw WriteError("cannot write '" + path_ + "': cannot create a file in '" + directoryPath_ + "': " +
                     std::strerror(errno));
  }
}

bool OutputTarget::SameFileAs(const OutputTarget& other) const {
  // Directory identity plus name matches different spellings of one file, existing or not; the
  // second test matches hard links, which needs both files to have existed at resolution.
  if (directory_->Device() == other.directory_->Device() && directory_->Inode() == other.directory_->Inode() &&
      name_ == other.name_) {
    return true;
  }
  return fileStatus_ && other.fileStatus_ && fileStatus_->st_dev == other.fileStatus_->st_dev &&
         fileStatus_->st_ino == other.fileStatus_->st_ino;
}

bool OutputTarget::IsEntry(const OutputDirectory& directory, const std::string& name) const {
  if (directory.Device() == directory_->Device() && directory.Inode() == directory_->Inode() && name == name_) {
    return true;
  }
  // The second test matches the symlink's own entry, which exists only when Path() was a link.
  return givenDirectory_ && givenDirectory_->first == directory.Device() &&
         givenDirectory_->second == directory.Inode() && name == givenName_;
}

std::optional<struct stat> OutputTarget::CurrentFile() const {
  struct stat status {};
  // With AT_SYMLINK_NOFOLLOW, a symlink placed where the file was is reported as not a regular
  // file rather than followed.
  if (fstatat(DirectoryFd(), name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw WriteErrorFromErrno(path_, errno);
  }
  if (!S_ISREG(status.st_mode)) throw NotARegularFile(path_, file_, status.st_mode);
  return status;
}

}  // namespace fractal::heightmaps
