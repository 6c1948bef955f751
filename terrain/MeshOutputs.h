// The meshes of a run: the errors of the map or of each of its tiles, the
// tiles' shared edges made one (across the wrap of a seamless map too), so
// that neighbouring meshes have the same border vertices at every level;
// then each planned mesh file written from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <fractal/MeshFiles.h>

#include "HeightMap.h"
#include "OutputPlan.h"
#include "Tiles.h"

namespace fractal::terrain {

struct TerrainRequest;

class MeshOutputs {
 public:
  // The errors of every tile of layout (or of the whole map), when request
  // asks for a mesh; nothing otherwise. map's grid must hold the whole map,
  // north-up. Throws MeshError for a map that cannot be triangulated.
  MeshOutputs(const TerrainRequest& request, const heightmaps::MapDescription& map,
              const heightmaps::TileLayout& layout);

  // The errors of the levels: the request's, or for a triangle budget the
  // smallest error within it in every tile (one error, so tiles still meet).
  const std::vector<double>& LevelErrors() const { return levelErrors_; }

  // Writes plan's mesh file (Kind::Mesh) to path. Throws MeshError (a mesh
  // beyond the format's limits) and WriteError.
  void Write(const PlannedOutput& plan, const std::string& path) const;

  // Bytes the meshes take beside the map: the errors (4 bytes a point) and
  // the largest mesh made at once (at most every point, 32 bytes each in
  // memory, and 2 triangles a square, 12 bytes each), with its vertex table.
  static std::uint64_t PeakBytes(const TerrainRequest& request);

 private:
  const TerrainRequest& request_;
  const heightmaps::MapDescription& map_;
  heightmaps::TileLayout layout_;
  std::vector<meshes::MeshErrors> tiles_;  // row of tiles by row
  std::vector<double> levelErrors_;
};

}  // namespace fractal::terrain
