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

// Why the files of a run cannot be written without destroying one another
// or the plug-in, however they are spelled (links, "./"): the log (logPath,
// empty for none) that is the grid's file or its sidecar, or the plug-in, or
// a grid file that is the plug-in. The message names the options on both
// sides; empty when the files are distinct.
std::string OutputClash(const std::string& pluginPath, const std::string& gridPath, const std::string& logPath);

}  // namespace fractal::host
