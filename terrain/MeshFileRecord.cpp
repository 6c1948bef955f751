#include "MeshFileRecord.h"

#include "JsonDescription.h"

namespace fractal::terrain {

meshes::MeshRecord MeshRecordOf(const heightmaps::MapDescription& map,
                                std::optional<std::pair<std::int32_t, std::int32_t>> tile,
                                std::uint64_t triangleBudget) {
  nlohmann::ordered_json extras;
  if (map.entries) extras["entries"] = heightmaps::EntriesJson(*map.entries);
  extras["spacing"] = map.grid.spacing;
  extras["heightRange"] = {{"min", map.range.min}, {"max", map.range.max}};
  if (tile) extras["tile"] = {{"x", tile->first}, {"y", tile->second}};
  if (triangleBudget > 0) extras["triangleBudget"] = triangleBudget;
  return meshes::MeshRecord{map.software, extras.dump()};
}

std::uint64_t MeshPeakBytes(std::uint64_t points) {
  // The errors, and while a mesh is made: its vertex table, its points
  // and triangles, and the vertices as a writer holds them.
  return points * 4 + points * 4 + points * 4 + points * 2 * 12 + points * 32;
}

}  // namespace fractal::terrain
