/*
 * Opens a plug-in's shared library and looks up its three entry points, with one code path for
 * Windows (LoadLibraryA, GetProcAddress, FreeLibrary) and one for other systems (dlopen, dlsym,
 * dlclose). Open checks that the file exists and loads it, and on failure turns the system's error
 * into a message for the caller. The PluginLibrary it returns owns the handle and unloads it when
 * destroyed. FindExports resolves each export through Find and reports every absent name, so the
 * caller sees all missing exports at once.
 */
#include "PluginLibrary.h"

#include <filesystem>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fractal::host {
namespace {

// Decides whether the loader would take path as given or search for it. On Windows a colon counts
// too, as in a drive-relative path such as "C:plugin.dll".
bool HasDirectoryPart(const std::string& path) {
#ifdef _WIN32
  return path.find_first_of("/\\:") != std::string::npos;
#else
  return path.find('/') != std::string::npos;
#endif
}

#ifdef _WIN32
// FormatMessageA allocates the buffer itself, so it is freed with LocalFree. The trailing line
// break and spaces of system messages are trimmed, and an empty result falls back to the numeric
// code, e.g. "error 126".
std::string LastErrorText() {
  const DWORD code = GetLastError();
  char* message = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&message), 0, nullptr);
  std::string text = length > 0 && message != nullptr ? std::string(message, length) : "";
  if (message != nullptr) LocalFree(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(code) : text;
}
#endif

template <typename Export>
Export As(void* address) {
  return reinterpret_cast<Export>(address);
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::string& path, std::string& error) {
  std::error_code status;
  // The error_code overload keeps a missing path or a file system error from throwing; both are
  // reported as "not found".
  if (!std::filesystem::is_regular_file(path, status)) {
    error = "plug-in not found: " + path;
    return nullptr;
  }
#ifdef _WIN32
  // Prefixing ".\" (or "./" below) to a bare file name makes the loader take the file in the
  // current directory instead of searching its library paths.
  const std::string name = HasDirectoryPart(path) ? path : ".\\" + path;
  // No system dialog about a library that cannot be loaded: say it here.
  const UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryA(name.c_str());
  // The previous error mode is restored at once, so the change covers only this load.
  SetErrorMode(previousMode);
  if (module == nullptr) {
    std::string reason = LastErrorText();
    // System messages may name the file as "%1".
    for (std::size_t at; (at = reason.find("%1")) != std::string::npos;) reason.replace(at, 2, path);
    error = "cannot load the plug-in " + path + ": " + reason;
    return nullptr;
  }
  return std::unique_ptr<PluginLibrary>(new PluginLibrary(reinterpret_cast<void*>(module)));
#else
  const std::string name = HasDirectoryPart(path) ? path : "./" + path;
  // RTLD_NOW resolves every symbol while loading, so a library with unresolved symbols fails here
  // with dlerror's message rather than at its first call. RTLD_LOCAL keeps its symbols from
  // serving libraries loaded later.
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error = "cannot load the plug-in " + path + ": " + (reason != nullptr ? reason : "unknown error");
    return nullptr;
  }
  return std::unique_ptr<PluginLibrary>(new PluginLibrary(handle));
#endif
}

// handle_ is never null, because Open constructs a PluginLibrary only from a successful load.
PluginLibrary::~PluginLibrary() {
#ifdef _WIN32
  FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

void* PluginLibrary::Find(const char* name) const {
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
  return dlsym(handle_, name);
#endif
}

// All three lookups run even when one fails, so missing lists every absent name in the order
// Describe, Init, Run. The exports that were found stay set either way.
PluginExports FindExports(const PluginLibrary& library, std::vector<std::string>& missing) {
  missing.clear();
  PluginExports exports;
  exports.Describe = As<plugin::DescribePluginExport>(library.Find(plugin::kDescribePluginExport));
  exports.Init = As<plugin::InitPluginExport>(library.Find(plugin::kInitPluginExport));
  exports.Run = As<plugin::RunPluginExport>(library.Find(plugin::kRunPluginExport));
  if (exports.Describe == nullptr) missing.push_back(plugin::kDescribePluginExport);
  if (exports.Init == nullptr) missing.push_back(plugin::kInitPluginExport);
  if (exports.Run == nullptr) missing.push_back(plugin::kRunPluginExport);
  return exports;
}

}  // namespace fractal::host
