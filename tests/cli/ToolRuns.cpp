#include "ToolRuns.h"

#include <fractal/Synthesis.h>

#include <sstream>

#include "TerrainTool.h"

namespace fractal::cli {

RunResult RunTool(const std::vector<std::string>& args, bool errIsTerminal,
                  std::optional<std::uint64_t> availableMemory) {
  std::ostringstream out;
  std::ostringstream err;
  const ToolContext context{out, err, errIsTerminal, [=] { return availableMemory; }};
  const int exitCode = RunTerrainTool(args, context);
  return {exitCode, out.str(), err.str()};
}

std::vector<float> SynthesisHeights(std::int32_t size, std::int32_t seed, std::int32_t roughness,
                                    std::int32_t maxHeight, std::int32_t glaciation, bool raw) {
  std::vector<float> heights(static_cast<std::size_t>(size) * size);
  GenerateHeightField(heights.data(), size - 1, seed, AmplitudeForMaxHeight(maxHeight), RoughnessExponent(roughness));
  if (!raw) RescaleAndFlatten(heights.data(), size * size, maxHeight, glaciation);
  return heights;
}

}  // namespace fractal::cli
