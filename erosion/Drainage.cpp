#include "Drainage.h"

#include <algorithm>
#include <cstddef>
#include <limits>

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
    const float here = h[x];
    const float slopes[8] = {here - h[left],
                             here - h[right],
                             here - hUp[x],
                             here - hDown[x],
                             (here - hUp[left]) * kDiagonal,
                             (here - hUp[right]) * kDiagonal,
                             (here - hDown[left]) * kDiagonal,
                             (here - hDown[right]) * kDiagonal};
    const std::int32_t cells[8] = {rowY + left, rowY + right, rowUp + x, rowDown + x,
                                   rowUp + left, rowUp + right, rowDown + left, rowDown + right};
    float steepest = 0.0f;
    std::int32_t best = rowY + x;
    for (int i = 0; i < 8; ++i) {
      const bool steeper = slopes[i] > steepest;
      steepest = steeper ? slopes[i] : steepest;
      best = steeper ? cells[i] : best;
    }
    receiver[x] = best;
  });
  // On a flat: the first neighbour as high, with a lower index.
  for (int x = 0; x < n; ++x) {
    const std::int32_t self = rowY + x;
    if (receiver[x] != self) continue;
    const Neighbourhood around = NeighboursInRows(n, r, x);
    for (const std::int32_t next : around.cell) {
      if (next < self && p.ground[next] == h[x]) {
        receiver[x] = next;
        break;
      }
    }
  }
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

std::int32_t RouteDepressions(const float* ground, int n, std::int32_t* receiver, const std::int32_t* outlets,
                              std::int32_t outletCount, const DepressionScratch& s) {
  const std::int32_t cells = n * n;
  std::int32_t* basin = s.basin;
  std::int32_t* parent = s.parent;
  // Every cell that drains to an outlet is in the sea: one basin, the
  // first outlet's, that never drains elsewhere.
  const std::int32_t sea = outlets[0];
  std::fill(basin, basin + cells, sea);
  parent[sea] = -1;
  // Each pit's basin, from the pit up through the cells that drain into it,
  // listed in bestOutside until the border is known.
  std::int32_t* members = s.bestOutside;
  std::int32_t memberCount = 0, pits = 0;
  for (std::int32_t c = 0; c < cells; ++c) {
    if (receiver[c] != c || std::binary_search(outlets, outlets + outletCount, c)) continue;
    ++pits;
    basin[c] = c;
    parent[c] = c;
    std::int32_t next = memberCount;
    members[memberCount++] = c;
    while (next < memberCount) {
      const std::int32_t to = members[next++];
      const Neighbourhood around = NeighboursOf(n, to);
      for (const std::int32_t from : around.cell) {
        // On the smallest tori a neighbour can appear twice; it joins once.
        if (receiver[from] != to || from == to || basin[from] == c) continue;
        basin[from] = c;
        members[memberCount++] = from;
      }
    }
  }
  // The border: cells of pits' basins beside another basin.
  std::int32_t borderSize = 0;
  for (std::int32_t i = 0; i < memberCount; ++i) {
    const std::int32_t c = members[i];
    const Neighbourhood around = NeighboursOf(n, c);
    for (const std::int32_t next : around.cell) {
      if (basin[next] != basin[c]) {
        s.border[borderSize++] = c;
        break;
      }
    }
  }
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

void OrderAndAccumulate(int n, const std::int32_t* receiver, std::int32_t* donors, std::int32_t* order,
                        std::uint32_t* area, const ParallelRunner& parallel) {
  const std::int32_t cells = n * n;
  struct CountPass {
    int n;
    const std::int32_t* receiver;
    std::int32_t* donors;
    std::uint32_t* area;
  };
  ForEachRow<CountPass>(n, parallel, CountPass{n, receiver, donors, area}, [](const CountPass& p, int y) {
    const int n = p.n;
    const Rows r = RowsAround(n, y);
    const std::int32_t* __restrict to = p.receiver + static_cast<std::size_t>(r.y) * n;
    const std::int32_t* __restrict toUp = p.receiver + static_cast<std::size_t>(r.up) * n;
    const std::int32_t* __restrict toDown = p.receiver + static_cast<std::size_t>(r.down) * n;
    std::int32_t* __restrict count = p.donors + static_cast<std::size_t>(r.y) * n;
    std::uint32_t* __restrict area = p.area + static_cast<std::size_t>(r.y) * n;
    const std::int32_t rowY = r.y * n;
    if (n < 3) {
      // A torus of 2 x 2 cells: every neighbour appears twice or more; each counts once.
      for (int x = 0; x < n; ++x) {
        const std::int32_t self = rowY + x;
        std::int32_t donors = 0;
        for (std::int32_t cell = 0; cell < n * n; ++cell) donors += cell != self && p.receiver[cell] == self;
        count[x] = donors;
        area[x] = 1;
      }
      return;
    }
    ForEachColumn(n, [&](int x, int left, int right) __attribute__((always_inline)) {
      const std::int32_t self = rowY + x;
      count[x] = ((to[left] == self) + (to[right] == self)) + ((toUp[x] == self) + (toDown[x] == self)) +
                 ((toUp[left] == self) + (toUp[right] == self)) + ((toDown[left] == self) + (toDown[right] == self));
      area[x] = 1;
    });
  });
  // Kahn's order: the cells nothing drains into first, then each cell once
  // the last of its donors is placed.
  std::int32_t end = 0;
  for (std::int32_t c = 0; c < cells; ++c) {
    if (donors[c] == 0) order[end++] = c;
  }
  for (std::int32_t next = 0; next < end; ++next) {
    const std::int32_t c = order[next];
    const std::int32_t to = receiver[c];
    if (to == c) continue;
    area[to] += area[c];
    if (--donors[to] == 0) order[end++] = to;
  }
}

}  // namespace fractal::erosion
