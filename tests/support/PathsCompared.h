// Which implementations of one step a comparison test ran, and which this
// build or processor lacks: printed, so that every log shows what the run
// covered (a 32-bit build on an AVX-512 machine runs every path as 32-bit code).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace fractal::testing {

struct PathPresence {
  const char* name;
  bool available;
};

inline void PrintPathsCompared(const char* what, const std::vector<PathPresence>& paths) {
  std::string ran, absent;
  for (const PathPresence& path : paths) (path.available ? ran : absent) += std::string(" ") + path.name;
  std::printf("[ PATHS    ] %s compared:%s; not in this build or on this processor:%s\n", what,
              ran.empty() ? " none" : ran.c_str(), absent.empty() ? " none" : absent.c_str());
}

}  // namespace fractal::testing
