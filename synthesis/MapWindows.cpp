// Windows of the map: any rectangle of the field computed on its own, with
// the whole map's bits.
//
// A point at step h is the mean of four points at distance h plus the offset
// of its own draw. So to hold level h over an interval of rows (and likewise
// of columns) it takes level 2h over that interval widened by 2h: h for the
// cell centres that the edge midpoints read, h more for the centres' own
// corners. Rounded out to multiples of 2h, an interval grows by at most 4h
// per level, so level h covers the window widened by less than 8h, that is
// the window's points / h plus at most 9 points per side. The intervals are
// in unwrapped coordinates, folded onto the torus (mod n) only to find each
// point's draw and its wrap rule: a coarse level may hold a point of the
// torus more than once, computed alike each time.
//
// Each level is kept compactly (point i of an interval at first + i * h) in
// one of two buffers that take turns, and computed with the generator's own
// point fillers over runs of points whose draws follow one another.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "HeightFieldDetail.h"
#include "MapWindowDetail.h"
#include "fractal/Synthesis.h"

namespace fractal {
namespace detail {

std::uint64_t DrawIndex(int n, int r, int c) {
  const std::uint64_t row = static_cast<std::uint32_t>(r);
  const std::uint64_t column = static_cast<std::uint32_t>(c);
  // The level's step h is the lowest set bit of r | c.
  const std::uint64_t both = row | column;
  const std::uint64_t h = both & (~both + 1);
  const std::uint64_t m = static_cast<std::uint64_t>(n) / (2 * h);
  const std::uint64_t levelStart = m * m - 1;  // 3 * (1 + 4 + ... + (m / 2)^2)
  const std::uint64_t rowIndex = row / h;
  const std::uint64_t columnIndex = column / h;
  if ((rowIndex & 1) != 0 && (columnIndex & 1) != 0) {
    return levelStart + (rowIndex / 2) * m + columnIndex / 2;  // a cell centre
  }
  return levelStart + m * m + rowIndex * m + columnIndex / 2;  // an edge midpoint
}

namespace {

// Multiples of unit, a power of two; right for negative x too.
std::int64_t FloorTo(std::int64_t x, std::int64_t unit) { return x & ~(unit - 1); }
std::int64_t CeilTo(std::int64_t x, std::int64_t unit) { return FloorTo(x + unit - 1, unit); }

}  // namespace

WindowPlan PlanWindow(int n, const MapWindow& area) {
  WindowPlan plan{};
  std::int64_t rowLow = area.row0;
  std::int64_t rowHigh = static_cast<std::int64_t>(area.row0) + area.rows - 1;
  std::int64_t columnLow = area.col0;
  std::int64_t columnHigh = static_cast<std::int64_t>(area.col0) + area.cols - 1;
  const auto widen = [](std::int64_t& low, std::int64_t& high, std::int64_t h) {
    const std::int64_t first = FloorTo(low - h, 2 * h);
    const std::int64_t last = CeilTo(high + h, 2 * h);
    low = first;
    high = last;
    return WindowSpan{first, (last - first) / h + 1};
  };
  for (std::int64_t h = 1; h < n; h *= 2, ++plan.levels) {
    WindowSpan& rows = plan.rows[plan.levels];
    WindowSpan& columns = plan.columns[plan.levels];
    rows = widen(rowLow, rowHigh, h);
    columns = widen(columnLow, columnHigh, h);
    const std::uint64_t floats =
        static_cast<std::uint64_t>(rows.count) * static_cast<std::uint64_t>(columns.count);
    std::uint64_t& most = plan.floats[plan.levels % 2];
    if (floats > most) most = floats;
  }
  return plan;
}

namespace {

// One level of a window: its points over plan spans, in `points` (row i,
// column j at points[j + i * columns]), from the coarser level's points, or
// from the torus's corners at the coarsest level.
class WindowLevel {
 public:
  WindowLevel(PointFiller fill, int n, int level, const WindowPlan& plan, std::uint32_t seeded,
              float sigma)
      : fill_(fill), n_(n), level_(level), h_(std::int64_t{1} << level),
        m_(static_cast<std::uint64_t>(n) >> (level + 1)), rows_(plan.rows[level]),
        columns_(plan.columns[level]), seeded_(seeded), sigma_(sigma),
        stride_(static_cast<std::size_t>(columns_.count)), centreRows_{JumpOf(m_), -1, 0},
        evenMidpointRows_{JumpOf(2 * m_), -1, 0}, oddMidpointRows_{JumpOf(2 * m_), -1, 0} {}

  // One sweep down the level, as the whole-map generator goes: each row of
  // centres as soon as the coarser rows around it are in, each row of
  // midpoints as soon as the centres around it are, so that the rows in use
  // stay few and in cache.
  void Fill(float* points, const float* coarser, const WindowPlan& plan) {
    const std::int64_t rows = rows_.count;
    CopyCoarserRow(points, 0, coarser, plan);
    for (std::int64_t i = 1; i < rows - 1; i += 2) {
      CopyCoarserRow(points, i + 1, coarser, plan);
      FillCentreRow(points, i);
      if (i > 1) FillMidpointRow(points, i - 1);
      FillMidpointRow(points, i);
    }
  }

 private:
  // The points on multiples of 2h of even row i: every other column.
  void CopyCoarserRow(float* points, std::int64_t i, const float* coarser,
                      const WindowPlan& plan) const {
    const std::size_t columns = static_cast<std::size_t>(columns_.count);
    float* to = points + static_cast<std::size_t>(i) * stride_;
    if (coarser == nullptr) {  // every multiple of n is a corner of the torus
      for (std::size_t j = 0; j < columns; j += 2) to[j] = 0.0f;
      return;
    }
    const WindowSpan& coarseRows = plan.rows[level_ + 1];
    const WindowSpan& coarseColumns = plan.columns[level_ + 1];
    const std::size_t row = static_cast<std::size_t>((rows_.first - coarseRows.first) / (2 * h_) + i / 2);
    const std::size_t column = static_cast<std::size_t>((columns_.first - coarseColumns.first) / (2 * h_));
    const float* from = coarser + row * static_cast<std::size_t>(coarseColumns.count) + column;
    // Each value goes to its even column and, as a stand-in, to the odd one
    // after it, which this level's midpoints overwrite before anything reads
    // it: pairs that the compiler can store as whole vectors.
    const std::size_t pairs = columns / 2;
    for (std::size_t k = 0; k < pairs; ++k) {
      to[2 * k] = from[k];
      to[2 * k + 1] = from[k];
    }
    to[columns - 1] = from[pairs];
  }

  // The coordinate on the torus of point `index` of a span.
  int Torus(const WindowSpan& span, std::int64_t index) const {
    return static_cast<int>(static_cast<std::uint64_t>(span.first + index * h_) &
                            (static_cast<std::uint64_t>(n_) - 1));
  }

  // Points of a row from column index j on, every other one, short of the last.
  static std::int64_t PointsLeft(std::int64_t columns, std::int64_t j) {
    return (columns - 2 - j) / 2 + 1;
  }

  // Cell centres of odd row i: the odd columns. Along a row the draws follow
  // one another until the torus's column n, where the row starts again.
  void FillCentreRow(float* points, std::int64_t i) {
    const std::int64_t columns = columns_.count;
    const int torusRow = Torus(rows_, i);
    float* out = points + static_cast<std::size_t>(i) * stride_;
    for (std::int64_t j = 1; j < columns - 1;) {
      const int torusColumn = Torus(columns_, j);
      const std::int64_t run = RunLength(PointsLeft(columns, j), torusColumn);
      std::uint32_t state = j == 1 ? centreRows_.Start(torusRow, torusColumn, *this)
                                   : JumpAhead(seeded_, DrawIndex(n_, torusRow, torusColumn));
      float* at = out + j;
      fill_({at, at - stride_ - 1, at - stride_ + 1, at + stride_ - 1, at + stride_ + 1},
            static_cast<int>(run), 2, state, sigma_);
      j += 2 * run;
    }
  }

  // Edge midpoints of row i: the odd columns of an even row, the even ones
  // of an odd row, each summed in the order the whole map's wrap rules give.
  void FillMidpointRow(float* points, std::int64_t i) {
    const std::int64_t columns = columns_.count;
    const int torusRow = Torus(rows_, i);
    float* out = points + static_cast<std::size_t>(i) * stride_;
    const std::int64_t first = (i % 2 == 0) ? 1 : 2;
    RowStarts& starts = i % 2 == 0 ? evenMidpointRows_ : oddMidpointRows_;
    for (std::int64_t j = first; j < columns - 1;) {
      const int torusColumn = Torus(columns_, j);
      std::uint32_t state = j == first ? starts.Start(torusRow, torusColumn, *this)
                                       : JumpAhead(seeded_, DrawIndex(n_, torusRow, torusColumn));
      float* at = out + j;
      const float* up = at - stride_;
      const float* down = at + stride_;
      std::int64_t run;
      if (torusRow == 0) {
        // The first row sums across first, then wraps upwards.
        run = RunLength(PointsLeft(columns, j), torusColumn);
        fill_({at, at - 1, at + 1, up, down}, static_cast<int>(run), 2, state, sigma_);
      } else if (torusColumn == 0) {
        // The first column wraps leftwards: its left neighbour comes last.
        run = 1;
        fill_({at, up, down, at + 1, at - 1}, 1, 2, state, sigma_);
      } else {
        run = RunLength(PointsLeft(columns, j), torusColumn);
        fill_({at, up, down, at - 1, at + 1}, static_cast<int>(run), 2, state, sigma_);
      }
      j += 2 * run;
    }
  }

  // Points of a run from the torus's column c on: those left, up to the
  // torus's column n, after which the draws start the row again.
  std::int64_t RunLength(std::int64_t left, int c) const {
    const std::uint64_t toEdge = m_ - (static_cast<std::uint64_t>(c) >> (level_ + 1));
    return static_cast<std::uint64_t>(left) < toEdge ? left : static_cast<std::int64_t>(toEdge);
  }

  // The state at the first point of the rows of one kind (centre rows, even
  // or odd midpoint rows), which all start at the same column: the next row
  // of a kind, 2h further down the torus, starts a fixed number of draws
  // later, one affine step instead of a jump from the seed.
  struct RowStarts {
    LcgJump nextRow;
    int torusRow;
    std::uint32_t state;

    std::uint32_t Start(int row, int column, const WindowLevel& level) {
      if (torusRow >= 0 && row == torusRow + 2 * level.h_) {
        state = nextRow(state);
      } else {
        state = JumpAhead(level.seeded_, DrawIndex(level.n_, row, column));
      }
      torusRow = row;
      return state;
    }
  };

  PointFiller fill_;
  int n_;
  int level_;
  std::int64_t h_;
  std::uint64_t m_;  // centres per row of the torus at this level
  WindowSpan rows_;
  WindowSpan columns_;
  std::uint32_t seeded_;
  float sigma_;
  std::size_t stride_;
  RowStarts centreRows_;
  RowStarts evenMidpointRows_;
  RowStarts oddMidpointRows_;
};

bool AcceptsMap(int n) { return n >= 2 && n <= kLargestWindowedMap && IsPowerOfTwo(n); }

bool AcceptsWindow(int n, const MapWindow& area) {
  const std::int64_t side = static_cast<std::int64_t>(n) + 1;
  return area.rows > 0 && area.cols > 0 && area.row0 >= 0 && area.col0 >= 0 &&
         static_cast<std::int64_t>(area.row0) + area.rows <= side &&
         static_cast<std::int64_t>(area.col0) + area.cols <= side;
}

}  // namespace

namespace {

// sigmas[l] for the level with step 2^l, l < levels: the coarsest first, as
// in the whole map.
void LevelSigmas(float amplitude, float H, int levels, float* sigmas) {
  const float ratio = DisplacementRatio(H);
  float sigma = FirstSigma(amplitude, ratio);
  for (int level = levels - 1; level >= 0; --level) {
    sigmas[level] = sigma;
    sigma = NextSigma(ratio, sigma);
  }
}

// The levels of a plan from the coarsest down to `lowest`, in scratch of
// plan.floats[0] + plan.floats[1] floats. Returns where level `lowest` lies.
const float* FillLevels(PointFiller fill, int n, std::int32_t seed, const float* sigmas,
                        const WindowPlan& plan, int lowest, float* scratch) {
  float* buffers[2] = {scratch, scratch + plan.floats[0]};
  const std::uint32_t seeded = static_cast<std::uint32_t>(seed);
  for (int level = plan.levels - 1; level >= lowest; --level) {
    const float* coarser = level == plan.levels - 1 ? nullptr : buffers[(level + 1) % 2];
    WindowLevel(fill, n, level, plan, seeded, sigmas[level]).Fill(buffers[level % 2], coarser,
                                                                  plan);
  }
  return buffers[lowest % 2];
}

}  // namespace

int GenerateWindowWith(PointFiller fill, float* window, int n, std::int32_t seed, float amplitude,
                       float H, const MapWindow& area, float* scratch, std::size_t scratchFloats) {
  if (window == nullptr || scratch == nullptr || !AcceptsMap(n) || !AcceptsWindow(n, area)) {
    return 0;
  }
  const std::size_t needed = MapWindowScratchFloats(area.rows, area.cols);
  if (needed == 0 || scratchFloats < needed) return 0;
  const WindowPlan plan = PlanWindow(n, area);
  if (plan.floats[0] + plan.floats[1] > scratchFloats) return 0;  // never, by the bound

  float sigmas[kMostWindowLevels];
  LevelSigmas(amplitude, H, plan.levels, sigmas);
  const float* finest = FillLevels(fill, n, seed, sigmas, plan, 0, scratch);
  const std::size_t stride = static_cast<std::size_t>(plan.columns[0].count);
  const std::size_t rowOffset = static_cast<std::size_t>(area.row0 - plan.rows[0].first);
  const std::size_t columnOffset = static_cast<std::size_t>(area.col0 - plan.columns[0].first);
  const std::size_t columns = static_cast<std::size_t>(area.cols);
  for (std::size_t r = 0; r < static_cast<std::size_t>(area.rows); ++r) {
    const float* from = finest + (rowOffset + r) * stride + columnOffset;
    float* to = window + r * columns;
    for (std::size_t c = 0; c < columns; ++c) to[c] = from[c];
  }
  return n;
}

CoarseBounds BoundWindowFromLevel(int n, std::int32_t seed, float amplitude, float H,
                                  const MapWindow& area, int level, float* scratch) {
  const WindowPlan plan = PlanWindow(n, area);
  float sigmas[kMostWindowLevels];
  LevelSigmas(amplitude, H, plan.levels, sigmas);
  const float* points = FillLevels(SelectPointFiller(), n, seed, sigmas, plan, level, scratch);
  // The points of the level that the next finer one reads, all computed (the
  // level's outermost rows and columns are only partly).
  const WindowSpan& rows = plan.rows[level];
  const WindowSpan& columns = plan.columns[level];
  const WindowSpan& readRows = plan.rows[level - 1];
  const WindowSpan& readColumns = plan.columns[level - 1];
  const std::int64_t h = std::int64_t{1} << level;
  const std::size_t rowOffset = static_cast<std::size_t>((readRows.first - rows.first) / h);
  const std::size_t columnOffset = static_cast<std::size_t>((readColumns.first - columns.first) / h);
  const std::size_t readRowCount = static_cast<std::size_t>((readRows.count - 1) / 2 + 1);
  const std::size_t readColumnCount = static_cast<std::size_t>((readColumns.count - 1) / 2 + 1);
  const std::size_t stride = static_cast<std::size_t>(columns.count);
  double lowest = points[rowOffset * stride + columnOffset];
  double highest = lowest;
  for (std::size_t i = 0; i < readRowCount; ++i) {
    const float* row = points + (rowOffset + i) * stride + columnOffset;
    for (std::size_t j = 0; j < readColumnCount; ++j) {
      if (row[j] < lowest) lowest = row[j];
      if (row[j] > highest) highest = row[j];
    }
  }
  // Below the level, a cell centre lies within |sigma| / 2 of the highest
  // (lowest) of the points it averages, and an edge midpoint, the mean of two
  // of those and two centres, within 3 |sigma| / 4. The roundings of the
  // mean (to 64 bits) and of the stored sum (to float) each move a value by
  // less than 2^-23 of its size; 2^-16 of the largest size per level covers
  // them with room to spare.
  double spread = 0;
  double largest = (highest > -lowest ? highest : -lowest);
  for (int finer = level - 1; finer >= 0; --finer) {
    const double sigma = sigmas[finer] < 0 ? -static_cast<double>(sigmas[finer]) : sigmas[finer];
    largest += sigma;
    spread += 0.75 * sigma + largest * 0x1p-16;
  }
  return {lowest, highest, lowest - spread, highest + spread};
}

}  // namespace detail

std::size_t MapWindowScratchFloats(std::int32_t rows, std::int32_t cols) {
  if (rows <= 0 || cols <= 0) return 0;
  // Level h holds at most (side + 8h - 5) / h + 1 points per side: side + 4
  // at h = 1, (side + 13) / 2 at h = 2, and for coarser levels no more than
  // these or 9. Levels 1, 4, 16, ... share one buffer, 2, 8, 32, ... the other.
  const auto atLeast9 = [](std::uint64_t points) { return points < 9 ? 9 : points; };
  const std::uint64_t r = static_cast<std::uint64_t>(rows);
  const std::uint64_t c = static_cast<std::uint64_t>(cols);
  const std::uint64_t floats = atLeast9(r + 4) * atLeast9(c + 4) +
                               atLeast9((r + 13) / 2) * atLeast9((c + 13) / 2);
  if (floats > std::numeric_limits<std::size_t>::max() / sizeof(float)) return 0;
  return static_cast<std::size_t>(floats);
}

int GenerateHeightFieldWindow(float* window, int n, std::int32_t seed, float amplitude, float H,
                              const MapWindow& area, float* scratch, std::size_t scratchFloats) {
  return detail::GenerateWindowWith(detail::SelectPointFiller(), window, n, seed, amplitude, H,
                                    area, scratch, scratchFloats);
}

int GenerateRescaledWindow(float* window, int n, std::int32_t seed, float amplitude, float H,
                           HeightExtremes extremes, std::int32_t maxHeight,
                           std::int32_t flattening, const MapWindow& area, float* scratch,
                           std::size_t scratchFloats) {
  if (GenerateHeightFieldWindow(window, n, seed, amplitude, H, area, scratch, scratchFloats) == 0) {
    return 0;
  }
  RescaleWithExtremes(window,
                      static_cast<std::size_t>(area.rows) * static_cast<std::size_t>(area.cols),
                      extremes, maxHeight, flattening);
  return n;
}

namespace {

// The extremes pass goes over the torus's independent points (rows and
// columns 0..n - 1; row n and column n repeat them) in square tiles. The
// extremes need every point in general, since the finest levels move each
// height, but the coarse levels bound how far: first every tile's level with
// step 64 is computed (a 4096th of the points), whose heights are the map's
// own; then a tile whose coarse heights, widened by all that the finer
// levels can add, stay within the extremes already found cannot change them
// and is skipped. The others are computed in full. Smooth fields skip almost
// every tile; rough ones (H near 0) few.
constexpr int kExtremesTile = 512;
constexpr int kExtremesBoundLevel = 6;  // step 64
constexpr int kMostExtremesSlots = 64;

std::int32_t TruncateSaturated(double value) {
  if (value >= 2147483648.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

// Heights that can widen a range: finite ones (the range of a map skips NaN
// and infinities).
bool CountsForRange(double height) { return height > -HUGE_VAL && height < HUGE_VAL; }

void FoldRange(HeightFieldRange& range, float height) {
  if (!CountsForRange(height)) return;
  if (height < range.min) range.min = height;
  if (height > range.max) range.max = height;
}

void FoldRange(HeightFieldRange& range, const HeightFieldRange& other) {
  if (other.min < range.min) range.min = other.min;
  if (other.max > range.max) range.max = other.max;
}

// The part of `b` inside `a`; rows or cols 0 when they do not meet.
MapWindow Overlap(const MapWindow& a, const MapWindow& b) {
  const std::int32_t row0 = a.row0 > b.row0 ? a.row0 : b.row0;
  const std::int32_t col0 = a.col0 > b.col0 ? a.col0 : b.col0;
  const std::int64_t rowEnd = std::min<std::int64_t>(std::int64_t{a.row0} + a.rows, std::int64_t{b.row0} + b.rows);
  const std::int64_t colEnd = std::min<std::int64_t>(std::int64_t{a.col0} + a.cols, std::int64_t{b.col0} + b.cols);
  if (rowEnd <= row0 || colEnd <= col0) return {row0, col0, 0, 0};
  return {row0, col0, static_cast<std::int32_t>(rowEnd - row0), static_cast<std::int32_t>(colEnd - col0)};
}

struct ExtremesTiles {
  int n;
  std::int32_t seed;
  float amplitude;
  float H;
  int side;       // of a tile
  int perRow;     // tiles per row of tiles
  float* scratch;
  int slots;
  bool bounded;   // the map has levels below the bounding one
  MapWindow part; // whose exact range is asked for; rows 0 when none is
  HeightExtremes fromCoarse;
  HeightFieldRange rangeFromCoarse;
  HeightExtremes found[kMostExtremesSlots];
  HeightFieldRange ranges[kMostExtremesSlots];

  int Count() const { return perRow * perRow; }

  MapWindow Tile(int index) const {
    return {(index / perRow) * side, (index % perRow) * side, side, side};
  }

  float* Share(int slot) const {
    return scratch + static_cast<std::size_t>(slot) * HeightFieldExtremesScratchFloats();
  }

  // The extremes of the slot's tiles' coarse heights, and the range of those
  // in tiles wholly inside the part (a tile's coarse points may lie anywhere in it).
  void ScanCoarse(int slot) {
    float* windowScratch = Share(slot);
    HeightExtremes extremes;
    HeightFieldRange range;
    for (int index = slot; index < Count(); index += slots) {
      const MapWindow tile = Tile(index);
      const detail::CoarseBounds bounds = detail::BoundWindowFromLevel(
          n, seed, amplitude, H, tile, kExtremesBoundLevel, windowScratch);
      // NaN heights are skipped, as the scan of the whole map skips them.
      if (bounds.lowestSeen == bounds.lowestSeen) {
        const std::int32_t low = TruncateSaturated(bounds.lowestSeen);
        if (low < extremes.min) extremes.min = low;
      }
      if (bounds.highestSeen == bounds.highestSeen) {
        const std::int32_t high = TruncateSaturated(bounds.highestSeen);
        if (high > extremes.max) extremes.max = high;
      }
      const MapWindow inPart = Overlap(part, tile);
      if (inPart.rows == tile.rows && inPart.cols == tile.cols) {
        // The seen heights are points of the map, floats held exactly.
        FoldRange(range, static_cast<float>(bounds.lowestSeen));
        FoldRange(range, static_cast<float>(bounds.highestSeen));
      }
    }
    found[slot] = extremes;
    ranges[slot] = range;
  }

  // Tiles slot, slot + slots, ... in the slot's share of the scratch.
  void Scan(int slot) {
    float* tile = Share(slot);
    float* windowScratch = tile + static_cast<std::size_t>(kExtremesTile) * kExtremesTile;
    const std::size_t windowFloats = MapWindowScratchFloats(kExtremesTile, kExtremesTile);
    HeightExtremes extremes = fromCoarse;
    HeightFieldRange range = rangeFromCoarse;
    for (int index = slot; index < Count(); index += slots) {
      const MapWindow area = Tile(index);
      const MapWindow inPart = Overlap(part, area);
      if (bounded) {
        const detail::CoarseBounds bounds = detail::BoundWindowFromLevel(
            n, seed, amplitude, H, area, kExtremesBoundLevel, windowScratch);
        // Truncation keeps order: a bound within the extremes truncates
        // within them. NaN bounds compare false and keep the tile.
        const bool extremesKept = bounds.upperBound <= extremes.max && bounds.lowerBound >= extremes.min;
        const bool rangeKept =
            inPart.rows == 0 || (bounds.upperBound <= range.max && bounds.lowerBound >= range.min);
        if (extremesKept && rangeKept) continue;
      }
      GenerateHeightFieldWindow(tile, n, seed, amplitude, H, area, windowScratch, windowFloats);
      extremes = FoldHeightExtremes(tile, static_cast<std::size_t>(side) * side, extremes);
      for (std::int32_t r = 0; r < inPart.rows; ++r) {
        const float* row = tile + static_cast<std::size_t>(inPart.row0 - area.row0 + r) * side +
                           (inPart.col0 - area.col0);
        for (std::int32_t c = 0; c < inPart.cols; ++c) FoldRange(range, row[c]);
      }
    }
    found[slot] = extremes;
    ranges[slot] = range;
  }

  HeightExtremes Folded() const {
    HeightExtremes whole;
    for (int slot = 0; slot < slots; ++slot) {
      if (found[slot].min < whole.min) whole.min = found[slot].min;
      if (found[slot].max > whole.max) whole.max = found[slot].max;
    }
    return whole;
  }

  HeightFieldRange FoldedRange() const {
    HeightFieldRange whole;
    for (int slot = 0; slot < slots; ++slot) FoldRange(whole, ranges[slot]);
    return whole;
  }
};

}  // namespace

std::size_t HeightFieldExtremesScratchFloats() {
  return static_cast<std::size_t>(kExtremesTile) * kExtremesTile +
         MapWindowScratchFloats(kExtremesTile, kExtremesTile);
}

int FindHeightFieldExtremesAndRangeParallel(int n, std::int32_t seed, float amplitude, float H,
                                            const MapWindow& part, HeightExtremes* extremes,
                                            HeightFieldRange* range, float* scratch,
                                            std::size_t scratchFloats, int slots,
                                            const ParallelRunner& parallel) {
  const bool ranged = part.rows > 0 || part.cols > 0;
  if (extremes == nullptr || scratch == nullptr || slots < 1 || !detail::AcceptsMap(n) ||
      scratchFloats / HeightFieldExtremesScratchFloats() < static_cast<std::size_t>(slots) ||
      (ranged && (range == nullptr || part.rows <= 0 || part.cols <= 0 || part.row0 < 0 ||
                  part.col0 < 0 || part.rows > n - part.row0 || part.cols > n - part.col0))) {
    return 0;
  }
  ExtremesTiles tiles{};
  tiles.n = n;
  tiles.seed = seed;
  tiles.amplitude = amplitude;
  tiles.H = H;
  tiles.side = n < kExtremesTile ? n : kExtremesTile;
  tiles.perRow = n / tiles.side;
  tiles.scratch = scratch;
  tiles.slots = slots < kMostExtremesSlots ? slots : kMostExtremesSlots;
  if (tiles.slots > tiles.Count()) tiles.slots = tiles.Count();
  tiles.bounded = n > (1 << kExtremesBoundLevel);
  tiles.part = ranged ? part : MapWindow{0, 0, 0, 0};
  if (tiles.bounded) {
    parallel.run(parallel.runner, tiles.slots, [](void* context, int slot) {
      static_cast<ExtremesTiles*>(context)->ScanCoarse(slot);
    }, &tiles);
    tiles.fromCoarse = tiles.Folded();
    tiles.rangeFromCoarse = tiles.FoldedRange();
  }
  parallel.run(parallel.runner, tiles.slots, [](void* context, int slot) {
    static_cast<ExtremesTiles*>(context)->Scan(slot);
  }, &tiles);
  *extremes = tiles.Folded();
  if (ranged) *range = tiles.FoldedRange();
  return n;
}

int FindHeightFieldExtremesParallel(int n, std::int32_t seed, float amplitude, float H,
                                    HeightExtremes* extremes, float* scratch,
                                    std::size_t scratchFloats, int slots,
                                    const ParallelRunner& parallel) {
  return FindHeightFieldExtremesAndRangeParallel(n, seed, amplitude, H, MapWindow{0, 0, 0, 0},
                                                 extremes, nullptr, scratch, scratchFloats, slots,
                                                 parallel);
}

int FindHeightFieldExtremes(int n, std::int32_t seed, float amplitude, float H,
                            HeightExtremes* extremes, float* scratch, std::size_t scratchFloats) {
  const ParallelRunner inline_{[](void*, int count, void (*task)(void*, int), void* context) {
                                 for (int i = 0; i < count; ++i) task(context, i);
                               },
                               nullptr};
  return FindHeightFieldExtremesParallel(n, seed, amplitude, H, extremes, scratch, scratchFloats,
                                         1, inline_);
}

}  // namespace fractal
