// fractal-terrain: the command-line generator. See TerrainTool.h.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "MemoryCheck.h"
#include "PendingOutput.h"
#include "TerrainTool.h"

int main(int argc, char** argv) {
  fractal::heightmaps::RemovePendingOutputsOnSignal();
  const std::vector<std::string> args(argc > 1 ? argv + 1 : argv, argc > 1 ? argv + argc : argv);
  const fractal::cli::ToolContext context{std::cout, std::cerr, isatty(STDERR_FILENO) == 1,
                                          fractal::terrain::AvailableMemory};
  return fractal::cli::RunTerrainTool(args, context);
}
