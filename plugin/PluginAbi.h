// The binary boundary between the plug-in and its host, shared
// by the plug-in and by every host that loads it, so that both sides agree on
// the calling convention, the argument types and the table layout.
//
// Calling convention: every export and every service is stdcall. On 32-bit
// x86 that means arguments pushed last to first, one 32-bit stack word each,
// removed by the callee (DescribePlugin pops 8 bytes, InitPlugin 4, RunPlugin
// 0). On x86-64 there is a single convention and the attribute is dropped;
// the argument types below are then the contract.
//
// Every service takes a leading std::int32_t that the plug-in always passes as
// 0, on 64-bit builds too (a 32-bit value, not a pointer-sized one). No
// service result is read; the services are declared as returning nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HostServices.h"

#if defined(__i386__) || defined(_M_IX86)
#define FRACTAL_STDCALL __attribute__((stdcall))
#else
#define FRACTAL_STDCALL
#endif

namespace fractal::plugin {

// ---- Identity reported by DescribePlugin ------------------------------------

// The command name, 26 characters; DescribePlugin copies it with its NUL.
inline constexpr char kPluginName[] = "Generate Fractal Landscape";
inline constexpr std::size_t kPluginNameBytes = sizeof(kPluginName);  // 27
inline constexpr std::int32_t kPluginKind = 2;
static_assert(kPluginNameBytes == 27);

// ---- Host services ------------------------------------------------------------

// Type-erased service address, as kept in the plug-in's copy of the table.
// Cast to the service's own type (below) before calling.
using ServiceAddress = void(FRACTAL_STDCALL*)();

using GetGridSizeService = void(FRACTAL_STDCALL*)(std::int32_t zero, GridDims* dims);
using NewGridService = void(FRACTAL_STDCALL*)(std::int32_t zero, std::int32_t rows,
                                              std::int32_t columns, float spacingX,
                                              float spacingY);
using GetHeightsService = void(FRACTAL_STDCALL*)(std::int32_t zero, std::int32_t count,
                                                 float* heights);
using SetHeightsService = void(FRACTAL_STDCALL*)(std::int32_t zero, std::int32_t count,
                                                 float* heights);
using NotifyDoneService = void(FRACTAL_STDCALL*)(std::int32_t zero);

// The slots of the services the plug-in calls. The other 27 are copied and
// never called.
inline constexpr int kServiceSlots = 32;
inline constexpr int kGetGridSizeSlot = 0;
inline constexpr int kNewGridSlot = 4;
inline constexpr int kGetHeightsSlot = 9;
inline constexpr int kSetHeightsSlot = 10;
inline constexpr int kNotifyDoneSlot = 31;
inline constexpr int kCalledSlots[] = {kGetGridSizeSlot, kNewGridSlot, kGetHeightsSlot,
                                       kSetHeightsSlot, kNotifyDoneSlot};

constexpr bool IsCalledSlot(int slot) {
  for (const int called : kCalledSlots) {
    if (called == slot) return true;
  }
  return false;
}

// One 8-byte entry of the host's table. On 32-bit builds bytes 0-3 hold the
// service address and bytes 4-7 are never read by the plug-in; on 64-bit
// builds all 8 bytes are the address.
struct HostServiceEntry {
  ServiceAddress Address;
#if UINTPTR_MAX == 0xFFFFFFFFu
  std::uint32_t Unused;  // bytes 4-7; any value
#endif
};

// The host's table: 32 entries, entry i at byte 8 * i, 256 bytes.
struct HostServiceTable {
  HostServiceEntry Entries[kServiceSlots];
};

inline constexpr std::size_t kServiceEntryBytes = 8;
static_assert(sizeof(HostServiceEntry) == kServiceEntryBytes);
static_assert(sizeof(HostServiceTable) == kServiceSlots * kServiceEntryBytes);
static_assert(sizeof(ServiceAddress) <= kServiceEntryBytes);

// ---- Exports --------------------------------------------------------------------

// Names under which the library exports its three entry points, undecorated.
inline constexpr char kDescribePluginExport[] = "DescribePlugin";
inline constexpr char kInitPluginExport[] = "InitPlugin";
inline constexpr char kRunPluginExport[] = "RunPlugin";

// DescribePlugin(name, kind): copies kPluginName with its NUL (27 bytes) into
// name and stores kPluginKind in *kind. name must hold 27 bytes.
using DescribePluginExport = void(FRACTAL_STDCALL*)(char* name, std::int32_t* kind);
// InitPlugin(table): copies the 32 service addresses; reads the table only
// while it runs.
using InitPluginExport = void(FRACTAL_STDCALL*)(const HostServiceTable* table);
// RunPlugin(): runs the command once; 1 when a grid was created, else 0.
using RunPluginExport = std::int32_t(FRACTAL_STDCALL*)();

}  // namespace fractal::plugin
