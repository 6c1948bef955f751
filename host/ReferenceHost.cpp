/*
 * Implements the reference host's service tables and the grid its services act on. Each service is
 * a stdcall template instantiated once per CallOrigin, and for the recorders once per slot, so
 * every table entry has its own address and each call knows which table and slot it came through.
 * Every call is routed through the global liveHost, where it is recorded; only live-origin calls
 * of the five services reach CreateGrid, ReportGridSize, ProvideHeights or AcceptHeights. The
 * constructor fills the live and decoy tables and then makes the host live, and the destructor
 * hands liveness back to the host that was live before it.
 */
#include "ReferenceHost.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>
#include <utility>

namespace fractal::host {
namespace {

using plugin::GridDims;
using plugin::HostServiceTable;
using plugin::ServiceAddress;

// The host that services report to. The constructor sets it and the destructor restores it; while
// it is null, calls are neither recorded nor acted on.
ReferenceHost* liveHost = nullptr;

void Record(ServiceCall call) {
  if (liveHost != nullptr) liveHost->Record(call);
}

ServiceCall Call(CallOrigin origin, int slot, const char* service, std::int32_t leading) {
  ServiceCall call;
  call.Origin = origin;
  call.Slot = slot;
  call.Service = service;
  call.Leading = leading;
  return call;
}

// The five services. Only calls through the live table act on the grid;
// decoy and stale entries have the same signatures (so that a call through
// them leaves the stack as it found it) but only record.

template <CallOrigin Origin>
void FRACTAL_STDCALL GetGridSize(std::int32_t leading, GridDims* dims) {
  ServiceCall call = Call(Origin, plugin::kGetGridSizeSlot, "GetGridSize", leading);
  call.Address = dims;
  Record(call);
  // Origin is a template argument, so the decoy and stale instantiations compile the same body but
  // never touch the grid.
  if (Origin == CallOrigin::Live && liveHost != nullptr) liveHost->ReportGridSize(dims);
}

template <CallOrigin Origin>
void FRACTAL_STDCALL NewGrid(std::int32_t leading, std::int32_t rows, std::int32_t columns,
                             float spacingX, float spacingY) {
  ServiceCall call = Call(Origin, plugin::kNewGridSlot, "NewGrid", leading);
  call.Rows = rows;
  call.Columns = columns;
  call.SpacingX = spacingX;
  call.SpacingY = spacingY;
  Record(call);
  if (Origin == CallOrigin::Live && liveHost != nullptr) {
    liveHost->CreateGrid(rows, columns, spacingX, spacingY);
  }
}

template <CallOrigin Origin>
void FRACTAL_STDCALL GetHeights(std::int32_t leading, std::int32_t count, float* heights) {
  ServiceCall call = Call(Origin, plugin::kGetHeightsSlot, "GetHeights", leading);
  call.Count = count;
  call.Address = heights;
  Record(call);
  if (Origin == CallOrigin::Live && liveHost != nullptr) liveHost->ProvideHeights(count, heights);
}

template <CallOrigin Origin>
void FRACTAL_STDCALL SetHeights(std::int32_t leading, std::int32_t count, float* heights) {
  ServiceCall call = Call(Origin, plugin::kSetHeightsSlot, "SetHeights", leading);
  call.Count = count;
  call.Address = heights;
  Record(call);
  if (Origin == CallOrigin::Live && liveHost != nullptr) liveHost->AcceptHeights(count, heights);
}

template <CallOrigin Origin>
void FRACTAL_STDCALL NotifyDone(std::int32_t leading) {
  Record(Call(Origin, plugin::kNotifyDoneSlot, "NotifyDone", leading));
}

// The 27 slots the plug-in never calls. Their real signatures are the
// host's business; every service takes the leading 32-bit value, so that is
// the one argument these declare.
template <CallOrigin Origin, int Slot>
void FRACTAL_STDCALL Unexpected(std::int32_t leading) {
  // The Slot template argument gives each of the 27 slots its own function, which is how the
  // record knows the slot even though the function takes a single argument.
  Record(Call(Origin, Slot, "Unexpected", leading));
}

template <typename Service>
ServiceAddress Erase(Service service) {
  return reinterpret_cast<ServiceAddress>(service);
}

template <CallOrigin Origin, int Slot>
ServiceAddress EntryFor() {
  // Slot is a compile-time constant, so each instantiation keeps only one branch; every slot not
  // named here gets a recorder.
  switch (Slot) {
    case plugin::kGetGridSizeSlot: return Erase(&GetGridSize<Origin>);
    case plugin::kNewGridSlot: return Erase(&NewGrid<Origin>);
    case plugin::kGetHeightsSlot: return Erase(&GetHeights<Origin>);
    case plugin::kSetHeightsSlot: return Erase(&SetHeights<Origin>);
    case plugin::kNotifyDoneSlot: return Erase(&NotifyDone<Origin>);
    default: return Erase(&Unexpected<Origin, Slot>);
  }
}

// The fold expression assigns each slot from 0 to kServiceSlots - 1, giving each one the entry for
// its own compile-time slot number.
template <CallOrigin Origin, int... Slots>
void FillEntries(HostServiceTable& table, std::integer_sequence<int, Slots...>) {
  ((table.Entries[Slots].Address = EntryFor<Origin, Slots>()), ...);
}

template <CallOrigin Origin>
void FillTable(HostServiceTable& table) {
  FillEntries<Origin>(table, std::make_integer_sequence<int, plugin::kServiceSlots>());
}

// UINTPTR_MAX equals 0xFFFFFFFF only when pointers are 32 bits, the only layout whose entries have
// the Unused field to fill; on other builds padding is ignored.
void SetPadding([[maybe_unused]] HostServiceTable& table, [[maybe_unused]] std::uint32_t padding) {
#if UINTPTR_MAX == 0xFFFFFFFFu
  for (plugin::HostServiceEntry& entry : table.Entries) entry.Unused = padding;
#endif
}

std::string FloatText(float value) {
  std::ostringstream text;
  // Nine significant digits are enough for every float32 to read back as the same value; for
  // example, 0.1f prints as 0.100000001.
  text.precision(9);
  text << value;
  return text.str();
}

std::string PointerText(const void* address) {
  if (address == nullptr) return "null";
  std::ostringstream text;
  text << address;
  return text.str();
}

}  // namespace

// The pattern repeats every 1000 points: index 0 gives -100, index 999 gives 149.75, and index
// 1000 gives -100 again.
float OwnHeight(std::size_t index) { return static_cast<float>(index % 1000) * 0.25f - 100.0f; }

std::string ServiceCall::Text() const {
  std::ostringstream text;
  if (Origin == CallOrigin::Decoy) text << "decoy table: ";
  if (Origin == CallOrigin::Stale) text << "stale table: ";
  const std::string leading = std::to_string(Leading);
  // Services are told apart by the name recorded with the call, so any name other than the five
  // gives the unexpected-slot line.
  if (Service == "NewGrid") {
    text << "NewGrid(" << leading << ", " << Rows << ", " << Columns << ", " << FloatText(SpacingX)
         << ", " << FloatText(SpacingY) << ")";
  } else if (Service == "GetGridSize") {
    text << "GetGridSize(" << leading << ", " << PointerText(Address) << ")";
  } else if (Service == "GetHeights" || Service == "SetHeights") {
    text << Service << "(" << leading << ", " << Count << ", " << PointerText(Address) << ")";
  } else if (Service == "NotifyDone") {
    text << "NotifyDone(" << leading << ")";
  } else {
    text << "unexpected call of slot " << Slot << " (first argument " << leading << ")";
  }
  return text.str();
}

bool ServiceCall::Expected() const {
  // A call of one of the five through the decoy or stale table is unexpected, and so is a call
  // through a recorder slot of the live table.
  return Origin == CallOrigin::Live && plugin::IsCalledSlot(Slot);
}

ReferenceHost::ReferenceHost(HostBehaviour behaviour)
    : behaviour_(behaviour),
      table_(std::make_unique<HostServiceTable>()),
      decoy_(std::make_unique<HostServiceTable>()),
      previous_(liveHost) {
  FillTable<CallOrigin::Live>(*table_);
  // In the FiveOnly layout the 27 other slots of the live table are cleared after filling. The
  // decoy table always stays full.
  if (behaviour_.Layout == TableLayout::FiveOnly) {
    for (int slot = 0; slot < plugin::kServiceSlots; ++slot) {
      if (!plugin::IsCalledSlot(slot)) table_->Entries[slot].Address = nullptr;
    }
  }
  SetPadding(*table_, behaviour_.Padding);
  FillTable<CallOrigin::Decoy>(*decoy_);
  SetPadding(*decoy_, behaviour_.Padding);
  // The host becomes live only after both tables are complete.
  liveHost = this;
}

ReferenceHost::~ReferenceHost() {
  // Only the live host restores its predecessor. Destroying an older host while a newer one is
  // live leaves the newer one live.
  if (liveHost == this) liveHost = previous_;
}

ReferenceHost* ReferenceHost::Live() { return liveHost; }

void ReferenceHost::OverwriteTable() {
  // After ReleaseTable there is no table to overwrite, so this does nothing.
  if (table_ != nullptr) FillTable<CallOrigin::Stale>(*table_);
}

void ReferenceHost::ReleaseTable() { table_.reset(); }

std::vector<ServiceCall> ReferenceHost::UnexpectedCalls() const {
  std::vector<ServiceCall> unexpected;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(unexpected),
               [](const ServiceCall& call) { return !call.Expected(); });
  return unexpected;
}

void ReferenceHost::Record(const ServiceCall& call) {
  calls_.push_back(call);
  // Flushed on every line, so the log holds each call as soon as it arrives.
  if (log_ != nullptr) *log_ << call.Text() << '\n' << std::flush;
}

void ReferenceHost::CreateGrid(std::int32_t rows, std::int32_t columns, float spacingX,
                               float spacingY) {
  Grid grid;
  // Overrides in behaviour_ replace NewGrid's dimensions, so both the kept grid and what
  // GetGridSize reports follow them.
  grid.RowLength = behaviour_.RowLength.value_or(columns);
  grid.RowCount = behaviour_.RowCount.value_or(rows);
  grid.SpacingX = spacingX;
  grid.SpacingY = spacingY;
  // The product is taken in 64 bits. For example, 65536 x 65536 = 2^32 points would overflow 32
  // bits and exceeds kMaxGridPoints (2^26), so such a grid keeps its dimensions but holds no
  // heights.
  const std::int64_t points = static_cast<std::int64_t>(grid.RowLength) * grid.RowCount;
  if (grid.RowLength > 0 && grid.RowCount > 0 && points <= kMaxGridPoints) {
    grid.Heights.resize(static_cast<std::size_t>(points), 0.0f);
    if (behaviour_.OwnHeights) {
      for (std::size_t i = 0; i < grid.Heights.size(); ++i) grid.Heights[i] = OwnHeight(i);
    }
  }
  // grid_ is replaced even when Heights stayed empty, so a later GetGridSize still reports the
  // requested dimensions.
  grid_ = std::move(grid);
}

void ReferenceHost::ReportGridSize(GridDims* dims) {
  if (dims == nullptr) return;
  dims->RowLength = grid_ ? grid_->RowLength : 0;
  // Before the first NewGrid, both dimensions are reported as 0.
  dims->RowCount = grid_ ? grid_->RowCount : 0;
}

void ReferenceHost::ProvideHeights(std::int32_t count, float* heights) {
  if (heights == nullptr || count <= 0) return;
  // count values, as asked: the grid's, then zeros past its end.
  const std::size_t wanted = static_cast<std::size_t>(count);
  // Example: a count of 10 with 4 heights held copies the 4 and zeroes the other 6; without a
  // grid, all 10 are zero.
  const std::size_t held = grid_ ? std::min(wanted, grid_->Heights.size()) : 0;
  if (held > 0) std::memcpy(heights, grid_->Heights.data(), held * sizeof(float));
  std::fill(heights + held, heights + wanted, 0.0f);
}

void ReferenceHost::AcceptHeights(std::int32_t count, const float* heights) {
  if (heights == nullptr || count <= 0 || !grid_) return;
  // Values past the grid's end are ignored, and a short count leaves the rest of the grid
  // unchanged.
  const std::size_t taken = std::min(static_cast<std::size_t>(count), grid_->Heights.size());
  if (taken > 0) std::memcpy(grid_->Heights.data(), heights, taken * sizeof(float));
}

}  // namespace fractal::host
