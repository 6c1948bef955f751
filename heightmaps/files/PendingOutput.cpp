#include "PendingOutput.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>

namespace fractal::heightmaps {
namespace {

// Named temporary paths that a signal handler may remove. Fixed storage,
// because a handler may neither allocate nor take locks; a path that does
// not fit is simply not cleaned up on a signal.
struct SignalSlot {
  volatile std::sig_atomic_t used;
  char path[4096];
};
constexpr int kSignalSlots = 8;
SignalSlot signalSlots[kSignalSlots];

// While commits rename (one per thread at most), a signal handled in another
// thread only notes the signal; the commits put the old files back and the
// last one to finish lets it take effect.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> committing{0};  // commits under way
std::atomic<int> deferredSignal{0};

constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP};

int RegisterForSignal(const std::string& path) {
  if (path.size() >= sizeof signalSlots[0].path) return -1;
  for (int i = 0; i < kSignalSlots; ++i) {
    if (signalSlots[i].used) continue;
    std::memcpy(signalSlots[i].path, path.c_str(), path.size() + 1);
    signalSlots[i].used = 1;
    return i;
  }
  return -1;
}

void UnregisterForSignal(int& slot) {
  if (slot >= 0) signalSlots[slot].used = 0;
  slot = -1;
}

extern "C" void RemoveTemporariesAndReraise(int signalNumber) {
  if (committing.load() != 0) {
    deferredSignal.store(signalNumber);
    // Unless the last commit ended meanwhile, without seeing the note.
    if (committing.load() != 0) return;
  }
  for (SignalSlot& slot : signalSlots) {
    if (slot.used) unlink(slot.path);
  }
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

CommitFaults& Faults() {
  static CommitFaults faults;
  return faults;
}

// The errno a test wants this step to fail with; 0 normally.
int Fault(std::string_view step, const PendingOutput& output) {
  const CommitFaults& faults = Faults();
  return faults ? faults(step, output.Target()) : 0;
}

// A hidden name beside the target that does not exist yet: ".NAME.KIND-XXXXXX".
// create(name) makes it and returns 0 or an errno; taken names are skipped.
template <typename Create>
int CreateHiddenName(const OutputTarget& target, const char* kind, std::string& name, Create create) {
  static thread_local std::mt19937 generator{std::random_device{}()};
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uniform_int_distribution<int> letter(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = "." + target.Name() + "." + kind + "-";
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

  // Lets held signals take effect: a pending one is delivered now, one
  // another thread noted is raised again once no commit is under way.
  void Release() {
    if (released_) return;
    released_ = true;
    const bool last = committing.fetch_sub(1) == 1;
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    if (!last) return;
    if (const int signalNumber = deferredSignal.exchange(0)) std::raise(signalNumber);
  }

 private:
  sigset_t previous_;
  bool released_ = false;
};

}  // namespace

// The all-or-nothing commit of a set of outputs (see OutputSet::Commit).
class OutputCommit {
 public:
  explicit OutputCommit(const std::vector<PendingOutput*>& outputs) {
    for (PendingOutput* output : outputs) {
      Step step;
      step.output = output;
      steps_.push_back(step);
    }
  }

  void Run() {
    for (Step& step : steps_) {
      if (!step.output->open_) Fail(step, "the output was already closed");
    }
    for (Step& step : steps_) Flush(step);

    SignalHold hold;
    for (Step& step : steps_) {
      try {
        step.existed = step.output->target_.CurrentFile().has_value();
      } catch (const WriteError&) {
        RollBack();
        throw;
      }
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
    for (Step& step : steps_) FlushDirectory(step);
    for (Step& step : steps_) {
      if (!step.kept.empty()) unlinkat(Directory(step), step.kept.c_str(), 0);
      Close(step);
    }
  }

 private:
  struct Step {
    PendingOutput* output = nullptr;
    bool existed = false;
    std::string staged;        // the temporary's name in the directory, once it has one
    std::string kept;          // the old file's second name
    bool keptByLink = false;   // kept is a hard link; otherwise a placeholder to rename the old file onto
    bool movedAside = false;   // the old file now has only the name kept
    bool replaced = false;
  };

  static int Directory(const Step& step) { return step.output->target_.DirectoryFd(); }
  static const std::string& Name(const Step& step) { return step.output->target_.Name(); }

  [[noreturn]] void Fail(const Step& step, const std::string& reason) {
    const std::string notice = RollBack();
    throw WriteError("cannot write '" + step.output->Target() + "': " + reason + notice);
  }
  [[noreturn]] void FailWithErrno(const Step& step, int error) { Fail(step, std::strerror(error)); }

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
    if (const int error = Fault("flush", output)) FailWithErrno(step, error);
    if (fsync(output.fd_) != 0) FailWithErrno(step, errno);
  }

  // An unnamed temporary gets a name beside the target; rename needs one.
  void Stage(Step& step) {
    PendingOutput& output = *step.output;
    if (!output.unnamed_) {
      step.staged = output.tempPath_.substr(output.tempPath_.rfind('/') + 1);
      return;
    }
    const int error = CreateHiddenName(output.target_, "tmp", step.staged, [&](const std::string& name) {
      if (const int fault = Fault("stage", output)) return fault;
      return linkat(AT_FDCWD, output.tempPath_.c_str(), Directory(step), name.c_str(), AT_SYMLINK_FOLLOW) == 0
                 ? 0 : errno;
    });
    if (error != 0) {
      step.staged.clear();
      FailWithErrno(step, error);
    }
  }

  // A second name for the old file, to put it back by. Where the file
  // system has no hard links, an empty placeholder that the old file is
  // renamed onto just before the new one takes its name.
  void Keep(Step& step) {
    if (!step.existed) return;
    const int linked = CreateHiddenName(step.output->target_, "old", step.kept, [&](const std::string& name) {
      if (const int fault = Fault("keep", *step.output)) return fault;
      return linkat(Directory(step), Name(step).c_str(), Directory(step), name.c_str(), 0) == 0 ? 0 : errno;
    });
    if (linked == 0) {
      step.keptByLink = true;
      return;
    }
    const int created = CreateHiddenName(step.output->target_, "old", step.kept, [&](const std::string& name) {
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
    if (const int error = Rename(step, step.staged, Name(step))) FailWithErrno(step, error);
    step.replaced = true;
    step.staged.clear();
    step.output->tempHasName_ = false;
  }

  int Rename(const Step& step, const std::string& from, const std::string& to) {
    if (const int fault = Fault("rename", *step.output)) return fault;
    return renameat(Directory(step), from.c_str(), Directory(step), to.c_str()) == 0 ? 0 : errno;
  }

  // Best effort: the renames survive a power cut once the directory is flushed.
  static void FlushDirectory(const Step& step) { fsync(Directory(step)); }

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
          const std::string where = step->output->target_.Directory() + "/" + step->kept;
          notice += "; the previous contents of '" + step->output->Target() + "' are in '" + where + "'";
        }
        step->kept.clear();
      } else if (step->replaced) {
        unlinkat(directory, Name(*step).c_str(), 0);
      }
      if (!step->kept.empty()) unlinkat(directory, step->kept.c_str(), 0);
      if (!step->staged.empty() && step->output->unnamed_) unlinkat(directory, step->staged.c_str(), 0);
      step->kept.clear();
      step->staged.clear();
      step->output->Discard();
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
  const int error = CreateHiddenName(target_, "tmp", name, [&](const std::string& candidate) {
    fd_ = openat(target_.DirectoryFd(), candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd_ >= 0 ? 0 : errno;
  });
  if (error != 0) throw CannotCreate(target_, error);
  // The mode a new file gets, read off this one rather than by changing the
  // process's umask under other threads; private until the commit.
  struct stat status {};
  fstat(fd_, &status);
  newFileMode_ = status.st_mode & 07777;
  fchmod(fd_, 0600);
  tempHasName_ = true;
  tempPath_ = target_.Directory() + "/" + name;
  signalSlot_ = RegisterForSignal(tempPath_);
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
    throw WriteError(ReplacePath(error.what(), tempPath_, Target()));
  }
}

void PendingOutput::Commit() { OutputCommit({this}).Run(); }

PendingOutput& OutputSet::Add(const std::string& path, PendingOutput::Temporary temporary) {
  OutputTarget target(path);
  for (const std::unique_ptr<PendingOutput>& output : outputs_) {
    if (target.SameFileAs(output->Resolved())) {
      throw TargetError("'" + path + "' is the same file as '" + output->Target() +
                        "' and would be written twice; give each output its own file name");
    }
  }
  outputs_.push_back(std::make_unique<PendingOutput>(std::move(target), temporary));
  return *outputs_.back();
}

void OutputSet::Commit() {
  std::vector<PendingOutput*> outputs;
  for (const std::unique_ptr<PendingOutput>& output : outputs_) outputs.push_back(output.get());
  OutputCommit(outputs).Run();
}

void RemovePendingOutputsOnSignal() {
  for (int signalNumber : kTerminatingSignals) {
    struct sigaction previous {};
    sigaction(signalNumber, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;  // e.g. SIGHUP under nohup stays ignored
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndReraise;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
  }
}

void SetCommitFaultsForTesting(CommitFaults faults) { Faults() = std::move(faults); }

}  // namespace fractal::heightmaps
