// A settings store in small text files, for platforms without a registry.
// One file per key path, under a root directory (normally the user's
// configuration directory): the key "software\Tarnwick\Vellacrest" lives in
// <root>/Tarnwick/Vellacrest.ini. A file reads:
//
//   [FractalPlugin]
//   GridSizeIdx=2
//   GridSpacing=0.10000000149011612
//
// Integers in decimal; doubles in the shortest decimal form that reads back
// to the same bits. Lines that are not the values written (comments, other
// sections, anything unreadable) are kept as they are on every save.
//
// A session reads the whole file when it opens. Commit takes the file's lock
// (a "<file>.lock" beside it), reads the file again, applies the session's
// writes to what it holds then, and replaces it: the new contents flushed to
// disk, then renamed over it, so the file is always either the old or the new
// one, and sessions of several processes saving at once each keep their
// values. A path that names no regular file (a FIFO, a device, a directory)
// or a file that cannot be read (or is larger than a settings file can be)
// reads as empty, is never opened for long nor written over, and its Commit
// reports false.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "SettingsStore.h"

namespace fractal::settings {

class FileSettingsStore final : public SettingsStore {
 public:
  // root may be empty: then no file can be found, every read gives its
  // fallback and every Commit with writes reports false.
  explicit FileSettingsStore(std::filesystem::path root);

  std::unique_ptr<SettingsSession> Open(const std::string& keyPath) override;

  // The file that holds keyPath: root joined with the key's components
  // (split at '\' or '/'), a leading "software" and empty, "." or ".."
  // components left out, ".ini" appended. Empty when root is empty or no
  // component is left.
  static std::filesystem::path FileForKey(const std::filesystem::path& root,
                                          const std::string& keyPath);

 private:
  std::filesystem::path root_;
};

// The root for the current user: $FRACTAL_SETTINGS_HOME when set (for tests
// and scripts), else $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config. Empty when none of these is available.
std::filesystem::path UserConfigurationRoot();

}  // namespace fractal::settings
