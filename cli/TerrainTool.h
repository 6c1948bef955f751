// One run of fractal-terrain: read the command line, build the terrain,
// write the requested files, say what was made.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "FreeSpace.h"

namespace fractal::cli {

// What a run needs from its surroundings; tests give their own.
struct ToolContext {
  std::ostream& out;        // the entries used, the height range, the files written
  std::ostream& err;        // messages and progress
  bool errIsTerminal;       // progress is shown on a terminal only
  std::function<std::optional<std::uint64_t>()> availableMemory;  // bytes; nullopt when unknown
  terrain::FreeSpaceQuery freeSpace = terrain::QueryFreeSpace;     // of the files' directories
};

// Maps below this many points per side finish too fast to need progress
// (but for their erosion's rounds, shown at every size).
constexpr std::int32_t kProgressFromGridSize = 2049;

// Runs the tool with the arguments that follow the program name and returns
// its exit code: 0 success, 1 failure, 2 bad usage (including an output that
// is not a regular file, or two outputs that name one file). Every file is
// written under a temporary name and the files take their names together
// once all are complete, so a run that fails leaves every file as it was.
// Never throws.
int RunTerrainTool(const std::vector<std::string>& args, const ToolContext& context);

}  // namespace fractal::cli
