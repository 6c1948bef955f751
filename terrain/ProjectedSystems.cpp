#include "ProjectedSystems.h"

namespace fractal::terrain {

std::optional<std::string> ProjectedSystemName(std::int32_t code) {
  for (const ProjectedSystemCodes& codes : kProjectedSystems) {
    if (code < codes.first || code > codes.last) continue;
    if (codes.firstZone == 0) return std::string(codes.prefix);
    return codes.prefix + std::to_string(codes.firstZone + code - codes.first) + codes.suffix;
  }
  return std::nullopt;
}

std::string AcceptedProjectedSystems() {
  std::string text;
  for (const ProjectedSystemCodes& codes : kProjectedSystems) {
    if (!text.empty()) text += ", ";
    if (codes.firstZone == 0) {
      text += std::to_string(codes.first) + " (" + codes.prefix + ")";
      continue;
    }
    // "WGS 84 / UTM zone " names the range as "WGS 84 / UTM zones 1N to 60N".
    const std::string prefix = codes.prefix;
    text += std::to_string(codes.first) + "-" + std::to_string(codes.last) + " (" +
            prefix.substr(0, prefix.size() - 1) + "s " + std::to_string(codes.firstZone) + codes.suffix + " to " +
            std::to_string(codes.firstZone + codes.last - codes.first) + codes.suffix + ")";
  }
  return text;
}

}  // namespace fractal::terrain
