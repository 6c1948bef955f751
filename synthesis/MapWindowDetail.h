// The parts of the map's windows that the tests and benchmarks look into.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HeightFieldDetail.h"
#include "fractal/Synthesis.h"

namespace fractal::detail {

// The place of the point (r, c) of the torus in the drawing order: the number
// of draws made before it after seeding. Needs 0 <= r, c < n and (r, c) not
// (0, 0), which is never drawn.
std::uint64_t DrawIndex(int n, int r, int c);

// Points first, first + h, ..., first + (count - 1) * h of one coordinate, in
// unwrapped map coordinates; first is a multiple of 2h.
struct WindowSpan {
  std::int64_t first;
  std::int64_t count;
};

constexpr int kMostWindowLevels = 30;

// What each level of a window covers: level l has step 2^l; floats[0] is the
// most points of a level with even l, floats[1] of one with odd l.
struct WindowPlan {
  int levels;
  WindowSpan rows[kMostWindowLevels];
  WindowSpan columns[kMostWindowLevels];
  std::uint64_t floats[2];
};

// Needs an n and a window that GenerateHeightFieldWindow accepts.
WindowPlan PlanWindow(int n, const MapWindow& area);

// GenerateHeightFieldWindow with the given filler.
int GenerateWindowWith(PointFiller fill, float* window, int n, std::int32_t seed, float amplitude,
                       float H, const MapWindow& area, float* scratch, std::size_t scratchFloats);

// What the points of a window at one level say about the whole window's
// heights: the least and greatest of them (heights of the map), and bounds
// that no height of the window, at any finer level, goes beyond. Infinite or
// NaN when the field's values or scales are.
struct CoarseBounds {
  double lowestSeen;
  double highestSeen;
  double lowerBound;
  double upperBound;
};

// Computes the window's levels down to `level` (step 2^level, at least 1 and
// below the plan's levels) in scratch of MapWindowScratchFloats(rows, cols) floats.
// Needs an n and a window that GenerateHeightFieldWindow accepts.
CoarseBounds BoundWindowFromLevel(int n, std::int32_t seed, float amplitude, float H,
                                  const MapWindow& area, int level, float* scratch);

}  // namespace fractal::detail
