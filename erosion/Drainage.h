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

#include <cstdint>

#include "Torus.h"

namespace fractal::erosion {

// The side of the blocks in which outlets are chosen: an eighth of the map,
// at least 16 cells.
int OutletBlockSide(int n);

// The most outlets a map of n x n cells can have.
std::int32_t MaxOutlets(int n);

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
// Returns the number of hollows (bottoms other than outlets) there were.
std::int32_t RouteDepressions(const float* ground, int n, std::int32_t* receiver, const std::int32_t* outlets,
                              std::int32_t outletCount, const DepressionScratch& scratch);

// order: every cell, each before its receiver (donors first, the outlets
// last of their trees); area: the cells each cell drains, itself included.
// donors is work space (n x n). Counting is spread over the runner's rows.
void OrderAndAccumulate(int n, const std::int32_t* receiver, std::int32_t* donors, std::int32_t* order,
                        std::uint32_t* area, const ParallelRunner& parallel);

}  // namespace fractal::erosion
