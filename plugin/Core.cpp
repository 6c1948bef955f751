/*
 * Keeps a library-wide copy of the host's service addresses, which BindServices fills from the
 * host's table and BoundService, CalledServicesBound and the BoundHost methods read. Each
 * BoundHost method casts its slot's address to that service's function type and calls it with the
 * leading argument, skipping the call when the slot is null. RunBound runs a command only once the
 * called slots are all bound, and turns any exception into 0.
 */
#include "Core.h"

#include <cstring>

namespace fractal::plugin {
namespace {

// Constant-initialized: null from the moment the library is loaded.
ServiceAddress services[kServiceSlots] = {};

template <typename Service>
Service Bound(int slot) {
  // The slot holds the address that the host stored for this service's type.
  return reinterpret_cast<Service>(services[slot]);
}

constexpr std::int32_t kLeadingArgument = 0;

}  // namespace

void BindServices(const HostServiceTable* table) noexcept {
  // Clearing every slot makes CalledServicesBound fail, so RunBound then returns 0 without running
  // a command.
  if (table == nullptr) {
    for (ServiceAddress& service : services) service = nullptr;
    return;
  }
  // Byte copies: the host's table need not be aligned, and on 32-bit builds
  // bytes 4-7 of each entry are never read.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(table);
  for (int slot = 0; slot < kServiceSlots; ++slot) {
    // Entry slot starts at slot * kServiceEntryBytes; only its leading address-sized bytes are
    // copied.
    std::memcpy(&services[slot], bytes + slot * kServiceEntryBytes, sizeof(ServiceAddress));
  }
}

ServiceAddress BoundService(int slot) noexcept {
  // Out-of-range slots give null instead of reading past the array.
  if (slot < 0 || slot >= kServiceSlots) return nullptr;
  return services[slot];
}

bool CalledServicesBound() noexcept {
  for (const int slot : kCalledSlots) {
    if (services[slot] == nullptr) return false;
  }
  return true;
}

void BoundHost::GetGridSize(GridDims* dims) {
  // With a null slot nothing is called and dims is left unchanged.
  if (const auto service = Bound<GetGridSizeService>(kGetGridSizeSlot)) {
    service(kLeadingArgument, dims);
  }
}

void BoundHost::NewGrid(std::int32_t rows, std::int32_t columns, float spacingX,
                        float spacingY) {
  if (const auto service = Bound<NewGridService>(kNewGridSlot)) {
    service(kLeadingArgument, rows, columns, spacingX, spacingY);
  }
}

void BoundHost::GetHeights(std::int32_t count, float* heights) {
  if (const auto service = Bound<GetHeightsService>(kGetHeightsSlot)) {
    service(kLeadingArgument, count, heights);
  }
}

void BoundHost::SetHeights(std::int32_t count, float* heights) {
  if (const auto service = Bound<SetHeightsService>(kSetHeightsSlot)) {
    service(kLeadingArgument, count, heights);
  }
}

void BoundHost::NotifyDone() {
  if (const auto service = Bound<NotifyDoneService>(kNotifyDoneSlot)) {
    service(kLeadingArgument);
  }
}

void DescribeInto(char* name, std::int32_t* kind) noexcept {
  // Exactly kPluginNameBytes are copied; no terminator is added here.
  if (name != nullptr) std::memcpy(name, kPluginName, kPluginNameBytes);
  if (kind != nullptr) *kind = kPluginKind;
}

std::int32_t RunBound(PluginCommand command) noexcept {
  try {
    if (command == nullptr || !CalledServicesBound()) return 0;
    BoundHost host;
    return command(host);
  } catch (...) {
    return 0;
  }
}

}  // namespace fractal::plugin
