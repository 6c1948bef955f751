// The plug-in's side of the host boundary: the library-wide
// copy of the host's 32 service addresses, a Host that calls through that
// copy, and the bodies of the three exports. Exports.cpp only wraps these in
// the exported stdcall functions, so the logic is tested natively here.
#pragma once

#include <cstdint>

#include "HostServices.h"
#include "PluginAbi.h"

namespace fractal::plugin {

// ---- The service copy -----------------------------------------------------------
// 32 slots, all null when the library is loaded, kept for the library's
// lifetime. Only BindServices writes them; nothing reads the host's table
// afterwards.

// InitPlugin's body: copies the service address of every one of the 32
// entries (bytes 0-3 on 32-bit builds, 0-7 on 64-bit builds) into the same
// slot, null addresses included, replacing what was there. A null table
// (outside the contract) clears all 32 slots.
void BindServices(const HostServiceTable* table) noexcept;

// The address held in a slot; null when unbound or when slot is not 0..31.
ServiceAddress BoundService(int slot) noexcept;

// True when the five services that the plug-in calls (slots 0, 4, 9, 10, 31)
// are all non-null.
bool CalledServicesBound() noexcept;

// A Host whose five services are the bound slots, each called as stdcall with
// the leading 0. A service whose slot is null is not called (a mend: the
// contract rules such a table out).
class BoundHost final : public Host {
 public:
  void GetGridSize(GridDims* dims) override;
  void NewGrid(std::int32_t rows, std::int32_t columns, float spacingX, float spacingY) override;
  void GetHeights(std::int32_t count, float* heights) override;
  void SetHeights(std::int32_t count, float* heights) override;
  void NotifyDone() override;
};

// ---- Export bodies ----------------------------------------------------------------

// DescribePlugin's body: copies the 27 bytes of kPluginName into name and
// stores 2 in *kind; touches nothing else. A null argument is skipped (a mend).
void DescribeInto(char* name, std::int32_t* kind) noexcept;

// The command that RunPlugin runs: RunPluginCommand in the library.
using PluginCommand = std::int32_t (*)(Host& host);

// RunPlugin's body. Returns 0 without running the command while any of the
// five called services is unbound (so RunPlugin before InitPlugin is safe: a
// mend of a case the contract leaves open). Otherwise runs the command with a
// BoundHost and returns its result. No exception leaves: any exception
// becomes the result 0.
std::int32_t RunBound(PluginCommand command) noexcept;

}  // namespace fractal::plugin
