// Output files that appear under their names only once complete, and a set
// of them that replaces its targets all together or not at all, so that a
// failed or interrupted run never leaves a truncated file behind nor loses
// the contents of a file it would have replaced (POSIX).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "OutputTarget.h"
#include "WriteError.h"

namespace fractal::heightmaps {

struct SignalCleanupSlot;

class PendingOutput {
 public:
  enum class Temporary {
    // Unnamed (Linux O_TMPFILE), so that even a killed run leaves nothing;
    // a named one where the system or the file system has none.
    Unnamed,
    // Always a hidden file beside the target, ".NAME.tmp-XXXXXX".
    Named,
  };

  // Resolves target (see OutputTarget, whose errors it throws) and creates
  // an empty temporary file in the directory of the file it names. The
  // target itself is not touched. Throws WriteError when the directory
  // cannot take the file, TooManyOpenFiles when the process may open no
  // more files.
  explicit PendingOutput(std::string target, Temporary temporary = Temporary::Unnamed);
  explicit PendingOutput(OutputTarget target, Temporary temporary = Temporary::Unnamed);
  // Takes over writtenTemporary, a regular file that another process has
  // already written in the directory of the file target names, as this
  // output's named temporary: committed and discarded like one of its own.
  // Throws WriteError when it is no regular file in that directory.
  PendingOutput(OutputTarget target, const std::string& writtenTemporary);

  // Removes the temporary file unless Commit succeeded.
  ~PendingOutput();

  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // The path as given.
  const std::string& Target() const { return target_.Path(); }
  const OutputTarget& Resolved() const { return target_; }
  // Where a writer puts the contents until Commit: "/proc/self/fd/N" for an
  // unnamed temporary, the hidden file's path for a named one.
  const std::string& TempPath() const { return tempPath_; }
  bool IsUnnamed() const { return unnamed_; }

  // Runs write(TempPath()). A WriteError it throws is thrown again with
  // Target() where it named the temporary file (Named).
  void Write(const std::function<void(const std::string& path)>& write);

  // error with Target() wherever it names the temporary file, so that the
  // user reads the name they gave; unchanged when it does not name it.
  WriteError Named(const WriteError& error) const;

  // Replaces the target by the temporary file's contents, keeping the
  // replaced file's permissions (and owner, for root); a symlink keeps
  // pointing at the file it names. On failure the target is left as it was,
  // the temporary file is removed and WriteError is thrown. Call at most
  // once; the same as committing an OutputSet of this one output.
  void Commit();

 private:
  friend class OutputCommit;
  friend class OutputSet;

  void Discard();

  OutputTarget target_;
  std::string tempPath_;
  int fd_ = -1;
  bool unnamed_ = false;
  bool tempHasName_ = false;  // a named temporary not yet renamed over the target
  mode_t newFileMode_ = 0;    // what a new file gets: 0666 less the umask
  SignalCleanupSlot* signalSlot_ = nullptr;
  bool open_ = true;
};

// The outputs of one run. Commit gives every target its new contents, or,
// on any failure or interrupt, leaves every target with its old contents.
class OutputSet {
 public:
  OutputSet() = default;
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Makes room for files outputs held open at once (each output holds its
  // temporary file open until the commit): raises the soft limit of open
  // files towards the hard one where it is too low. Messages about the
  // limit then name this count. Optional; Add raises the limit as well.
  void Reserve(std::size_t files);

  // Claims path as one more output and creates its temporary file. Throws
  // TargetError when path can never be an output (see OutputTarget) or
  // names the same file as an output claimed before, and WriteError when its
  // directory cannot take the file or the process may open no more files
  // (even with the soft limit raised to the hard one: the set then gives up
  // its outputs, closing their files, so that the program has descriptors
  // left to report with). role says what the
  // output is to the user ("--preview", "-o, tile x1 y0"): messages about
  // two outputs that are one file name both roles. The reference lives as
  // long as the set.
  PendingOutput& Add(const std::string& path,
                     PendingOutput::Temporary temporary = PendingOutput::Temporary::Unnamed);
  PendingOutput& Add(const std::string& path, const std::string& role,
                     PendingOutput::Temporary temporary = PendingOutput::Temporary::Unnamed);

  // Claims path as one more output, as Add does, whose contents are the
  // already written temporaryPath (see PendingOutput's constructor for it):
  // the commit flushes it, gives it the permissions of the file it replaces
  // and renames it over path; a set destroyed uncommitted removes it.
  PendingOutput& Adopt(const std::string& path, const std::string& role, const std::string& temporaryPath);

  // Files that the commit removes beside output, all or nothing with the
  // outputs (a failed commit puts them back): names, plain file names in
  // output's directory, that staleNames returns. It is called during the
  // commit, holding the lock of that directory, so that it reads what no
  // other run is changing; what it throws (WriteError) fails the commit.
  // Names of outputs of the set, and names of no regular file or symlink,
  // are left alone.
  using StaleNames = std::function<std::vector<std::string>()>;
  void RemoveOnCommit(const PendingOutput& output, StaleNames staleNames);

  // Called once per directory, with a line to show the user ("waiting for
  // another run, process 1234 (fractal-terrain), to finish replacing files
  // in 'out'"), when the commit has to wait for another commit there.
  using LockWaitNotice = std::function<void(const std::string& line)>;
  void OnLockWait(LockWaitNotice notice);

  // Makes every output take its name, all or nothing:
  //  1. flushes every temporary file to disk and gives it the permissions
  //     (and owner) of the file it replaces;
  //  2. takes the commit lock of every directory involved, in the order of
  //     their identities (device, inode) so that two commits cannot
  //     deadlock: a commit of another thread or process in one of them is
  //     waited for, up to a minute; then the commit fails and every target
  //     keeps its old contents (OnLockWait hears that it waits). Holding
  //     the locks, it removes the part files of writers killed outright
  //     (PartFiles.h). The lock is a lock on the directory itself,
  //     or, where the file system locks no directories (NFS, where locks
  //     need a file open for writing), on ".fractal-outputs.lock" in it,
  //     created then and left there; a file system without locks grants it;
  //  3. with SIGINT, SIGTERM and SIGHUP held off: checks that every target
  //     is still a regular file or absent, keeps each existing target under
  //     a second, hidden name (a hard link; where the file system has none,
  //     the target itself is renamed aside just before it is replaced),
  //     renames every temporary over its target and moves the files to
  //     remove (RemoveOnCommit) aside;
  //  4. should a step fail, or one of those signals have arrived meanwhile,
  //     puts every old file back (a target that did not exist is removed);
  //     a signal then takes its course, a failure throws WriteError;
  //  5. otherwise the files are complete and the commit has succeeded: it
  //     removes the kept old files and flushes the directories. A signal
  //     from here on no longer undoes anything (see SignalAfterCommit).
  // Only a crash or SIGKILL between the first and the last rename can leave
  // some targets new and the rest old, with the old contents of the replaced
  // ones still under ".NAME.old-XXXXXX" beside them. Call at most once.
  void Commit();

 private:
  struct Removal {
    const PendingOutput* beside;
    StaleNames names;
  };

  template <typename Create>
  PendingOutput& Claim(const std::string& path, const std::string& role, Create create);

  std::vector<std::unique_ptr<PendingOutput>> outputs_;
  std::vector<std::string> roles_;
  std::vector<Removal> removals_;
  std::size_t reserved_ = 0;
  LockWaitNotice waiting_;
};

// Makes SIGINT, SIGTERM and SIGHUP remove the named temporary files of
// every PendingOutput not yet committed or destroyed, however many, then end
// the process as the signal would; a signal that arrives during a commit
// waits for the old files to be put back. Once a commit has made its files
// complete, the run has succeeded: such a signal is only noted (see
// SignalAfterCommit), so that the exit status tells what is on disk; for
// programs whose commit is their last step. SIGPIPE is ignored: a reader
// that stops reading the run's report (`| head -1`) does not cost the run
// its files; writes to it fail instead. For programs; call once before the
// first PendingOutput.
void RemovePendingOutputsOnSignal();

// The signal that arrived after a commit had made its files complete
// (RemovePendingOutputsOnSignal); 0 when none did.
int SignalAfterCommit();

// For tests: called before each step of a commit that can fail, with the
// step's name ("flush", "stage", "keep", "rename") and the target's path; a
// nonzero return makes the step fail with that errno. Also called, its
// return ignored, once the files are complete ("tidy", before the clean-up
// of each target). Empty: no faults.
using CommitFaults = std::function<int(std::string_view step, const std::string& target)>;
void SetCommitFaultsForTesting(CommitFaults faults);

// For tests: how long a commit waits for another commit in one of its
// directories (a minute unless set).
void SetCommitLockWaitForTesting(std::chrono::milliseconds wait);

}  // namespace fractal::heightmaps
