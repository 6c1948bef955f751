/*
 * Writes each output under a hidden temporary name in the target's directory and renames it over
 * the target on Commit. Each PendingOutput keeps its temporary path in a fixed table that a signal
 * handler reads, and takes it out again on Commit or Discard. CommitAll commits a set in order and
 * removes the targets it already renamed when one fails. RemovePendingOutputsOnSignal installs the
 * handler that unlinks every registered path before the signal ends the process.
 */
#include "PendingOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "WriteError.h"

namespace fractal::heightmaps {
namespace {

// Temporary paths that a signal handler may remove. Fixed storage, because a
// handler may neither allocate nor take locks; a path that does not fit is
// simply not cleaned up on a signal.
struct SignalSlot {
  // Nonzero while path holds a registered temporary file; the handler unlinks only such slots.
  volatile std::sig_atomic_t used;
  char path[4096];
};
constexpr int kSignalSlots = 8;
SignalSlot signalSlots[kSignalSlots];

int RegisterForSignal(const std::string& path) {
  // A path that needs 4096 bytes or more with its terminator gets no slot and -1, which
  // UnregisterForSignal ignores.
  if (path.size() >= sizeof signalSlots[0].path) return -1;
  for (int i = 0; i < kSignalSlots; ++i) {
    if (signalSlots[i].used) continue;
    std::memcpy(signalSlots[i].path, path.c_str(), path.size() + 1);
    signalSlots[i].used = 1;
    return i;
  }
  return -1;
}

void UnregisterForSignal(int slot) {
  if (slot >= 0) signalSlots[slot].used = 0;
}

// Unlinks every registered temporary path, then restores the default action and raises the signal
// again, so the process ends as that signal would end it.
extern "C" void RemoveTemporariesAndReraise(int signalNumber) {
  for (SignalSlot& slot : signalSlots) {
    if (slot.used) unlink(slot.path);
  }
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

mode_t NewFileMode() {
  // umask can only be read by setting it, so it is set to 0 and put back at once; with a mask of
  // 022 the mode is 0666 & ~022 = 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

WriteError WriteErrorFromErrno(const std::string& path, int errorNumber) {
  return WriteError("cannot write '" + path + "': " + std::strerror(errorNumber));
}

PendingOutput::PendingOutput(std::string target) : target_(std::move(target)) {
  const std::filesystem::path targetPath(target_);
  const std::filesystem::path directory = targetPath.parent_path();
  const std::string pattern = (directory / ("." + targetPath.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');

  // mkstemp fills in the XXXXXX in place and creates the file exclusively, so two runs never share
  // a temporary.
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    const int error = errno;
    const std::string where = directory.empty() ? std::string(".") : directory.string();
    throw WriteError("cannot write '" + target_ + "': cannot create a file in '" + where +
                     "': " + std::strerror(error));
  }
  // mkstemp makes the file private; the output should look like any new file.
  fchmod(fd, NewFileMode());
  close(fd);
  tempPath_ = name.data();
  signalSlot_ = RegisterForSignal(tempPath_);
}

PendingOutput::~PendingOutput() { Discard(); }

void PendingOutput::Discard() {
  if (!open_) return;
  open_ = false;
  UnregisterForSignal(signalSlot_);
  unlink(tempPath_.c_str());
}

void PendingOutput::Commit() {
  if (!open_) throw WriteError("cannot write '" + target_ + "': the output was already closed");
  // Forces the written data to disk before the rename, so the target's name is not given to
  // contents that are still only in the cache.
  const int fd = open(tempPath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    const int error = errno;
    if (fd >= 0) close(fd);
    Discard();
    throw WriteErrorFromErrno(target_, error);
  }
  close(fd);
  // The temporary lies in the target's directory, so rename replaces the target in one step
  // without crossing file systems.
  if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    Discard();
    throw WriteErrorFromErrno(target_, error);
  }
  open_ = false;
  UnregisterForSignal(signalSlot_);
}

void CommitAll(const std::vector<PendingOutput*>& outputs) {
  std::vector<std::string> committed;
  for (PendingOutput* output : outputs) {
    try {
      output->Commit();
    } catch (const WriteError&) {
      // Removes the targets renamed earlier in this call; an older file that one of them replaced
      // is not brought back.
      for (const std::string& path : committed) std::remove(path.c_str());
      throw;
    }
    committed.push_back(output->Target());
  }
}

void RemovePendingOutputsOnSignal() {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    sigaction(signalNumber, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;  // e.g. SIGHUP under nohup stays ignored
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndReraise;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
  }
}

}  // namespace fractal::heightmaps
