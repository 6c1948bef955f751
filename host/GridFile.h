// The host's grid file: the grid it holds, saved in the format its name asks
// for, appearing complete or not at all.
#pragma once

#include <string>

#include "ReferenceHost.h"

namespace fractal::host {

// True when grid.Heights holds every point of the grid: RowLength x
// RowCount values, both positive. A host made to report dimensions it never
// allocated holds none.
bool HoldsAllHeights(const Grid& grid);

// Saves the grid in the format its file name asks for: where the heightmap
// writers of the command-line generator are built in (native builds), .png,
// .r16, .r32 (these two with a JSON sidecar) and .exr; any other name gets
// the plain float32 array, little-endian, without a header. The files are
// written as the generator writes its own: under temporary names, replacing
// older ones all together and keeping their permissions, so that on failure
// every file keeps its old contents. A grid that the host does not hold
// (see HoldsAllHeights) is refused. Returns false and sets error on failure.
bool SaveGrid(const std::string& path, const Grid& grid, std::string& error);

}  // namespace fractal::host
