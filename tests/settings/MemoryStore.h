// An in-memory settings store for tests: it logs every operation, can hold
// values of the wrong kind, and can be told to fail. Writes take effect on
// Commit, all together, as in the file store.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "SettingsStore.h"

namespace fractal::settings::testing {

// What a value holds: an integer, a double, or something that is neither.
using StoredValue = std::variant<std::int32_t, double, std::string>;

class MemoryStore final : public SettingsStore {
 public:
  // Section and name joined as "Section/Name"; case matters here, so tests
  // see exactly which names the code used.
  std::map<std::string, StoredValue> values;
  std::vector<std::string> log;
  bool failCommit = false;  // Commit reports false and stores nothing
  bool throwOnOpen = false;

  std::unique_ptr<SettingsSession> Open(const std::string& keyPath) override;

  // The integer or double stored under "Section/Name"; throws when absent or
  // of the other kind.
  std::int32_t Integer(const std::string& key) const { return std::get<std::int32_t>(values.at(key)); }
  double Double(const std::string& key) const { return std::get<double>(values.at(key)); }
};

class MemorySession final : public SettingsSession {
 public:
  explicit MemorySession(MemoryStore& store) : store_(store) {}
  ~MemorySession() override { store_.log.push_back("close"); }

  std::int32_t ReadInteger(const std::string& section, const std::string& name,
                           std::int32_t fallback) override {
    store_.log.push_back("read " + name);
    const auto found = store_.values.find(section + "/" + name);
    if (found == store_.values.end()) return fallback;
    const auto* value = std::get_if<std::int32_t>(&found->second);
    return value != nullptr ? *value : fallback;
  }
  double ReadFloat(const std::string& section, const std::string& name,
                   double fallback) override {
    store_.log.push_back("read " + name);
    const auto found = store_.values.find(section + "/" + name);
    if (found == store_.values.end()) return fallback;
    const auto* value = std::get_if<double>(&found->second);
    return value != nullptr ? *value : fallback;
  }
  void WriteInteger(const std::string& section, const std::string& name,
                    std::int32_t value) override {
    store_.log.push_back("write " + name);
    pending_.emplace_back(section + "/" + name, value);
  }
  void WriteFloat(const std::string& section, const std::string& name, double value) override {
    store_.log.push_back("write " + name);
    pending_.emplace_back(section + "/" + name, value);
  }
  bool Commit() override {
    store_.log.push_back("commit");
    if (store_.failCommit) return false;
    for (const auto& [key, value] : pending_) store_.values[key] = value;
    pending_.clear();
    return true;
  }

 private:
  MemoryStore& store_;
  std::vector<std::pair<std::string, StoredValue>> pending_;
};

inline std::unique_ptr<SettingsSession> MemoryStore::Open(const std::string& keyPath) {
  if (throwOnOpen) throw std::runtime_error("store unavailable");
  log.push_back("open " + keyPath);
  return std::make_unique<MemorySession>(*this);
}

}  // namespace fractal::settings::testing
