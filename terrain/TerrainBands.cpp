#include "TerrainBands.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace fractal::terrain {
namespace {

// Windows of 1024 columns keep a window's levels in cache, where a point
// costs less than in the whole-map generator; full-width windows would pay
// for margins around the whole torus.
constexpr std::int32_t kWindowColumns = 1024;

// Rows per band: tall enough that the margins of a window's coarse levels
// stay a small share of its points, and a band at most 2^25 floats (128 MB)
// on the widest maps.
constexpr std::int32_t kMostBandRows = 256;
constexpr std::int32_t kFewestBandRows = 16;
constexpr std::uint64_t kMostBandFloats = std::uint64_t{1} << 25;

std::int32_t BandRowsFor(std::int32_t columns, std::int32_t rows) {
  const std::uint64_t fit = kMostBandFloats / static_cast<std::uint64_t>(std::max(columns, 1));
  const std::int32_t bandRows =
      static_cast<std::int32_t>(std::clamp<std::uint64_t>(fit, kFewestBandRows, kMostBandRows));
  return std::max(1, std::min(bandRows, rows));
}

std::size_t Floats(std::int32_t rows, std::int32_t columns) {
  return static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
}

// The lowest and highest finite heights seen, as FindHeightRange keeps them.
struct FiniteRange {
  float min = INFINITY;
  float max = -INFINITY;

  void Fold(const float* heights, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const float h = heights[i];
      if (!std::isfinite(h)) continue;
      min = std::min(min, h);
      max = std::max(max, h);
    }
  }
  void Fold(const FiniteRange& other) {
    min = std::min(min, other.min);
    max = std::max(max, other.max);
  }
  bool Empty() const { return min > max; }
  HeightRange Range() const { return Empty() ? HeightRange{0.0f, 0.0f} : HeightRange{min, max}; }
};

// Runs task(index) for index < count on the runner.
template <typename Task>
void RunTasks(const ParallelRunner& parallel, int count, Task& task) {
  parallel.run(parallel.runner, count, [](void* context, int index) { (*static_cast<Task*>(context))(index); },
               &task);
}

}  // namespace

struct TerrainBands::Slot {
  std::vector<float> band;
  std::vector<float> window;
  std::vector<float> scratch;
  FiniteRange kept;
  HeightExtremes extremes;
  bool failed = false;
};

TerrainBands::TerrainBands(const TerrainEntries& entries, RowOrder order, const ParallelRunner& parallel,
                           unsigned slots)
    : entries_(entries),
      order_(order),
      parallel_(parallel),
      columns_(heightmaps::KeptColumns(entries)),
      rows_(heightmaps::KeptRows(entries)),
      bandRows_(BandRowsFor(columns_, rows_)),
      slots_(new Slot[2 * std::max(slots, 1u)]),
      slotCount_(std::max(slots, 1u)) {
  const std::int32_t windowColumns = std::min(kWindowColumns, entries.size);
  for (unsigned i = 0; i < 2 * slotCount_; ++i) {
    Slot& slot = slots_[i];
    slot.band.resize(Floats(bandRows_, columns_));
    slot.window.resize(Floats(bandRows_, windowColumns));
    slot.scratch.resize(MapWindowScratchFloats(bandRows_, windowColumns));
  }
}

TerrainBands::~TerrainBands() = default;

std::uint64_t TerrainBands::MemoryBytes(std::int32_t columns, std::int32_t rows, unsigned slots) {
  const std::int32_t bandRows = BandRowsFor(columns, rows);
  const std::int32_t windowColumns = std::min(kWindowColumns, columns);
  const std::uint64_t perSlot =
      Floats(bandRows, columns) + Floats(bandRows, windowColumns) + MapWindowScratchFloats(bandRows, windowColumns);
  // Two groups of bands: one written while the next is computed. The
  // extremes pass's scratch comes on top of them, for that pass.
  return (2 * perSlot + HeightFieldExtremesScratchFloats()) * std::max(slots, 1u) * sizeof(float);
}

void TerrainBands::Prepare(bool exactRange, const RowProgress& progress) {
  const int n = entries_.size - 1;
  const float amplitude = AmplitudeForMaxHeight(entries_.maxHeight);
  const float H = RoughnessExponent(entries_.roughness);
  if (progress) progress(0, n);
  if (entries_.raw && !exactRange) {
    prepared_ = true;
    return;
  }
  // The torus's extremes for the rescaling and, when asked, the raw range of
  // the kept corner (rows and columns 0 .. n - 1 at most: row and column n
  // repeat the first), in one pass that skips what cannot change them. The
  // rescaling is monotone (increasing, or decreasing for a negative maximum
  // height), so the rescaled range is the image of the raw one.
  const MapWindow kept = exactRange ? MapWindow{0, 0, std::min<std::int32_t>(rows_, n), std::min<std::int32_t>(columns_, n)}
                                    : MapWindow{0, 0, 0, 0};
  HeightFieldRange raw;
  std::vector<float> scratch(HeightFieldExtremesScratchFloats() * slotCount_);
  if (FindHeightFieldExtremesAndRangeParallel(n, entries_.seed, amplitude, H, kept, &extremes_, &raw, scratch.data(),
                                              scratch.size(), static_cast<int>(slotCount_), parallel_) != n) {
    throw std::invalid_argument("the map's size cannot be computed in windows");
  }
  if (exactRange) {
    FiniteRange range{raw.min, raw.max};
    if (!entries_.raw && !range.Empty()) {
      float ends[2] = {range.min, range.max};
      RescaleWithExtremes(ends, 2, extremes_, entries_.maxHeight, entries_.glaciation);
      range = {};
      range.Fold(ends, 2);
    }
    range_ = range.Range();
  }
  if (progress) progress(n, n);
  prepared_ = true;
}

void TerrainBands::ComputeBand(Slot& slot, std::int32_t first, std::int32_t count, std::int32_t columns, bool raw,
                               bool flip) const {
  const int n = entries_.size - 1;
  const float amplitude = AmplitudeForMaxHeight(entries_.maxHeight);
  const float H = RoughnessExponent(entries_.roughness);
  for (std::int32_t c0 = 0; c0 < columns; c0 += kWindowColumns) {
    const std::int32_t width = std::min(kWindowColumns, columns - c0);
    const MapWindow area{first, c0, count, width};
    const int made = raw ? GenerateHeightFieldWindow(slot.window.data(), n, entries_.seed, amplitude, H, area,
                                                     slot.scratch.data(), slot.scratch.size())
                         : GenerateRescaledWindow(slot.window.data(), n, entries_.seed, amplitude, H, extremes_,
                                                  entries_.maxHeight, entries_.glaciation, area,
                                                  slot.scratch.data(), slot.scratch.size());
    if (made != n) {
      slot.failed = true;
      return;
    }
    for (std::int32_t r = 0; r < count; ++r) {
      const std::int32_t to = flip ? count - 1 - r : r;
      std::memcpy(slot.band.data() + Floats(to, columns) + c0, slot.window.data() + Floats(r, width),
                  static_cast<std::size_t>(width) * sizeof(float));
    }
  }
}

std::vector<float> TerrainBands::Row(std::int32_t fileRow) {
  if (!prepared_) throw std::logic_error("TerrainBands::Row before Prepare");
  if (fileRow < 0 || fileRow >= rows_) throw std::out_of_range("TerrainBands::Row beyond the map");
  const std::int32_t windowColumns = std::min(kWindowColumns, entries_.size);
  Slot slot;
  slot.band.resize(Floats(1, columns_));
  slot.window.resize(Floats(1, windowColumns));
  slot.scratch.resize(MapWindowScratchFloats(1, windowColumns));
  const std::int32_t mapRow = order_ == RowOrder::SouthUp ? rows_ - 1 - fileRow : fileRow;
  ComputeBand(slot, mapRow, 1, columns_, entries_.raw, false);
  if (slot.failed) throw std::invalid_argument("the map's size cannot be computed in windows");
  return std::move(slot.band);
}

void TerrainBands::ForEachBand(const std::function<void(const HeightBand& band)>& consume,
                               const RowProgress& progress) {
  if (!prepared_) throw std::logic_error("TerrainBands::ForEachBand before Prepare");
  const bool flip = order_ == RowOrder::SouthUp;
  const bool rangeKnown = range_.has_value();
  FiniteRange seen;
  const std::int32_t groupRows = bandRows_ * static_cast<std::int32_t>(slotCount_);
  // File rows first .. first + count - 1 of band index of the group that
  // starts at file row group.
  const auto fileRows = [&](std::int32_t group, int index, std::int32_t* first, std::int32_t* count) {
    *first = group + index * bandRows_;
    *count = std::max(0, std::min(bandRows_, rows_ - *first));
  };
  // A group of bands into one half of the slots; the other half is being
  // written meanwhile.
  const auto computeGroup = [&](std::int32_t group) {
    Slot* half = slots_.get() + HalfOf(group);
    auto task = [&](int index) {
      std::int32_t first, count;
      fileRows(group, index, &first, &count);
      if (count == 0) return;
      // The map's rows counted from the bottom when the files run south up.
      const std::int32_t mapFirst = flip ? rows_ - first - count : first;
      ComputeBand(half[index], mapFirst, count, columns_, entries_.raw, flip);
    };
    RunTasks(parallel_, static_cast<int>(slotCount_), task);
  };

  computeGroup(0);
  for (std::int32_t group = 0; group < rows_; group += groupRows) {
    const std::int32_t next = group + groupRows;
    std::thread ahead;
    if (next < rows_) {
      try {
        ahead = std::thread(computeGroup, next);
      } catch (const std::system_error&) {
        computeGroup(next);  // no thread to spare: one group after the other
      }
    }
    // Joins the group ahead before anything leaves this scope, a throw included.
    struct Joiner {
      std::thread& thread;
      ~Joiner() {
        if (thread.joinable()) thread.join();
      }
    } joiner{ahead};
    Slot* half = slots_.get() + HalfOf(group);
    for (unsigned index = 0; index < slotCount_; ++index) {
      Slot& slot = half[index];
      if (slot.failed) throw std::invalid_argument("the map's size cannot be computed in windows");
      std::int32_t first, count;
      fileRows(group, static_cast<int>(index), &first, &count);
      if (count == 0) break;
      if (!rangeKnown) seen.Fold(slot.band.data(), Floats(count, columns_));
      consume({slot.band.data(), first, count, columns_});
      if (progress) progress(first + count, rows_);
    }
  }
  if (!rangeKnown) range_ = seen.Range();
}

}  // namespace fractal::terrain
