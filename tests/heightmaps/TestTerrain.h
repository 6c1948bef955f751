// A terrain made directly through the synthesis API, as the plug-in's build
// makes it, with what the writers need to know about it.
#pragma once

#include <fractal/Synthesis.h>

#include <cstdint>
#include <vector>

#include "HeightMap.h"

namespace fractal::heightmaps {

template <std::int32_t Size>
struct TestTerrain {
  static constexpr std::int32_t kSize = Size;
  std::vector<float> heights = std::vector<float>(static_cast<std::size_t>(kSize) * kSize);
  MapDescription map;

  TestTerrain() {
    GenerateHeightField(heights.data(), kSize - 1, 346, AmplitudeForMaxHeight(1000), RoughnessExponent(10));
    RescaleAndFlatten(heights.data(), kSize * kSize, 1000, 20);
    map.grid = HeightGrid{heights.data(), kSize, kSize, 30.0f};
    map.range = FindHeightRange(map.grid);
    TerrainEntries entries;
    entries.size = kSize;
    map.entries = entries;
    map.software = "writer test";
  }
};

}  // namespace fractal::heightmaps
