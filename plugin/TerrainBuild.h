// Builds one terrain on a new host grid.
#pragma once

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
void BuildTerrain(Host& host, const BuildRequest& request);

}  // namespace fractal::plugin
