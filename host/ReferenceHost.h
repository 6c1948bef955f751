// A stand-in for the landscape editor that hosts the plug-in: a real grid,
// the five services the plug-in calls, recorders in the other 27 slots, and a
// log of every call. It can be made to misbehave the way a faulty host
// would, so that the plug-in's handling of such hosts can be tested.
//
// The services are plain stdcall functions that receive no context, so at
// most one ReferenceHost is live at a time: the one most recently constructed
// and not yet destroyed. Calls that arrive when none is live are dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "PluginAbi.h"

namespace fractal::host {

enum class TableLayout {
  Full,      // the five services, and recorders of unexpected calls elsewhere
  FiveOnly,  // the five services, every other slot null
};

struct HostBehaviour {
  // Reported by GetGridSize instead of the size NewGrid asked for; the grid
  // the host keeps has the reported dimensions.
  std::optional<std::int32_t> RowLength;
  std::optional<std::int32_t> RowCount;
  // New grids start with heights of the host's own (see OwnHeight) instead
  // of zeros, so a test can tell them from synthesized ones.
  bool OwnHeights = false;
  TableLayout Layout = TableLayout::Full;
  // Bytes 4-7 of every table entry on 32-bit builds, where the plug-in must
  // ignore them. 64-bit builds have no such bytes: there it is not used.
  std::uint32_t Padding = 0;
};

// The table through which a call arrived.
enum class CallOrigin {
  Live,   // the host's current table
  Decoy,  // DecoyTable(): handed to InitPlugin before the live one
  Stale,  // an entry written over the live table by OverwriteTable()
};

// One service call as the host received it. Fields that a service doesn't
// take stay 0 / null.
struct ServiceCall {
  CallOrigin Origin = CallOrigin::Live;
  int Slot = -1;
  std::string Service;      // "NewGrid", ..., or "Unexpected" for the 27 others
  std::int32_t Leading = 0;  // the first argument, 0 from a well-behaved plug-in
  std::int32_t Rows = 0;     // NewGrid
  std::int32_t Columns = 0;  // NewGrid
  float SpacingX = 0;        // NewGrid
  float SpacingY = 0;        // NewGrid
  std::int32_t Count = 0;    // GetHeights, SetHeights
  const void* Address = nullptr;  // GetGridSize's record, the heights buffer

  // One line for the log, e.g. "NewGrid(0, 65, 65, 30, 30)".
  std::string Text() const;
  // A call of one of the five services through the live table.
  bool Expected() const;
};

// The grid the host keeps: RowLength x RowCount points, rows one after
// another. Heights is empty when the dimensions are not positive or larger
// than the host is willing to hold (kMaxGridPoints).
struct Grid {
  std::int32_t RowLength = 0;
  std::int32_t RowCount = 0;
  float SpacingX = 0;
  float SpacingY = 0;
  std::vector<float> Heights;
};

inline constexpr std::int64_t kMaxGridPoints = std::int64_t{1} << 26;

// The host's own height of point index i (OwnHeights): a sawtooth between
// -100 and 149.75 in steps of 0.25.
float OwnHeight(std::size_t index);

class ReferenceHost {
 public:
  // Becomes the live host and builds its table.
  explicit ReferenceHost(HostBehaviour behaviour = {});
  ~ReferenceHost();
  ReferenceHost(const ReferenceHost&) = delete;
  ReferenceHost& operator=(const ReferenceHost&) = delete;

  // The table to hand to InitPlugin; null after ReleaseTable().
  const plugin::HostServiceTable* Table() const { return table_.get(); }
  // Writes a stale recorder over every entry of the table, as a host that
  // reuses the memory after InitPlugin would.
  void OverwriteTable();
  // Frees the table's memory.
  void ReleaseTable();
  // Another table, all 32 entries recorders of "decoy" calls: for checking
  // that a second InitPlugin replaces the first one's services.
  const plugin::HostServiceTable* DecoyTable() const { return decoy_.get(); }

  // Each call is written to log as it arrives (one line each); null: no log.
  void SetLog(std::ostream* log) { log_ = log; }

  const std::vector<ServiceCall>& Calls() const { return calls_; }
  // Every call that is not Expected().
  std::vector<ServiceCall> UnexpectedCalls() const;
  void ClearCalls() { calls_.clear(); }

  // The grid of the last NewGrid; none before the first.
  bool HasGrid() const { return grid_.has_value(); }
  const Grid& CurrentGrid() const { return *grid_; }

  // Service bodies; public for the stdcall entry points only.
  void Record(const ServiceCall& call);
  void CreateGrid(std::int32_t rows, std::int32_t columns, float spacingX, float spacingY);
  void ReportGridSize(plugin::GridDims* dims);
  void ProvideHeights(std::int32_t count, float* heights);
  void AcceptHeights(std::int32_t count, const float* heights);

  // The live host, or null.
  static ReferenceHost* Live();

 private:
  HostBehaviour behaviour_;
  std::unique_ptr<plugin::HostServiceTable> table_;
  std::unique_ptr<plugin::HostServiceTable> decoy_;
  std::vector<ServiceCall> calls_;
  std::optional<Grid> grid_;
  std::ostream* log_ = nullptr;
  ReferenceHost* previous_ = nullptr;
};

}  // namespace fractal::host
