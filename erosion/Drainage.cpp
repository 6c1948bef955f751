#include "Drainage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace fractal::erosion {
namespace {

// (height, cell) order: the lower height first, the lower index on ties.
inline bool Below(float a, std::int32_t cellA, float b, std::int32_t cellB) {
  return a < b || (a == b && cellA < cellB);
}

struct ReceiverPass {
  int n;
  const float* ground;
  std::int32_t* receiver;
};

// The neighbour of steepest descent (drop over distance, the first in
// neighbour order on ties), or self where none is lower.
[[gnu::always_inline]] inline std::int32_t SteepestDescent(float here, const float (&heights)[8],
                                                           const std::int32_t (&cells)[8], std::int32_t self) {
  float steepest = 0.0f;
  std::int32_t best = self;
  for (int i = 0; i < 8; ++i) {
    const float drop = here - heights[i];
    const float slope = i < 4 ? drop : drop * kDiagonal;
    const bool steeper = slope > steepest;
    steepest = steeper ? slope : steepest;
    best = steeper ? cells[i] : best;
  }
  return best;
}

// On a flat: the first neighbour as high, with a lower index; else self.
inline std::int32_t AcrossTheFlat(const float* ground, const Neighbourhood& around, std::int32_t self) {
  for (const std::int32_t next : around.cell) {
    if (next < self && ground[next] == ground[self]) return next;
  }
  return self;
}

[[gnu::always_inline]] inline void ReceiverRow(const ReceiverPass& p, int y) {
  const int n = p.n;
  const Rows r = RowsAround(n, y);
  const float* __restrict h = p.ground + static_cast<std::size_t>(r.y) * n;
  const float* __restrict hUp = p.ground + static_cast<std::size_t>(r.up) * n;
  const float* __restrict hDown = p.ground + static_cast<std::size_t>(r.down) * n;
  std::int32_t* __restrict receiver = p.receiver + static_cast<std::size_t>(r.y) * n;
  const std::int32_t rowY = r.y * n, rowUp = r.up * n, rowDown = r.down * n;
  // Steepest descent, branch-free so the columns run in vector code.
  ForEachColumn(n, [&](int x, int left, int right) __attribute__((always_inline)) {
    const float heights[8] = {h[left], h[right], hUp[x], hDown[x], hUp[left], hUp[right], hDown[left], hDown[right]};
    const std::int32_t cells[8] = {rowY + left, rowY + right, rowUp + x, rowDown + x,
                                   rowUp + left, rowUp + right, rowDown + left, rowDown + right};
    receiver[x] = SteepestDescent(h[x], heights, cells, rowY + x);
  });
  for (int x = 0; x < n; ++x) {
    const std::int32_t self = rowY + x;
    if (receiver[x] == self) receiver[x] = AcrossTheFlat(p.ground, NeighboursInRows(n, r, x), self);
  }
}

// One cell's receiver, by the row loop's rules and arithmetic.
std::int32_t ReceiverOf(const float* ground, int n, std::int32_t self) {
  const Neighbourhood around = NeighboursOf(n, self);
  float heights[8];
  for (int i = 0; i < 8; ++i) heights[i] = ground[around.cell[i]];
  const std::int32_t best = SteepestDescent(ground[self], heights, around.cell, self);
  return best != self ? best : AcrossTheFlat(ground, around, self);
}

void ReceiverRowPlain(const ReceiverPass& p, int y) { ReceiverRow(p, y); }
#if defined(FRACTAL_EROSION_AVX2)
FRACTAL_EROSION_AVX2 void ReceiverRowAvx2(const ReceiverPass& p, int y) { ReceiverRow(p, y); }
#endif

// The basin's representative: union-find with path halving. A bottom is its
// own parent, or -1 when it is an outlet.
inline std::int32_t Find(std::int32_t* parent, std::int32_t x) {
  for (;;) {
    const std::int32_t p = parent[x];
    if (p == x || p < 0) return x;
    const std::int32_t g = parent[p];
    if (g == p || g < 0) return p;
    parent[x] = g;
    x = g;
  }
}

inline bool IsOutlet(const std::int32_t* parent, std::int32_t representative) { return parent[representative] < 0; }

// Reverses the receivers from inside (a cell of the basin whose bottom is
// bottom) down to the bottom, and sends inside's water to outside.
void Carve(std::int32_t* receiver, std::int32_t inside, std::int32_t outside, std::int32_t bottom) {
  std::int32_t previous = outside, c = inside;
  for (;;) {
    const std::int32_t next = receiver[c];
    receiver[c] = previous;
    if (c == bottom) return;
    previous = c;
    c = next;
  }
}

// A cell's donors as OrderAndAccumulate keeps them: bit kDonorShift + i set
// when its neighbour i drains into it, and below them the count of those
// whose water has not come in yet.
constexpr int kDonorShift = 8;
constexpr std::int32_t kUncounted = (1 << kDonorShift) - 1;

// The donors of c, counted once each: on the smallest tori a neighbour can
// appear twice.
std::int32_t DonorsOf(int n, const std::int32_t* receiver, std::int32_t c) {
  const Neighbourhood around = NeighboursOf(n, c);
  std::int32_t mask = 0, count = 0;
  for (int i = 0; i < 8; ++i) {
    const std::int32_t from = around.cell[i];
    if (receiver[from] != c || from == c) continue;
    if (std::find(around.cell, around.cell + i, from) != around.cell + i) continue;
    mask |= 1 << (kDonorShift + i);
    ++count;
  }
  return mask | count;
}

// Calls donor(d) for every neighbour d that drains into c, in neighbour order.
template <typename Donor>
void ForEachDonor(int n, const std::int32_t* donors, std::int32_t c, Donor donor) {
  std::uint32_t bits = static_cast<std::uint32_t>(donors[c]) >> kDonorShift;
  if (bits == 0) return;
  const Neighbourhood around = NeighboursOf(n, c);
  for (; bits != 0; bits &= bits - 1) donor(around.cell[__builtin_ctz(bits)]);
}

// The first cell from c on that is its own receiver (a pit or an outlet),
// or cells: eight at a time, as most rounds have few.
[[gnu::noinline]] std::int32_t NextPit(const std::int32_t* receiver, std::int32_t c, std::int32_t cells) {
  for (; c + 8 <= cells; c += 8) {
    bool any = false;
    for (std::int32_t i = 0; i < 8; ++i) any |= receiver[c + i] == c + i;
    if (any) break;
  }
  while (c < cells && receiver[c] != c) ++c;
  return c;
}

// The cells found near the pits before the rest of their basins is labelled
// in tasks, one for each of them: enough for the threads to share, and few
// enough near each of many pits that finding them costs little.
constexpr std::int32_t kSharedUpstreams = 1024;
constexpr std::int32_t kLeastUpstreamsPerPit = 8;

// Labels with c's basin, and calls donor(d) for, every neighbour d that
// drains into c and is not labelled yet (on the smallest tori a neighbour
// can appear twice; it is labelled once).
template <typename Donor>
void ForEachUnlabelledDonor(int n, const std::int32_t* receiver, std::int32_t* basin, std::int32_t c, Donor donor) {
  const std::int32_t label = basin[c];
  for (const std::int32_t from : NeighboursOf(n, c).cell) {
    if (receiver[from] != c || from == c || basin[from] == label) continue;
    basin[from] = label;
    donor(from);
  }
}

}  // namespace

int OutletBlockSide(int n) { return std::max(16, n / 8); }

std::int32_t MaxOutlets(int n) {
  const int side = OutletBlockSide(n);
  const std::int32_t blocks = (n + side - 1) / side;
  return blocks * blocks;
}

std::int32_t FindOutlets(const float* ground, int n, std::int32_t* outlets) {
  const int side = OutletBlockSide(n);
  const int blocks = (n + side - 1) / side;
  // The lowest cell of each block first, kept in outlets[0 .. blocks^2).
  for (int by = 0; by < blocks; ++by) {
    for (int bx = 0; bx < blocks; ++bx) {
      std::int32_t lowest = -1;
      for (int y = by * side; y < std::min(n, (by + 1) * side); ++y) {
        for (int x = bx * side; x < std::min(n, (bx + 1) * side); ++x) {
          const std::int32_t c = y * n + x;
          if (lowest < 0 || Below(ground[c], c, ground[lowest], lowest)) lowest = c;
        }
      }
      outlets[by * blocks + bx] = lowest;
    }
  }
  // Keep those lowest among the blocks around them (across the wrap). A
  // dropped block's entry becomes -1 - cell, which its neighbours still read.
  const auto cellOf = [&](int block) { return outlets[block] < 0 ? -1 - outlets[block] : outlets[block]; };
  for (int by = 0; by < blocks; ++by) {
    for (int bx = 0; bx < blocks; ++bx) {
      const std::int32_t c = outlets[by * blocks + bx];
      bool lowest = true;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const std::int32_t other = cellOf((by + dy + blocks) % blocks * blocks + (bx + dx + blocks) % blocks);
          if (other != c && Below(ground[other], other, ground[c], c)) lowest = false;
        }
      }
      if (!lowest) outlets[by * blocks + bx] = -1 - c;
    }
  }
  std::int32_t kept = 0;
  for (std::int32_t block = 0; block < blocks * blocks; ++block) {
    if (outlets[block] >= 0) outlets[kept++] = outlets[block];
  }
  std::sort(outlets, outlets + kept);
  return kept;
}

void FindReceivers(const float* ground, int n, std::int32_t* receiver, const std::int32_t* outlets,
                   std::int32_t outletCount, bool widestRows, const ParallelRunner& parallel) {
  static const auto widest = [] {
#if defined(FRACTAL_EROSION_AVX2)
    if (ProcessorHasAvx2()) return ReceiverRowAvx2;
#endif
    return ReceiverRowPlain;
  }();
  ForEachRow(n, parallel, ReceiverPass{n, ground, receiver}, widestRows ? widest : ReceiverRowPlain);
  for (std::int32_t i = 0; i < outletCount; ++i) receiver[outlets[i]] = outlets[i];
}

std::int32_t FillShallowPits(float* ground, int n, std::int32_t* receiver, const std::int32_t* outlets,
                             std::int32_t outletCount, int maxLakeCells, const SiltMap& silt) {
  // While a pit's lake is flooded its cells' receivers hold kFlooded (their
  // own kept in lake), and kRaised once raised.
  constexpr std::int32_t kFlooded = -2, kRaised = -3;
  const std::int32_t cells = n * n;
  const auto isOutlet = [&](std::int32_t c) { return IsOutletCell(outlets, outletCount, c); };
  // A heap of (height, cell), the lowest first, kept between pits.
  using Candidate = std::pair<float, std::int32_t>;
  std::vector<Candidate> shore;
  const auto push = [&](float height, std::int32_t c) {
    shore.emplace_back(height, c);
    std::push_heap(shore.begin(), shore.end(), std::greater<Candidate>());
  };
  const auto pop = [&] {
    std::pop_heap(shore.begin(), shore.end(), std::greater<Candidate>());
    const Candidate lowest = shore.back();
    shore.pop_back();
    return lowest;
  };
  std::vector<std::pair<std::int32_t, std::int32_t>> lake;  // (cell, its receiver)
  std::int32_t filled = 0;
  for (std::int32_t pit = NextPit(receiver, 0, cells); pit < cells; pit = NextPit(receiver, pit + 1, cells)) {
    if (isOutlet(pit)) continue;
    // Flood from the pit, lowest (height, cell) first, taking each cell that
    // drains into the lake. Receivers fall in (height, cell), so the first
    // cell that drains elsewhere is the lowest way out: the spill.
    shore.clear();
    lake.clear();
    push(ground[pit], pit);
    std::int32_t spill = -1;
    while (!shore.empty()) {
      const std::int32_t c = pop().second;
      if (receiver[c] == kFlooded) continue;
      if (c != pit && (receiver[c] == c || receiver[receiver[c]] != kFlooded)) {
        spill = c;
        break;
      }
      if (static_cast<int>(lake.size()) == maxLakeCells) break;
      lake.emplace_back(c, receiver[c]);
      receiver[c] = kFlooded;
      for (const std::int32_t next : NeighboursOf(n, c).cell) {
        if (receiver[next] != kFlooded) push(ground[next], next);
      }
    }
    if (spill < 0) {  // too large a lake: left for RouteDepressions
      for (const auto& [c, to] : lake) receiver[c] = to;
      continue;
    }
    // The lake silts up from the spill inwards, lowest first: each cell is
    // raised, if it is lower, to one float step above the cell it is reached
    // from, so every lake cell drains to the spill by the least fill.
    shore.clear();
    push(ground[spill], spill);
    while (!shore.empty()) {
      const auto [height, from] = pop();
      for (const std::int32_t next : NeighboursOf(n, from).cell) {
        if (receiver[next] != kFlooded) continue;
        const float filled = std::max(ground[next], std::nextafter(height, std::numeric_limits<float>::infinity()));
        if (silt.depth != nullptr) {
          silt.depth[static_cast<std::size_t>(next / n) * silt.stride + next % n] += filled - ground[next];
        }
        ground[next] = filled;
        receiver[next] = kRaised;
        push(ground[next], next);
      }
    }
    for (const auto& entry : lake) {
      const std::int32_t c = entry.first;
      receiver[c] = ReceiverOf(ground, n, c);
      for (const std::int32_t next : NeighboursOf(n, c).cell) {
        if (receiver[next] >= 0 && !isOutlet(next)) receiver[next] = ReceiverOf(ground, n, next);
      }
    }
    ++filled;
  }
  return filled;
}

std::int32_t RouteDepressions(const float* ground, int n, std::int32_t* receiver, const std::int32_t* outlets,
                              std::int32_t outletCount, const DepressionScratch& s, const ParallelRunner& parallel) {
  const std::int32_t cells = n * n;
  std::int32_t* basin = s.basin;
  std::int32_t* parent = s.parent;
  // Every cell that drains to an outlet is in the sea: one basin, the
  // first outlet's, that never drains elsewhere.
  const std::int32_t sea = outlets[0];
  std::int32_t firstPit = NextPit(receiver, 0, cells);
  while (firstPit < cells && IsOutletCell(outlets, outletCount, firstPit)) {
    firstPit = NextPit(receiver, firstPit + 1, cells);
  }
  if (firstPit == cells) return 0;
  struct SeaPass {
    int n;
    std::int32_t sea;
    std::int32_t* basin;
  };
  ForEachRow<SeaPass>(n, parallel, SeaPass{n, sea, basin}, [](const SeaPass& p, int y) {
    std::fill(p.basin + static_cast<std::size_t>(y) * p.n, p.basin + static_cast<std::size_t>(y + 1) * p.n, p.sea);
  });
  parent[sea] = -1;
  // Each pit's basin: the cells whose receivers lead to it. Near each pit
  // the cells that drain into it are found a level at a time, on this
  // thread, until the pits together have enough to share; each of those
  // then labels the cells upstream of it as a task of its own. The labels
  // are the same whatever the order.
  std::int32_t* pitList = IntegersAt<std::int32_t>(s.bestPass, static_cast<std::size_t>(cells));
  std::int32_t pits = 0;
  for (std::int32_t c = firstPit; c < cells; c = NextPit(receiver, c + 1, cells)) {
    if (IsOutletCell(outlets, outletCount, c)) continue;
    basin[c] = c;
    parent[c] = c;
    pitList[pits++] = c;
  }
  const std::int32_t upstreamsPerPit = std::max(kLeastUpstreamsPerPit, kSharedUpstreams / pits);
  std::int32_t* queue = s.bestOutside;
  std::int32_t* upstream = s.border;  // the cells whose upstream the tasks label
  std::int32_t upstreamCount = 0;
  for (std::int32_t i = 0; i < pits; ++i) {
    std::int32_t next = 0, end = 0;
    queue[end++] = pitList[i];
    while (next < end && end - next < upstreamsPerPit) {
      const std::int32_t levelEnd = end;
      for (; next < levelEnd; ++next) {
        ForEachUnlabelledDonor(n, receiver, basin, queue[next], [&](std::int32_t from) { queue[end++] = from; });
      }
    }
    for (; next < end; ++next) upstream[upstreamCount++] = queue[next];
  }
  struct LabelPass {
    int n;
    const std::int32_t* receiver;
    std::int32_t* basin;
    const std::int32_t* upstream;
  } labels{n, receiver, basin, upstream};
  parallel.run(
      parallel.runner, upstreamCount,
      [](void* context, int task) {
        const LabelPass& p = *static_cast<const LabelPass*>(context);
        thread_local std::vector<std::int32_t> waiting;
        waiting.assign(1, p.upstream[task]);
        while (!waiting.empty()) {
          const std::int32_t to = waiting.back();
          waiting.pop_back();
          ForEachUnlabelledDonor(p.n, p.receiver, p.basin, to, [&](std::int32_t from) { waiting.push_back(from); });
        }
      },
      &labels);
  // The border: cells of pits' basins beside another basin, in index order.
  // Each row's are flagged and counted on any thread, then listed from the
  // row's place in the list.
  struct BorderPass {
    int n;
    std::int32_t sea;
    const std::int32_t* basin;
    std::int32_t* flagged;   // 1 at border cells
    std::int32_t* rowStart;  // per row: its count, then its place in the list
    std::int32_t* border;
  } const borders{n, sea, basin, s.bestInside, IntegersAt<std::int32_t>(s.bestPass, n), s.border};
  ForEachRow<BorderPass>(n, parallel, borders, [](const BorderPass& p, int y) {
    const Rows r = RowsAround(p.n, y);
    std::int32_t count = 0;
    for (int x = 0; x < p.n; ++x) {
      const std::int32_t c = y * p.n + x, label = p.basin[c];
      bool beside = false;
      if (label != p.sea) {
        for (const std::int32_t next : NeighboursInRows(p.n, r, x).cell) beside |= p.basin[next] != label;
      }
      p.flagged[c] = beside;
      count += beside;
    }
    p.rowStart[y] = count;
  });
  std::int32_t borderSize = 0;
  for (int y = 0; y < n; ++y) {
    const std::int32_t count = borders.rowStart[y];
    borders.rowStart[y] = borderSize;
    borderSize += count;
  }
  ForEachRow<BorderPass>(n, parallel, borders, [](const BorderPass& p, int y) {
    std::int32_t at = p.rowStart[y];
    for (std::int32_t c = y * p.n; c < (y + 1) * p.n; ++c) {
      if (p.flagged[c] != 0) p.border[at++] = c;
    }
  });
  // Boruvka phases: each outletless group of basins finds its lowest pass
  // (the higher of the two cells, then the pair's indices) and drains
  // across it into the group beyond, which becomes its representative. Two
  // groups that chose the same pass: the one with the lower bottom takes
  // the other's water. Each phase at least halves the outletless groups.
  while (borderSize > 0) {
    for (std::int32_t i = 0; i < borderSize; ++i) {
      const std::int32_t group = Find(parent, basin[s.border[i]]);
      s.bestPass[group] = std::numeric_limits<float>::infinity();
      s.bestInside[group] = -1;
    }
    for (std::int32_t i = 0; i < borderSize; ++i) {
      const std::int32_t c = s.border[i];
      const std::int32_t group = Find(parent, basin[c]);
      const Neighbourhood around = NeighboursOf(n, c);
      for (const std::int32_t next : around.cell) {
        if (Find(parent, basin[next]) == group) continue;
        const float pass = Max(ground[c], ground[next]);
        const std::int32_t low = std::min(c, next), high = std::max(c, next);
        const std::int32_t inside = s.bestInside[group];
        bool better = inside < 0 || pass < s.bestPass[group];
        if (!better && pass == s.bestPass[group]) {
          const std::int32_t outside = s.bestOutside[group];
          const std::int32_t bestLow = std::min(inside, outside), bestHigh = std::max(inside, outside);
          better = low < bestLow || (low == bestLow && high < bestHigh);
        }
        if (better) {
          s.bestPass[group] = pass;
          s.bestInside[group] = c;
          s.bestOutside[group] = next;
        }
      }
    }
    for (std::int32_t i = 0; i < borderSize; ++i) {
      const std::int32_t group = Find(parent, basin[s.border[i]]);
      if (IsOutlet(parent, group)) continue;  // drained into an outlet this phase
      const std::int32_t inside = s.bestInside[group];
      if (inside < 0) continue;  // already drained this phase
      s.bestInside[group] = -1;
      const std::int32_t outside = s.bestOutside[group];
      const std::int32_t beyond = Find(parent, basin[outside]);
      if (beyond == group) continue;  // the other group of a shared pass drained into this one
      if (!IsOutlet(parent, beyond) && s.bestInside[beyond] == outside && s.bestOutside[beyond] == inside &&
          Below(ground[group], group, ground[beyond], beyond)) {
        continue;  // a shared pass: the other group drains into this one, whose bottom is lower
      }
      Carve(receiver, inside, outside, group);
      parent[group] = beyond;
    }
    // Keep the border cells of groups still without an outlet that have a
    // neighbour in another group.
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < borderSize; ++i) {
      const std::int32_t c = s.border[i];
      const std::int32_t group = Find(parent, basin[c]);
      if (IsOutlet(parent, group)) continue;
      const Neighbourhood around = NeighboursOf(n, c);
      for (const std::int32_t next : around.cell) {
        if (Find(parent, basin[next]) != group) {
          s.border[kept++] = c;
          break;
        }
      }
    }
    borderSize = kept;
  }
  return pits;
}

DrainageOrder OrderAndAccumulate(int n, const std::int32_t* receiver, const std::int32_t* outlets,
                                 std::int32_t outletCount, std::int32_t* order, std::uint32_t* area,
                                 const OrderScratch& work, const ParallelRunner& parallel) {
  std::int32_t* donors = work.donors;
  // Each cell's donors: which of its neighbours drain into it, as bits in
  // neighbour order above the count of those whose water has not come in
  // yet, which the walks below take down to 0. A source, drained by none,
  // holds 0; every other cell keeps its bits, so it never reads as one.
  struct DonorPass {
    int n;
    const std::int32_t* receiver;
    std::int32_t* donors;
    std::uint32_t* area;
  } const pass{n, receiver, donors, area};
  ForEachRow<DonorPass>(n, parallel, pass, [](const DonorPass& p, int y) {
    const int n = p.n;
    const Rows r = RowsAround(n, y);
    const std::int32_t* __restrict to = p.receiver + static_cast<std::size_t>(r.y) * n;
    const std::int32_t* __restrict toUp = p.receiver + static_cast<std::size_t>(r.up) * n;
    const std::int32_t* __restrict toDown = p.receiver + static_cast<std::size_t>(r.down) * n;
    std::int32_t* __restrict count = p.donors + static_cast<std::size_t>(r.y) * n;
    std::uint32_t* __restrict area = p.area + static_cast<std::size_t>(r.y) * n;
    const std::int32_t rowY = r.y * n;
    if (n < 3) {
      // A torus of 2 x 2 cells: a neighbour appears twice or more; it counts once.
      for (int x = 0; x < n; ++x) {
        count[x] = DonorsOf(n, p.receiver, rowY + x);
        area[x] = 1;
      }
      return;
    }
    ForEachColumn(n, [&](int x, int left, int right) __attribute__((always_inline)) {
      const std::int32_t self = rowY + x;
      const std::int32_t bits[8] = {to[left] == self,    to[right] == self,    toUp[x] == self,
                                    toDown[x] == self,   toUp[left] == self,   toUp[right] == self,
                                    toDown[left] == self, toDown[right] == self};
      std::int32_t mask = 0, donors = 0;
      for (int i = 0; i < 8; ++i) {
        mask |= bits[i] << (kDonorShift + i);
        donors += bits[i];
      }
      count[x] = mask | donors;
      area[x] = 1;
    });
  });
  // The areas: from every source, its water is carried down the receivers;
  // at a confluence, the walk that brings the last donor's water goes on
  // and the others stop, so every cell is passed once. The sums are of
  // integers, exact in any order, so the threads' timing changes no bit.
  ForEachRow<DonorPass>(n, parallel, pass, [](const DonorPass& p, int y) {
    for (std::int32_t c = y * p.n; c < (y + 1) * p.n; ++c) {
      if (__atomic_load_n(&p.donors[c], __ATOMIC_RELAXED) != 0) continue;  // not a source
      std::uint32_t carried = 1;
      for (std::int32_t at = c;;) {
        const std::int32_t to = p.receiver[at];
        if (to == at) break;
        const std::int32_t waiting = __atomic_load_n(&p.donors[to], __ATOMIC_ACQUIRE);
        if ((waiting & kUncounted) == 1) {
          // The last donor (most cells have one): every other donor's water
          // is in, and nothing else touches this cell any more.
          carried += p.area[to];
          p.area[to] = carried;
          __atomic_store_n(&p.donors[to], waiting - 1, __ATOMIC_RELAXED);
        } else {
          __atomic_fetch_add(&p.area[to], carried, __ATOMIC_RELAXED);
          // Whoever takes the count to 0 sees every other donor's water.
          if ((__atomic_sub_fetch(&p.donors[to], 1, __ATOMIC_ACQ_REL) & kUncounted) != 0) break;
          carried = __atomic_load_n(&p.area[to], __ATOMIC_RELAXED);
        }
        at = to;
      }
    }
  });
  // The trunk: the cells draining more than a branch may, listed depth
  // first from the outlets, each after its receiver. Its donors that drain
  // less are the roots of the branches.
  const std::int32_t cells = n * n;
  const std::uint32_t largestBranch = static_cast<std::uint32_t>(std::max(kLeastLargestBranch, cells / 64));
  std::int32_t* stack = work.stack;
  std::int32_t* roots = work.roots;
  std::int32_t end = 0, top = 0, rootCount = 0;
  const auto take = [&](std::int32_t c) {
    if (area[c] > largestBranch) {
      stack[top++] = c;
    } else {
      roots[rootCount++] = c;
    }
  };
  for (std::int32_t i = 0; i < outletCount; ++i) take(outlets[i]);
  while (top > 0) {
    const std::int32_t c = stack[--top];
    order[end++] = c;
    ForEachDonor(n, donors, c, take);
  }
  // Each branch gets as many places as the cells it drains, after the trunk,
  // and lists itself depth first from its root: near cells near one another.
  std::int32_t* branchStart = work.branchStart;
  branchStart[0] = end;
  for (std::int32_t i = 0; i < rootCount; ++i) {
    branchStart[i + 1] = branchStart[i] + static_cast<std::int32_t>(area[roots[i]]);
  }
  struct BranchPass {
    int n;
    const std::int32_t* donors;
    const std::int32_t* roots;
    const std::int32_t* branchStart;
    std::int32_t* order;
    std::int32_t* stack;
  } branches{n, donors, roots, branchStart, order, stack};
  parallel.run(
      parallel.runner, rootCount,
      [](void* context, int branch) {
        const BranchPass& p = *static_cast<const BranchPass*>(context);
        // The branch's own places in stack hold its cells waiting to be listed.
        std::int32_t* waiting = p.stack + p.branchStart[branch];
        std::int32_t end = p.branchStart[branch], top = 0;
        waiting[top++] = p.roots[branch];
        while (top > 0) {
          const std::int32_t c = waiting[--top];
          p.order[end++] = c;
          ForEachDonor(p.n, p.donors, c, [&](std::int32_t donor) { waiting[top++] = donor; });
        }
      },
      &branches);
  // The donors are spent: their array keeps the branches' starts.
  std::copy(branchStart, branchStart + rootCount + 1, donors);
  branchStart = donors;
  return DrainageOrder{order, end, branchStart, rootCount};
}

}  // namespace fractal::erosion
