// Loads a plug-in library by path and finds its three exports: LoadLibrary on
// Windows, dlopen elsewhere.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "PluginAbi.h"

namespace fractal::host {

class PluginLibrary {
 public:
  // Loads the library at path. A path without a directory part means the
  // file in the current directory (not a search of the system's library
  // paths). Returns null and sets error when the file is missing or cannot
  // be loaded.
  static std::unique_ptr<PluginLibrary> Open(const std::string& path, std::string& error);
  // Unloads the library.
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // The address of the export name; null when the library has none.
  void* Find(const char* name) const;

 private:
  explicit PluginLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// The three entry points of a plug-in.
struct PluginExports {
  plugin::DescribePluginExport Describe = nullptr;
  plugin::InitPluginExport Init = nullptr;
  plugin::RunPluginExport Run = nullptr;
};

// Looks up the three exports. missing receives the names that are absent;
// the exports are usable only when it is empty.
PluginExports FindExports(const PluginLibrary& library, std::vector<std::string>& missing);

}  // namespace fractal::host
