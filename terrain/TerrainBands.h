// The terrain of a set of entries in bands of rows, in the files' row order,
// each band computed from windows of the map without the rest of it: maps far
// beyond memory are written this way, bit for bit the whole map's heights.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <fractal/Synthesis.h>

#include "HeightMap.h"

namespace fractal::terrain {

using heightmaps::HeightRange;
using heightmaps::RowOrder;
using heightmaps::RowProgress;
using heightmaps::TerrainEntries;

// Rows firstRow .. firstRow + rows - 1 of the files, each of columns heights
// one after another (heights[c + r * columns]).
struct HeightBand {
  const float* heights;
  std::int32_t firstRow;
  std::int32_t rows;
  std::int32_t columns;
};

class TerrainBands {
 public:
  // The map the entries make (their kept corner of the 2^k + 1 map, which
  // may be up to kLargestWindowedMap + 1 points per side), rows in order.
  // Erosion is not taken into account: it needs the whole map. slots bands
  // (>= 1, one per thread) are computed at once on parallel, from a thread
  // of their own while the bands before them are consumed. Allocates the
  // bands; throws std::bad_alloc.
  TerrainBands(const TerrainEntries& entries, RowOrder order, const ParallelRunner& parallel, unsigned slots);
  ~TerrainBands();
  TerrainBands(const TerrainBands&) = delete;
  TerrainBands& operator=(const TerrainBands&) = delete;

  // What the rows need before the first of them: the raw field's extremes
  // for the rescaling and, when exactRange, the kept heights' range as
  // FindHeightRange gives it. Without exactRange the extremes are found
  // the cheaper way, and the range becomes known as the bands pass.
  void Prepare(bool exactRange, const RowProgress& progress = {});

  // The range of the kept heights: known after Prepare(true) or after
  // ForEachBand has passed every row.
  std::optional<HeightRange> Range() const { return range_; }

  // Calls consume with consecutive bands that together hold every row of
  // the files, row 0 first. Needs Prepare. An exception from consume stops
  // the bands and is thrown again.
  void ForEachBand(const std::function<void(const HeightBand& band)>& consume, const RowProgress& progress = {});

  // Row fileRow of the files (0 .. Rows() - 1), as the bands hold it, made
  // on its own: what a file needs before the first band (a wrapped normal
  // map's rows beyond its edges). Needs Prepare; not while ForEachBand runs.
  std::vector<float> Row(std::int32_t fileRow);

  std::int32_t Columns() const { return columns_; }
  std::int32_t Rows() const { return rows_; }

  // Bytes the bands of a map of columns points per row take with slots
  // bands at once: two groups of bands, each band's window and scratch, and
  // the extremes pass's scratch.
  static std::uint64_t MemoryBytes(std::int32_t columns, std::int32_t rows, unsigned slots);

 private:
  struct Slot;
  // Rows of the map (not of the files) first .. first + count - 1, columns
  // 0 .. columns - 1, raw or rescaled, into slot's band, flipped when the
  // files run south up.
  void ComputeBand(Slot& slot, std::int32_t first, std::int32_t count, std::int32_t columns, bool raw,
                   bool flip) const;

  // The first of the two halves of the slots that the group of bands
  // starting at file row group uses.
  unsigned HalfOf(std::int32_t group) const {
    return (group / (bandRows_ * static_cast<std::int32_t>(slotCount_))) % 2 == 0 ? 0 : slotCount_;
  }

  TerrainEntries entries_;
  RowOrder order_;
  ParallelRunner parallel_;
  std::int32_t columns_;
  std::int32_t rows_;
  std::int32_t bandRows_;
  std::unique_ptr<Slot[]> slots_;  // two halves of slotCount_
  unsigned slotCount_;
  bool prepared_ = false;
  HeightExtremes extremes_;
  std::optional<HeightRange> range_;
};

}  // namespace fractal::terrain
