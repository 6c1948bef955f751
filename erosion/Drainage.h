// Where the water goes: the outlets that take it, each cell's receiver
// (the neighbour it drains to), the depressions routed through to an outlet,
// and the cells in an order where every receiver comes after its donors,
// with the cells each one drains.
//
// Depressions are routed as on a basin graph (Cordonnier, Bovy and Braun
// 2019, "A versatile, linear complexity algorithm for flow routing in
// topographies with depressions"): every cell drains by steepest descent to
// the bottom of its basin; a basin without an outlet then joins, by Boruvka
// merges of the basin graph, the neighbouring basin across its lowest pass,
// and its water is carved a path from its bottom to that pass by reversing
// the receivers along it. No priority queue: the cost is linear in the cells
// plus the basins' borders, and most rounds have few basins without an
// outlet. Every choice breaks ties by height, then cell index.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Torus.h"

namespace fractal::erosion {

// The side of the blocks in which outlets are chosen: an eighth of the map,
// at least 16 cells.
int OutletBlockSide(int n);

// The most outlets a map of n x n cells can have.
std::int32_t MaxOutlets(int n);

// Whether c is one of the outlets, listed in increasing order.
inline bool IsOutletCell(const std::int32_t* outlets, std::int32_t outletCount, std::int32_t c) {
  return std::binary_search(outlets, outlets + outletCount, c);
}

// The cells that keep their height and take the water, as a coast would: the
// lowest cell (height, then index) of each block of OutletBlockSide(n)
// cells square that is also lowest among the blocks around it, so every
// large basin of the map has one, and the lowest cell of the map always is
// one. Writes them in increasing index to outlets and returns their count.
std::int32_t FindOutlets(const float* ground, int n, std::int32_t* outlets);

// receiver[c] for every cell: its neighbour of steepest descent (drop over
// distance, the first in neighbour order on ties); on a flat, the first
// neighbour of equal height and lower index; else the cell itself. Then each
// outlet its own receiver. Rows spread over the runner, in the widest row
// loops the processor runs or in the plain ones (the same bits).
void FindReceivers(const float* ground, int n, std::int32_t* receiver, const std::int32_t* outlets,
                   std::int32_t outletCount, bool widestRows, const ParallelRunner& parallel);

// Fills the shallow hollows as small lakes silt up: each pit (a cell other
// than an outlet that is its own receiver) whose water spills within
// maxLakeCells cells is filled, with the cells that drain into it up to the
// spill, to the least heights that drain to the spill by float steps; their
// receivers and their neighbours' are found again. Never lowers a cell; the
// depth each cell is raised by is added to silt.
// Leaves the deeper hollows to RouteDepressions. Returns the number of pits
// filled.
struct SiltMap {
  float* depth = nullptr;  // where the silt's depth is added, if not null
  std::size_t stride = 0;  // between its rows
};
std::int32_t FillShallowPits(float* ground, int n, std::int32_t* receiver, const std::int32_t* outlets,
                             std::int32_t outletCount, int maxLakeCells, const SiltMap& silt = {});

// The work arrays of RouteDepressions, n x n each, none overlapping another.
struct DepressionScratch {
  std::int32_t* basin;        // the bottom of the hollow each cell drains to, or the first outlet (the sea)
  std::int32_t* parent;       // at bottoms: union-find over merged hollows, -1 at the sea
  std::int32_t* border;       // the cells of hollows with a neighbour in another basin
  float* bestPass;            // at a group's representative: its lowest pass this phase
  std::int32_t* bestInside;   // the pass's cell inside the group
  std::int32_t* bestOutside;  // and outside it; first the list of the hollows' cells
};

// Makes every cell drain to an outlet: receivers as FindReceivers leaves
// them, changed along the carved paths. outlets are in increasing order.
// The basins are labelled on the runner's threads; the bits do not depend
// on it.
// Returns the number of hollows (bottoms other than outlets) there were.
std::int32_t RouteDepressions(const float* ground, int n, std::int32_t* receiver, const std::int32_t* outlets,
                              std::int32_t outletCount, const DepressionScratch& scratch,
                              const ParallelRunner& parallel);

// Every cell, each after its receiver, cut so that threads can share the
// passes along the rivers: first the trunk, the cells that drain the most,
// to be taken in order; then the branches, whose roots drain into the trunk
// (or are outlets), each of which can be taken apart from the others.
struct DrainageOrder {
  const std::int32_t* order;
  std::int32_t trunkEnd;              // the trunk is order[0 .. trunkEnd)
  const std::int32_t* branchStart;    // branch i is order[branchStart[i] .. branchStart[i + 1])
  std::int32_t branches;
};

// No branch drains more cells than this or a 64th of the map, whichever is
// more: enough branches to balance the threads, a trunk of a few long rivers.
constexpr std::int32_t kLeastLargestBranch = 4096;

// The work arrays of OrderAndAccumulate, n x n each, none overlapping another
// nor the order and area; the branches' starts are left in donors.
struct OrderScratch {
  std::int32_t* donors;
  std::int32_t* stack;
  std::int32_t* roots;
  std::int32_t* branchStart;  // only while ordering
};

// area: the cells each cell drains, itself included; order (n x n) as above,
// each tree and branch listed depth first from its root, so that cells near
// one another in the order are near on the map. Every pass but the trunk's
// listing is spread over the runner, and the bits do not depend on it.
DrainageOrder OrderAndAccumulate(int n, const std::int32_t* receiver, const std::int32_t* outlets,
                                 std::int32_t outletCount, std::int32_t* order, std::uint32_t* area,
                                 const OrderScratch& scratch, const ParallelRunner& parallel);

// Calls visit(c) for every cell, each after its receiver: the trunk on the
// calling thread, then the branches spread over the runner.
template <typename Visit>
void ForEachCellFromTheOutlets(const DrainageOrder& drainage, const ParallelRunner& parallel, const Visit& visit) {
  for (std::int32_t i = 0; i < drainage.trunkEnd; ++i) visit(drainage.order[i]);
  struct Pass {
    const DrainageOrder* drainage;
    const Visit* visit;
  } pass{&drainage, &visit};
  parallel.run(
      parallel.runner, drainage.branches,
      [](void* context, int branch) {
        const Pass& p = *static_cast<const Pass*>(context);
        const DrainageOrder& d = *p.drainage;
        for (std::int32_t i = d.branchStart[branch]; i < d.branchStart[branch + 1]; ++i) (*p.visit)(d.order[i]);
      },
      &pass);
}

}  // namespace fractal::erosion
