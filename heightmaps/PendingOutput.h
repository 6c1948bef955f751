// An output file that appears under its name only once it is complete, so a
// failed or interrupted run never leaves a truncated file behind (POSIX).
#pragma once

#include <string>
#include <vector>

namespace fractal::heightmaps {

class PendingOutput {
 public:
  // Creates an empty temporary file beside target (same directory, hidden
  // name), with the permissions a new file would get. The target itself is
  // not touched. Throws WriteError when the directory cannot take the file.
  explicit PendingOutput(std::string target);

  // Removes the temporary file unless Commit succeeded.
  ~PendingOutput();

  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  const std::string& Target() const { return target_; }
  // Where the writer puts the contents until Commit.
  const std::string& TempPath() const { return tempPath_; }

  // Flushes the temporary file to disk and renames it over the target. On
  // failure the temporary file is removed, the target is left as it was and
  // WriteError is thrown. Call at most once.
  void Commit();

 private:
  void Discard();

  std::string target_;
  std::string tempPath_;
  int signalSlot_ = -1;
  bool open_ = true;
};

// Commits every output in order, once all are complete. Should one fail,
// the ones committed before it are removed too, so that a failed set leaves
// no new file behind; its WriteError is rethrown.
void CommitAll(const std::vector<PendingOutput*>& outputs);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files of every
// PendingOutput not yet committed or destroyed, then end the process as the
// signal would. For programs; call once before the first PendingOutput.
void RemovePendingOutputsOnSignal();

}  // namespace fractal::heightmaps
