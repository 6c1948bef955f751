#include "PendingOutput.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "PartFiles.h"

namespace fractal::heightmaps {

// A named temporary file that a signal handler may remove. Slots come in
// chunks that are never freed, so that a handler may walk them while other
// threads claim and release slots, neither allocating nor taking locks.
struct SignalCleanupSlot {
  static constexpr int kFree = 0;
  static constexpr int kClaimed = 1;  // being filled in
  static constexpr int kArmed = 2;
  std::atomic<int> state;
  int directory;
  char name[NAME_MAX + 1];
};

namespace {

struct SlotChunk {
  SignalCleanupSlot slots[64];
  std::atomic<SlotChunk*> next;
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<SlotChunk*>::is_always_lock_free);
SlotChunk firstSlots;  // zero: every slot free

// While commits rename (one per thread at most), a signal handled in another
// thread only notes the signal; the commits put the old files back and the
// last one to finish lets it take effect. Once a commit has made its files
// complete, a signal is only noted.
std::atomic<int> committing{0};  // commits under way
std::atomic<int> deferredSignal{0};
std::atomic<bool> outputsComplete{false};
std::atomic<int> signalAfterCommit{0};

constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The name, in directory, of a temporary file to remove on a signal; nullptr
// for a name that cannot be a file's.
SignalCleanupSlot* RegisterForSignal(int directory, const std::string& name) {
  if (name.size() > NAME_MAX) return nullptr;
  for (SlotChunk* chunk = &firstSlots;;) {
    for (SignalCleanupSlot& slot : chunk->slots) {
      int expected = SignalCleanupSlot::kFree;
      if (!slot.state.compare_exchange_strong(expected, SignalCleanupSlot::kClaimed)) continue;
      slot.directory = directory;
      std::memcpy(slot.name, name.c_str(), name.size() + 1);
      slot.state.store(SignalCleanupSlot::kArmed);
      return &slot;
    }
    SlotChunk* next = chunk->next.load();
    if (next == nullptr) {
      auto* fresh = new SlotChunk{};
      if (chunk->next.compare_exchange_strong(next, fresh)) {
        next = fresh;
      } else {
        delete fresh;  // another thread added one
      }
    }
    chunk = next;
  }
}

void UnregisterForSignal(SignalCleanupSlot*& slot) {
  if (slot != nullptr) slot->state.store(SignalCleanupSlot::kFree);
  slot = nullptr;
}

extern "C" void RemoveTemporariesAndReraise(int signalNumber) {
  if (!outputsComplete.load() && committing.load() != 0) {
    deferredSignal.store(signalNumber);
    // Unless the last commit ended meanwhile, without seeing the note.
    if (committing.load() != 0) return;
  }
  if (outputsComplete.load()) {
    signalAfterCommit.store(signalNumber);
    return;
  }
  for (SlotChunk* chunk = &firstSlots; chunk != nullptr; chunk = chunk->next.load()) {
    for (SignalCleanupSlot& slot : chunk->slots) {
      if (slot.state.load() == SignalCleanupSlot::kArmed) unlinkat(slot.directory, slot.name, 0);
    }
  }
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

CommitFaults& Faults() {
  static CommitFaults faults;
  return faults;
}

// The errno a test wants this step to fail with; 0 normally.
int Fault(std::string_view step, const std::string& path) {
  const CommitFaults& faults = Faults();
  return faults ? faults(step, path) : 0;
}

std::chrono::milliseconds& CommitLockWait() {
  static std::chrono::milliseconds wait = std::chrono::minutes(1);
  return wait;
}

// A hidden name beside the target that does not exist yet: ".NAME.KIND-XXXXXX".
// create(name) makes it and returns 0 or an errno; taken names are skipped.
template <typename Create>
int CreateHiddenName(const std::string& targetName, const char* kind, std::string& name, Create create) {
  static thread_local std::mt19937 generator{std::random_device{}()};
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uniform_int_distribution<int> letter(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = "." + targetName + "." + kind + "-";
    for (int i = 0; i < 6; ++i) name += kLetters[letter(generator)];
    const int error = create(name);
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

WriteError CannotCreate(const OutputTarget& target, int error) {
  return WriteError("cannot write '" + target.Path() + "': cannot create a file in '" + target.Directory() +
                    "': " + std::strerror(error));
}

// message with every mention of path replaced by replacement; a mention
// followed by a digit is another path ("/proc/self/fd/1" in ".../fd/12").
std::string ReplacePath(std::string message, const std::string& path, const std::string& replacement) {
  for (std::size_t at = message.find(path); at != std::string::npos; at = message.find(path, at)) {
    const std::size_t end = at + path.size();
    if (end < message.size() && message[end] >= '0' && message[end] <= '9') {
      at = end;
      continue;
    }
    message.replace(at, path.size(), replacement);
    at += replacement.size();
  }
  return message;
}

// Holds off the terminating signals in this thread, and has the handler of
// RemovePendingOutputsOnSignal note them in any other, for as long as it lives.
class SignalHold {
 public:
  SignalHold() {
    sigset_t hold;
    sigemptyset(&hold);
    for (int signalNumber : kTerminatingSignals) sigaddset(&hold, signalNumber);
    pthread_sigmask(SIG_BLOCK, &hold, &previous_);
    committing.fetch_add(1);
  }
  ~SignalHold() { Release(); }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

  // True when a terminating signal arrived since the hold began (one the
  // caller had not blocked already).
  bool Interrupted() const {
    if (deferredSignal.load() != 0) return true;
    sigset_t pending;
    sigpending(&pending);
    for (int signalNumber : kTerminatingSignals) {
      if (sigismember(&pending, signalNumber) == 1 && sigismember(&previous_, signalNumber) != 1) return true;
    }
    return false;
  }

  // The files are complete: a signal from now on is only noted.
  void Complete() { outputsComplete.store(true); }

  // Lets held signals take effect: a pending one is delivered now, one
  // another thread noted is raised again once no commit is under way (or
  // only noted, once the files are complete).
  void Release() {
    if (released_) return;
    released_ = true;
    const bool last = committing.fetch_sub(1) == 1;
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    if (!last) return;
    if (const int signalNumber = deferredSignal.exchange(0)) {
      if (outputsComplete.load()) {
        signalAfterCommit.store(signalNumber);
      } else {
        std::raise(signalNumber);
      }
    }
  }

 private:
  sigset_t previous_;
  bool released_ = false;
};

// The commit locks of the directories of one commit, taken in the order of
// the directories' identities and released in reverse (see OutputSet::Commit).
class DirectoryLocks {
 public:
  DirectoryLocks() = default;
  ~DirectoryLocks() {
    for (auto lock = held_.rbegin(); lock != held_.rend(); ++lock) {
      if (lock->lockFile >= 0) {
        close(lock->lockFile);  // releases its lock
      } else {
        flock(lock->directory->Fd(), LOCK_UN);
      }
      lock->directory->CommitMutex().unlock();
    }
  }
  DirectoryLocks(const DirectoryLocks&) = delete;
  DirectoryLocks& operator=(const DirectoryLocks&) = delete;

  // Takes the lock of every directory of targets. Throws WriteError, naming
  // the first target in the directory, when a lock cannot be had in time.
  // waiting, when set, hears once per directory that the commit waits, and
  // for whom.
  void Take(const std::vector<const OutputTarget*>& targets, const OutputSet::LockWaitNotice& waiting) {
    std::vector<const OutputTarget*> byDirectory = targets;
    std::sort(byDirectory.begin(), byDirectory.end(), [](const OutputTarget* a, const OutputTarget* b) {
      const OutputDirectory& x = a->SharedDirectory();
      const OutputDirectory& y = b->SharedDirectory();
      return std::pair(x.Device(), x.Inode()) < std::pair(y.Device(), y.Inode());
    });
    const auto deadline = std::chrono::steady_clock::now() + CommitLockWait();
    const OutputDirectory* previous = nullptr;
    for (const OutputTarget* target : byDirectory) {
      OutputDirectory& directory = target->SharedDirectory();
      // One lock per directory, even opened twice (before and after a fork).
      if (previous != nullptr && previous->Device() == directory.Device() && previous->Inode() == directory.Inode()) {
        continue;
      }
      previous = &directory;
      TakeOne(directory, *target, deadline, waiting);
    }
  }

 private:
  static constexpr const char* kLockFileName = ".fractal-outputs.lock";

  struct Held {
    OutputDirectory* directory;
    int lockFile;  // -1: the directory itself is locked
  };

  // Errors of a file system that locks no directories, or nothing at all.
  static bool Unsupported(int error) {
    return error == EBADF || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP || error == ENOLCK ||
           error == ENOSYS;
  }

  // The process that holds a lock (flock) on the file open as fd, as
  // /proc/locks lists it by device and inode: "process 1234
  // (fractal-terrain)"; "" where it cannot be told.
  static std::string LockHolder(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return "";
    std::ifstream locks("/proc/locks");
    std::ostringstream wanted;
    wanted << std::hex;
    wanted.width(2);
    wanted.fill('0');
    wanted << major(status.st_dev) << ":";
    wanted.width(2);
    wanted << minor(status.st_dev) << ":" << std::dec << status.st_ino;
    std::string line;
    while (std::getline(locks, line)) {
      std::istringstream fields(line);
      std::string number, kind, mode, access, pid, file;
      if (!(fields >> number >> kind)) continue;
      if (kind == "->") continue;  // a waiter, not the holder
      if (!(fields >> mode >> access >> pid >> file) || kind != "FLOCK" || file != wanted.str()) continue;
      std::ifstream command("/proc/" + pid + "/comm");
      std::string name;
      std::getline(command, name);
      return "process " + pid + (name.empty() ? "" : " (" + name + ")");
    }
    return "";
  }

  // 0 once flock(fd) is had; EWOULDBLOCK when the deadline passed first.
  // Tells waiting, once, when it has to wait.
  static int LockUntil(int fd, std::chrono::steady_clock::time_point deadline,
                       const std::function<void(int)>& waiting) {
    for (bool told = false;;) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return errno;
      if (std::chrono::steady_clock::now() >= deadline) return EWOULDBLOCK;
      if (!told) {
        told = true;
        waiting(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void TakeOne(OutputDirectory& directory, const OutputTarget& target,
               std::chrono::steady_clock::time_point deadline, const OutputSet::LockWaitNotice& notice) {
    bool told = false;
    const auto waiting = [&](int lockedFd) {
      if (!notice || told) return;
      told = true;
      const std::string holder = lockedFd >= 0 ? LockHolder(lockedFd) : "";
      // Only a notice: whatever it throws must not leave a lock taken.
      try {
        notice("waiting for " + (lockedFd < 0 ? std::string("another commit of this process")
                                 : holder.empty() ? std::string("another run") : "another run, " + holder) +
               ", to finish replacing files in '" + target.Directory() + "'");
      } catch (...) {
      }
    };
    if (!directory.CommitMutex().try_lock()) {
      waiting(-1);
      if (!directory.CommitMutex().try_lock_until(deadline)) throw Busy(target);
    }
    int error = directory.Listable() ? LockUntil(directory.Fd(), deadline, waiting) : EBADF;
    if (error == 0) {
      held_.push_back({&directory, -1});
      return;
    }
    int lockFile = -1;
    if (Unsupported(error)) {
      // A lock file instead: NFS, for one, locks only files open for writing.
      constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
      lockFile = openat(directory.Fd(), kLockFileName, O_RDWR | O_CREAT | kFlags, 0666);
      if (lockFile < 0 && errno == EACCES) lockFile = openat(directory.Fd(), kLockFileName, O_RDONLY | kFlags);
      struct stat status {};
      if (lockFile < 0) {
        error = errno;
      } else if (fstat(lockFile, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = EEXIST;
      } else {
        error = LockUntil(lockFile, deadline, waiting);
        // A file system that keeps no locks at all: go on as without them.
        if (Unsupported(error)) error = 0;
      }
    }
    if (error == 0) {
      held_.push_back({&directory, lockFile});
      return;
    }
    if (lockFile >= 0) close(lockFile);
    directory.CommitMutex().unlock();
    if (error == EWOULDBLOCK) throw Busy(target);
    throw WriteError("cannot write '" + target.Path() + "': cannot lock '" + target.Directory() +
                     "' against other runs replacing files in it" +
                     (error == EEXIST ? std::string(": '") + kLockFileName + "' there is not a regular file"
                                      : ": " + std::string(std::strerror(error))) +
                     "; every file keeps its previous contents");
  }

  static WriteError Busy(const OutputTarget& target) {
    const auto wait = CommitLockWait();
    const std::string waited = wait.count() % 1000 == 0 ? std::to_string(wait.count() / 1000) + " s"
                                                         : std::to_string(wait.count()) + " ms";
    return WriteError("cannot write '" + target.Path() + "': another run has been replacing files in '" +
                      target.Directory() + "' for more than " + waited +
                      "; every file keeps its previous contents; run again once it has finished");
  }

  std::vector<Held> held_;
};

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= NAME_MAX &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Raises the soft limit of open files to wanted, or to the hard limit when
// wanted is 0 or beyond it. True when it rose.
bool RaiseOpenFileLimit(rlim_t wanted) {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  const rlim_t raised = wanted == 0 || (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max)
                            ? limit.rlim_max
                            : wanted;
  if (limit.rlim_cur != RLIM_INFINITY && (raised == RLIM_INFINITY || raised > limit.rlim_cur)) {
    limit.rlim_cur = raised;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
  return false;
}

// What the process may have open besides the outputs: the standard streams,
// the directories, the writers' own descriptors, the libraries'.
constexpr std::size_t kDescriptorsBesideOutputs = 64;

std::string Described(const std::string& path, const std::string& role) {
  return "'" + path + "'" + (role.empty() ? "" : " (" + role + ")");
}

}  // namespace

// The all-or-nothing commit of a set of outputs (see OutputSet::Commit).
class OutputCommit {
 public:
  using Removal = std::pair<const PendingOutput*, OutputSet::StaleNames>;

  OutputCommit(const std::vector<PendingOutput*>& outputs, std::vector<Removal> removals,
               OutputSet::LockWaitNotice waiting = {})
      : removals_(std::move(removals)), waiting_(std::move(waiting)) {
    for (PendingOutput* output : outputs) {
      Step step;
      step.output = output;
      step.target = &output->target_;
      steps_.push_back(step);
    }
  }

  void Run() {
    for (Step& step : steps_) {
      if (!step.output->open_) Fail(step, "the output was already closed");
    }
    for (Step& step : steps_) Flush(step);

    // Waiting for another commit, this one can still be interrupted.
    DirectoryLocks locks;
    try {
      std::vector<const OutputTarget*> targets;
      for (const Step& step : steps_) targets.push_back(step.target);
      locks.Take(targets, waiting_);
    } catch (const WriteError&) {
      RollBack();
      throw;
    }
    RemoveAbandonedPartsBesideTargets();
    SignalHold hold;
    try {
      for (Step& step : steps_) step.existed = step.output->target_.CurrentFile().has_value();
      AddRemovals();
    } catch (const WriteError&) {
      RollBack();
      throw;
    }
    for (Step& step : steps_) Stage(step);
    for (Step& step : steps_) Keep(step);
    for (Step& step : steps_) Replace(step);
    if (hold.Interrupted()) {
      RollBack();
      hold.Release();
      throw WriteError("cannot write '" + steps_.front().output->Target() +
                       "': interrupted; every file keeps its previous contents");
    }
    // Every file is complete: the run has succeeded, and what follows
    // only tidies up.
    hold.Complete();
    std::vector<const OutputDirectory*> directories;
    for (const Step& step : steps_) {
      Fault("tidy", PathOf(step));
      const OutputDirectory* directory = &step.target->SharedDirectory();
      if (std::find(directories.begin(), directories.end(), directory) != directories.end()) continue;
      directories.push_back(directory);
      // Best effort: the renames survive a power cut once the directory is flushed.
      if (directory->Listable()) fsync(directory->Fd());
    }
    for (Step& step : steps_) {
      if (!step.kept.empty()) unlinkat(Directory(step), step.kept.c_str(), 0);
      if (step.output != nullptr) Close(step);
    }
  }

 private:
  struct Step {
    PendingOutput* output = nullptr;      // nullptr: a file that the commit removes
    const OutputTarget* target = nullptr;  // the output's; for a removal, the output it is beside
    std::string removedName;
    bool existed = false;
    std::string staged;        // the temporary's name in the directory, once it has one
    std::string kept;          // the old file's second name
    bool keptByLink = false;   // kept is a hard link; otherwise a placeholder to rename the old file onto
    bool movedAside = false;   // the old file now has only the name kept
    bool replaced = false;
  };

  static int Directory(const Step& step) { return step.target->DirectoryFd(); }
  static const std::string& Name(const Step& step) {
    return step.output != nullptr ? step.target->Name() : step.removedName;
  }
  static std::string PathOf(const Step& step) {
    return step.output != nullptr ? step.output->Target() : step.target->Directory() + "/" + step.removedName;
  }

  [[noreturn]] void Fail(const Step& step, const std::string& reason) {
    const std::string notice = RollBack();
    throw WriteError((step.output != nullptr ? "cannot write '" : "cannot remove '") + PathOf(step) + "': " +
                     reason + notice);
  }
  [[noreturn]] void FailWithErrno(const Step& step, int error) { Fail(step, std::strerror(error)); }

  // What writers killed outright left in the directories (PartFiles.h),
  // while no other commit there renames anything.
  void RemoveAbandonedPartsBesideTargets() {
    std::vector<const OutputDirectory*> done;
    for (const Step& step : steps_) {
      const OutputDirectory* directory = &step.target->SharedDirectory();
      if (!directory->Listable() || std::find(done.begin(), done.end(), directory) != done.end()) continue;
      done.push_back(directory);
      RemoveAbandonedParts(directory->Fd());
    }
  }

  // The files that the set removes, as they are now (the directories are
  // locked), less the outputs themselves and what is no file.
  void AddRemovals() {
    for (const Removal& removal : removals_) {
      const OutputTarget& beside = removal.first->Resolved();
      const OutputDirectory& directory = beside.SharedDirectory();
      for (const std::string& name : removal.second()) {
        if (!IsPlainFileName(name)) {
          throw WriteError("cannot write '" + removal.first->Target() + "': '" + name +
                           "', a file to remove, is no file name in '" + beside.Directory() +
                           "'; every file keeps its previous contents");
        }
        const bool listed = std::any_of(steps_.begin(), steps_.end(), [&](const Step& step) {
          return step.output != nullptr ? step.target->IsEntry(directory, name)
                                        : &step.target->SharedDirectory() == &directory && step.removedName == name;
        });
        if (listed) continue;
        struct stat status {};
        if (fstatat(directory.Fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;
          throw WriteErrorFromErrno(beside.Directory() + "/" + name, errno);
        }
        if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) continue;
        Step step;
        step.target = &beside;
        step.removedName = name;
        step.existed = true;
        steps_.push_back(step);
      }
    }
  }

  // Everything on disk, with the permissions (and owner) of the file it
  // replaces, before any name changes.
  void Flush(Step& step) {
    PendingOutput& output = *step.output;
    std::optional<struct stat> current;
    try {
      current = output.target_.CurrentFile();
    } catch (const WriteError&) {
      RollBack();
      throw;
    }
    if (current && geteuid() == 0 && fchown(output.fd_, current->st_uid, current->st_gid) != 0) {
      // Best effort: root on a file system that maps it to nobody cannot.
    }
    // After the owner: changing it may clear the set-user-ID bits.
    if (fchmod(output.fd_, current ? current->st_mode & 07777 : output.newFileMode_) != 0) {
      FailWithErrno(step, errno);
    }
    if (const int error = Fault("flush", output.Target())) FailWithErrno(step, error);
    if (fsync(output.fd_) != 0) FailWithErrno(step, errno);
  }

  // An unnamed temporary gets a name beside the target; rename needs one.
  void Stage(Step& step) {
    if (step.output == nullptr) return;
    PendingOutput& output = *step.output;
    if (!output.unnamed_) {
      step.staged = output.tempPath_.substr(output.tempPath_.rfind('/') + 1);
      return;
    }
    const int error = CreateHiddenName(Name(step), "tmp", step.staged, [&](const std::string& name) {
      if (const int fault = Fault("stage", output.Target())) return fault;
      return linkat(AT_FDCWD, output.tempPath_.c_str(), Directory(step), name.c_str(), AT_SYMLINK_FOLLOW) == 0
                 ? 0 : errno;
    });
    if (error != 0) {
      step.staged.clear();
      FailWithErrno(step, error);
    }
  }

  // A second name for the old file, to put it back by. Where the file
  // system has no hard links, and for a file to remove, an empty
  // placeholder that the old file is renamed onto just before the new one
  // takes its name (or, for a file to remove, instead).
  void Keep(Step& step) {
    if (!step.existed) return;
    if (step.output != nullptr) {
      const int linked = CreateHiddenName(Name(step), "old", step.kept, [&](const std::string& name) {
        if (const int fault = Fault("keep", PathOf(step))) return fault;
        return linkat(Directory(step), Name(step).c_str(), Directory(step), name.c_str(), 0) == 0 ? 0 : errno;
      });
      if (linked == 0) {
        step.keptByLink = true;
        return;
      }
    }
    const int created = CreateHiddenName(Name(step), "old", step.kept, [&](const std::string& name) {
      const int fd = openat(Directory(step), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return errno;
      close(fd);
      return 0;
    });
    if (created != 0) {
      step.kept.clear();
      FailWithErrno(step, created);
    }
  }

  void Replace(Step& step) {
    if (step.existed && !step.keptByLink) {
      if (const int error = Rename(step, Name(step), step.kept)) FailWithErrno(step, error);
      step.movedAside = true;
    }
    if (step.output == nullptr) return;
    if (const int error = Rename(step, step.staged, Name(step))) FailWithErrno(step, error);
    step.replaced = true;
    step.staged.clear();
    step.output->tempHasName_ = false;
  }

  int Rename(const Step& step, const std::string& from, const std::string& to) {
    if (const int fault = Fault("rename", PathOf(step))) return fault;
    return renameat(Directory(step), from.c_str(), Directory(step), to.c_str()) == 0 ? 0 : errno;
  }

  // Puts every old file back and removes every new name, last step first.
  // Returns a notice for the message when an old file could not be put
  // back (it then keeps its second name), empty otherwise.
  std::string RollBack() {
    std::string notice;
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
      const int directory = Directory(*step);
      const bool oldFileAside = step->movedAside || (step->replaced && step->keptByLink);
      if (oldFileAside) {
        if (renameat(directory, step->kept.c_str(), directory, Name(*step).c_str()) != 0) {
          const std::string where = step->target->Directory() + "/" + step->kept;
          notice += "; the previous contents of '" + PathOf(*step) + "' are in '" + where + "'";
        }
        step->kept.clear();
      } else if (step->replaced) {
        unlinkat(directory, Name(*step).c_str(), 0);
      }
      if (!step->kept.empty()) unlinkat(directory, step->kept.c_str(), 0);
      if (!step->staged.empty() && step->output->unnamed_) unlinkat(directory, step->staged.c_str(), 0);
      step->kept.clear();
      step->staged.clear();
      if (step->output != nullptr) step->output->Discard();
    }
    return notice;
  }

  static void Close(Step& step) {
    PendingOutput& output = *step.output;
    output.open_ = false;
    UnregisterForSignal(output.signalSlot_);
    close(output.fd_);
    output.fd_ = -1;
  }

  std::vector<Step> steps_;
  std::vector<Removal> removals_;
  OutputSet::LockWaitNotice waiting_;
};

PendingOutput::PendingOutput(std::string target, Temporary temporary)
    : PendingOutput(OutputTarget(std::move(target)), temporary) {}

PendingOutput::PendingOutput(OutputTarget target, Temporary temporary) : target_(std::move(target)) {
#ifdef O_TMPFILE
  if (temporary == Temporary::Unnamed) {
    fd_ = openat(target_.DirectoryFd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    // Writers reach the file through /proc; without it, a named one.
    if (fd_ >= 0) {
      tempPath_ = "/proc/self/fd/" + std::to_string(fd_);
      struct stat status {};
      if (stat(tempPath_.c_str(), &status) == 0) {
        unnamed_ = true;
        newFileMode_ = status.st_mode & 07777;  // 0666 less the umask
        return;
      }
      close(fd_);
      fd_ = -1;
    }
  }
#endif
  std::string name;
  const int error = CreateHiddenName(target_.Name(), "tmp", name, [&](const std::string& candidate) {
    fd_ = openat(target_.DirectoryFd(), candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd_ >= 0 ? 0 : errno;
  });
  if (error == EMFILE) throw TooManyOpenFilesError(target_.Path(), 0);
  if (error != 0) throw CannotCreate(target_, error);
  try {
    signalSlot_ = RegisterForSignal(target_.DirectoryFd(), name);
  } catch (...) {
    unlinkat(target_.DirectoryFd(), name.c_str(), 0);
    close(fd_);
    throw;
  }
  // The mode a new file gets, read off this one rather than by changing the
  // process's umask under other threads; private until the commit.
  struct stat status {};
  fstat(fd_, &status);
  newFileMode_ = status.st_mode & 07777;
  fchmod(fd_, 0600);
  tempHasName_ = true;
  tempPath_ = target_.Directory() + "/" + name;
}

PendingOutput::PendingOutput(OutputTarget target, const std::string& writtenTemporary) : target_(std::move(target)) {
  const std::string::size_type slash = writtenTemporary.rfind('/');
  const std::string name = slash == std::string::npos ? writtenTemporary : writtenTemporary.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : writtenTemporary.substr(0, slash);
  // Renamed within the target's directory: it must be there, by any spelling.
  struct stat given {};
  struct stat own {};
  if (!IsPlainFileName(name) || stat(folder.c_str(), &given) != 0 || fstat(target_.DirectoryFd(), &own) != 0 ||
      given.st_dev != own.st_dev || given.st_ino != own.st_ino) {
    throw WriteError("cannot write '" + target_.Path() + "': its contents, '" + writtenTemporary +
                     "', are not in its directory '" + target_.Directory() + "'");
  }
  fd_ = openat(target_.DirectoryFd(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0 && errno == EMFILE) throw TooManyOpenFilesError(target_.Path(), 0);
  if (fd_ < 0) throw WriteErrorFromErrno(writtenTemporary, errno);
  struct stat status {};
  if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd_);
    throw WriteError("cannot write '" + target_.Path() + "': its contents, '" + writtenTemporary +
                     "', are no regular file");
  }
  try {
    signalSlot_ = RegisterForSignal(target_.DirectoryFd(), name);
  } catch (...) {
    close(fd_);
    throw;
  }
  // A new file keeps the mode its writer gave it.
  newFileMode_ = status.st_mode & 07777;
  tempHasName_ = true;
  tempPath_ = target_.Directory() + "/" + name;
}

PendingOutput::~PendingOutput() { Discard(); }

void PendingOutput::Discard() {
  if (!open_) return;
  open_ = false;
  UnregisterForSignal(signalSlot_);
  if (tempHasName_) unlink(tempPath_.c_str());
  close(fd_);
  fd_ = -1;
}

void PendingOutput::Write(const std::function<void(const std::string& path)>& write) {
  try {
    write(tempPath_);
  } catch (const WriteError& error) {
    throw Named(error);
  }
}

WriteError PendingOutput::Named(const WriteError& error) const {
  return WriteError(ReplacePath(error.what(), tempPath_, Target()));
}

void PendingOutput::Commit() { OutputCommit({this}, {}).Run(); }

void OutputSet::Reserve(std::size_t files) {
  reserved_ = files;
  RaiseOpenFileLimit(static_cast<rlim_t>(files + kDescriptorsBesideOutputs));
}

PendingOutput& OutputSet::Add(const std::string& path, PendingOutput::Temporary temporary) {
  return Add(path, "", temporary);
}

PendingOutput& OutputSet::Add(const std::string& path, const std::string& role, PendingOutput::Temporary temporary) {
  return Claim(path, role, [&](OutputTarget target) { return std::make_unique<PendingOutput>(std::move(target), temporary); });
}

PendingOutput& OutputSet::Adopt(const std::string& path, const std::string& role, const std::string& temporaryPath) {
  return Claim(path, role,
               [&](OutputTarget target) { return std::make_unique<PendingOutput>(std::move(target), temporaryPath); });
}

template <typename Create>
PendingOutput& OutputSet::Claim(const std::string& path, const std::string& role, Create create) {
  for (bool raised = false;; raised = true) {
    try {
      OutputTarget target(path);
      for (std::size_t i = 0; i < outputs_.size(); ++i) {
        if (target.SameFileAs(outputs_[i]->Resolved())) {
          throw TargetError(Described(path, role) + " is the same file as " +
                            Described(outputs_[i]->Target(), roles_[i]) +
                            " and would be written twice; give each output its own file name");
        }
      }
      std::unique_ptr<PendingOutput> output = create(std::move(target));
      roles_.push_back(role);
      outputs_.push_back(std::move(output));
      return *outputs_.back();
    } catch (const TooManyOpenFiles&) {
      // Once, as far as the hard limit allows.
      if (!raised && RaiseOpenFileLimit(0)) continue;
      const std::size_t files = std::max(reserved_, outputs_.size() + 1);
      for (const std::unique_ptr<PendingOutput>& output : outputs_) output->Discard();
      throw TooManyOpenFilesError(path, files);
    }
  }
}

void OutputSet::RemoveOnCommit(const PendingOutput& output, StaleNames staleNames) {
  removals_.push_back({&output, std::move(staleNames)});
}

void OutputSet::Commit() {
  std::vector<PendingOutput*> outputs;
  for (const std::unique_ptr<PendingOutput>& output : outputs_) outputs.push_back(output.get());
  std::vector<OutputCommit::Removal> removals;
  for (const Removal& removal : removals_) removals.emplace_back(removal.beside, removal.names);
  OutputCommit(outputs, std::move(removals), waiting_).Run();
}

void OutputSet::OnLockWait(LockWaitNotice notice) { waiting_ = std::move(notice); }

void RemovePendingOutputsOnSignal() {
  outputsComplete.store(false);
  signalAfterCommit.store(0);
  for (int signalNumber : kTerminatingSignals) {
    struct sigaction previous {};
    sigaction(signalNumber, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;  // e.g. SIGHUP under nohup stays ignored
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndReraise;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);
}

int SignalAfterCommit() { return signalAfterCommit.load(); }

void SetCommitFaultsForTesting(CommitFaults faults) { Faults() = std::move(faults); }

void SetCommitLockWaitForTesting(std::chrono::milliseconds wait) { CommitLockWait() = wait; }

}  // namespace fractal::heightmaps
