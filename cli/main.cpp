// fractal-terrain: the command-line generator. See TerrainTool.h.
#include <sys/resource.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "MemoryCheck.h"
#include "PendingOutput.h"
#include "TerrainTool.h"

namespace {

// Every output stays open until all are committed together, with two
// descriptors each (the file and its directory): 16 x 16 tiles with their
// normal maps, sidecars or erosion masks need more than the 1024 that a
// process gets by default, so the soft limit rises to the hard one. Where
// it cannot, a run that needs more fails cleanly, as before.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  RaiseOpenFileLimit();
  fractal::heightmaps::RemovePendingOutputsOnSignal();
  const std::vector<std::string> args(argc > 1 ? argv + 1 : argv, argc > 1 ? argv + argc : argv);
  const fractal::cli::ToolContext context{std::cout, std::cerr, isatty(STDERR_FILENO) == 1,
                                          fractal::terrain::AvailableMemory};
  return fractal::cli::RunTerrainTool(args, context);
}
