// Builds one terrain on a new host grid.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HostServices.h"

namespace fractal::plugin {

// The six entries of one run, as the build uses them.
struct BuildRequest {
  std::int32_t GridSize;  // points per side
  float GridSpacing;
  std::int32_t Seed;
  std::int32_t Roughness;
  std::int32_t MaxHeight;
  std::int32_t Flattening;
};

// Has the host create a GridSize x GridSize grid, fills it with the terrain
// of the request and hands the heights over.
//
// Calls, in order: host.NewGrid(GridSize, GridSize, GridSpacing, GridSpacing);
// host.GetGridSize(&LibraryGridDims()); one heap allocation (the HeightBuffer);
// host.GetHeights(count, buffer); GenerateHeightField(buffer, RowLength - 1,
// Seed, AmplitudeForMaxHeight(MaxHeight), RoughnessExponent(Roughness));
// RescaleAndFlatten(buffer, count, MaxHeight, Flattening);
// host.SetHeights(count, buffer); frees the buffer. count = RowLength *
// RowCount and the buffer holds count floats.
//
// Whatever dimensions the host reports, the build stays inside its buffer:
// - RowCount < RowLength while RowLength - 1 is a power of two >= 2 (so the
//   synthesis runs and writes RowLength^2 values): the buffer is sized for
//   the full square, RowLength^2 floats; count values are still exchanged
//   and rescaled, the rest is scratch.
// - RowLength or RowCount zero or negative, count beyond the int32 range,
//   or a buffer (count, or the square above) whose floats don't fit an int32
//   count or whose bytes don't fit size_t: the build stops after GetGridSize
//   without allocating, as when the allocation fails.
// - The synthesis is never called on a buffer that holds fewer than
//   RowLength^2 floats.
// A failed allocation ends the build silently: the host has seen NewGrid and
// GetGridSize only.
void BuildTerrain(Host& host, const BuildRequest& request);

// The library-wide GridDims (both 0 when the library is loaded) whose
// address every build passes to GetGridSize.
GridDims& LibraryGridDims();

// ---- Test hook: the heap of the HeightBuffer ------------------------------------
// The build allocates with std::malloc and frees with std::free unless a test
// installs other functions here; an Allocate that returns null makes the
// build take its allocation-failure path. Not reachable from the exports.
struct HeightBufferHeap {
  void* (*Allocate)(std::size_t bytes);
  void (*Free)(void* block);
};

// Installs heap (a null member restores the default for that member) and
// returns the previous setting.
HeightBufferHeap SetHeightBufferHeap(HeightBufferHeap heap);

}  // namespace fractal::plugin
