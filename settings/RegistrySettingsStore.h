// The settings store of Windows: keys under the current user's registry root.
// A section is a subkey of the key path; integers are REG_DWORD values and
// doubles 8-byte REG_BINARY values holding the little-endian IEEE-754 double,
// the layout in which values stored by earlier versions already exist.
#pragma once

#include <memory>
#include <string>

#include "SettingsStore.h"

namespace fractal::settings {

class RegistrySettingsStore final : public SettingsStore {
 public:
  // A value of another type or size than its kind reads as missing. Writes go
  // to the registry one value at a time; each is atomic.
  std::unique_ptr<SettingsSession> Open(const std::string& keyPath) override;
};

}  // namespace fractal::settings
