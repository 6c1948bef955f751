// Where the plug-in keeps its values between runs: a narrow interface over
// the per-user store of the platform (the registry on Windows, a small text
// file elsewhere), shaped like the settings object that the load and the save
// were written against: open on a key path, read and write named values of a
// section, close.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace fractal::settings {

// One use of the store, from opening to closing (its destruction). Section
// and value names compare without regard to ASCII case.
//
// No operation throws for a store that is missing, unreadable or unwritable:
// reads then give their fallbacks and Commit reports false. A failed write
// never removes or damages a value that was stored before.
class SettingsSession {
 public:
  virtual ~SettingsSession() = default;

  // The 32-bit integer stored under section/name; fallback when nothing is
  // stored there or what is stored is not a 32-bit integer.
  virtual std::int32_t ReadInteger(const std::string& section, const std::string& name,
                                   std::int32_t fallback) = 0;

  // The double stored under section/name, bit for bit; fallback when nothing
  // is stored there or what is stored is not a double.
  virtual double ReadFloat(const std::string& section, const std::string& name,
                           double fallback) = 0;

  // Store value under section/name, creating the key and section when they
  // are missing and replacing an earlier value. Takes effect by Commit at the
  // latest.
  virtual void WriteInteger(const std::string& section, const std::string& name,
                            std::int32_t value) = 0;
  virtual void WriteFloat(const std::string& section, const std::string& name,
                          double value) = 0;

  // Makes the session's writes durable. True when every write is stored
  // (also when there was none); false when some could not be, in which case
  // each value holds either its new or its earlier content.
  virtual bool Commit() = 0;
};

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // Opens the store on keyPath (components separated by '\'). Never null;
  // a store that cannot be opened gives a session as described above.
  virtual std::unique_ptr<SettingsSession> Open(const std::string& keyPath) = 0;
};

}  // namespace fractal::settings
