/*
 * Keeps settings in the current user's registry hive. Each section is the subkey keyPath\section
 * under HKEY_CURRENT_USER, with integers stored as REG_DWORD and doubles as eight-byte REG_BINARY
 * images. A session caches nothing: every read opens the key, queries once and closes it. Every
 * write creates the key if needed and sets the value at once. A failed write only sets a flag,
 * which Commit reports, and values written before the failure stay in the registry.
 */
#include "RegistrySettingsStore.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "WideText.h"

namespace fractal::settings {
namespace {

class RegistrySettingsSession final : public SettingsSession {
 public:
  explicit RegistrySettingsSession(const std::string& keyPath) : keyPath_(keyPath) {}

  std::int32_t ReadInteger(const std::string& section, const std::string& name,
                           std::int32_t fallback) override {
    DWORD value = 0;
    // A value of another type or size, such as a REG_SZ or a four-byte binary, falls back instead
    // of being reinterpreted.
    if (!Query(section, name, REG_DWORD, &value, sizeof value)) return fallback;
    return static_cast<std::int32_t>(value);
  }

  double ReadFloat(const std::string& section, const std::string& name,
                   double fallback) override {
    unsigned char bytes[sizeof(double)];
    if (!Query(section, name, REG_BINARY, bytes, sizeof bytes)) return fallback;
    double value = 0;
    std::memcpy(&value, bytes, sizeof value);  // x86 and x86-64 are little-endian
    return value;
  }

  void WriteInteger(const std::string& section, const std::string& name,
                    std::int32_t value) override {
    // The cast keeps the bits: -1 is stored as 0xFFFFFFFF and ReadInteger's cast turns it back
    // into -1.
    const DWORD data = static_cast<DWORD>(value);
    Set(section, name, REG_DWORD, &data, sizeof data);
  }

  void WriteFloat(const std::string& section, const std::string& name, double value) override {
    unsigned char bytes[sizeof(double)];
    std::memcpy(bytes, &value, sizeof bytes);
    Set(section, name, REG_BINARY, bytes, sizeof bytes);
  }

  // Nothing is written here, since each Set has already reached the registry; this only reports
  // whether any of them failed.
  bool Commit() override { return !failed_; }

 private:
  std::wstring SectionKey(const std::string& section) const {
    return WideFromUtf8(keyPath_ + "\\" + section);
  }

  // True when section/name holds a value of exactly this type and size.
  bool Query(const std::string& section, const std::string& name, DWORD type, void* data,
             DWORD size) const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, SectionKey(section).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
      return false;
    }
    DWORD storedType = REG_NONE;
    // storedSize starts at the buffer's size. A larger stored value makes the query fail rather
    // than overrun the buffer, and a smaller one succeeds but fails the size check below.
    DWORD storedSize = size;
    const LONG status = RegQueryValueExW(key, WideFromUtf8(name).c_str(), nullptr, &storedType,
                                         static_cast<BYTE*>(data), &storedSize);
    // The key is closed before the result is checked, on success and failure alike.
    RegCloseKey(key);
    return status == ERROR_SUCCESS && storedType == type && storedSize == size;
  }

  void Set(const std::string& section, const std::string& name, DWORD type, const void* data,
           DWORD size) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, SectionKey(section).c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
      failed_ = true;
      return;
    }
    if (RegSetValueExW(key, WideFromUtf8(name).c_str(), 0, type,
                       static_cast<const BYTE*>(data), size) != ERROR_SUCCESS) {
      failed_ = true;
    }
    RegCloseKey(key);
  }

  std::string keyPath_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<SettingsSession> RegistrySettingsStore::Open(const std::string& keyPath) {
  return std::make_unique<RegistrySettingsSession>(keyPath);
}

}  // namespace fractal::settings
