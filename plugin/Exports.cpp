// The library's three exports and its load/unload hook. Only
// the plug-in library `fractal` compiles this file; the bodies live in Core.
//
// Windows: fractal.def lists the exports, so they carry their plain names
// (no _Name@N decoration) and nothing else is exported. Elsewhere a version
// script keeps every other symbol local.

#include <cstdint>
#include <type_traits>

#include "Core.h"
#include "PluginAbi.h"
#include "RunCommand.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#define FRACTAL_EXPORT
#else
#define FRACTAL_EXPORT __attribute__((visibility("default")))
#endif

using fractal::plugin::HostServiceTable;

extern "C" {

FRACTAL_EXPORT void FRACTAL_STDCALL DescribePlugin(char* name, std::int32_t* kind) {
  fractal::plugin::DescribeInto(name, kind);
}

FRACTAL_EXPORT void FRACTAL_STDCALL InitPlugin(const HostServiceTable* table) {
  fractal::plugin::BindServices(table);
}

FRACTAL_EXPORT std::int32_t FRACTAL_STDCALL RunPlugin() {
  return fractal::plugin::RunBound(&fractal::plugin::RunPluginCommand);
}

#ifdef _WIN32
// Loading and unloading need no work of the plug-in's own.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

}  // extern "C"

// The exports have exactly the types that hosts use to call them.
static_assert(std::is_same_v<decltype(&DescribePlugin), fractal::plugin::DescribePluginExport>);
static_assert(std::is_same_v<decltype(&InitPlugin), fractal::plugin::InitPluginExport>);
static_assert(std::is_same_v<decltype(&RunPlugin), fractal::plugin::RunPluginExport>);
