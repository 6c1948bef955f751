/*
 * Builds the mesh errors of the map, or of each of its tiles, once in the constructor, makes the
 * tiles' shared edges agree, and fixes the error of every level of detail. Write then reads those
 * errors without changing them: for one planned file it extracts each of its levels from its
 * tile's errors and writes an OBJ or glTF file. The constructor must finish before any Write, and
 * MeshOutputs keeps references to the request and the map, which must outlive it. PeakBytes is
 * static and estimates memory from the request alone.
 */
#include "MeshOutputs.h"

#include <algorithm>

#include "MeshFileRecord.h"
#include "OutputWriting.h"
#include "TerrainGeneration.h"
#include "TerrainRequest.h"

namespace fractal::terrain {

using namespace fractal::heightmaps;

MeshOutputs::MeshOutputs(const TerrainRequest& request, const MapDescription& map, const TileLayout& layout)
    : request_(request), map_(map), layout_(layout) {
  // Without a mesh, tiles_ and levelErrors_ stay empty, and a Write would find no tile at index 0
  // (tiles_.at throws).
  if (!request.meshPath) return;
  const std::int32_t across = layout.count, down = layout.count;
  for (std::int32_t y = 0; y < down; ++y) {
    for (std::int32_t x = 0; x < across; ++x) {
      const GridRegion region = layout.Region(x, y);
      // A tile's errors are read in place from the whole grid: the pointer starts at the tile's
      // first point (firstRow * columns + firstColumn) and the map's columns are the row stride.
      // region.columns is the tile's one side, so tiles are square.
      tiles_.push_back(meshes::ComputeMeshErrors(
          map.grid.heights + static_cast<std::size_t>(region.firstRow) * map.grid.columns + region.firstColumn,
          region.columns, static_cast<std::size_t>(map.grid.columns)));
    }
  }
  // Tiles meet where they share an edge; a seamless map's last column and
  // row are its first, so its outer tiles meet across the wrap as well.
  if (tiles_.size() > 1) {
    const bool wraps = NormalEdgesOf(request.entries) == NormalEdges::Wrap;
    const auto tile = [&](std::int32_t x, std::int32_t y) -> meshes::MeshErrors& {
      // The modulo sends the neighbour past the last column or row back to the first, e.g. with 4
      // tiles across, tile(4, y) is tile(0, y); this pairing only happens when the map wraps.
      return tiles_[static_cast<std::size_t>(y % down) * across + x % across];
    };
    for (std::int32_t y = 0; y < down; ++y) {
      for (std::int32_t x = 0; x < across; ++x) {
        if (x + 1 < across || wraps) meshes::ShareColumnEdge(tile(x, y), tile(x + 1, y));
        if (y + 1 < down || wraps) meshes::ShareRowEdge(tile(x, y), tile(x, y + 1));
      }
    }
    // Closing follows only after every edge has been shared. A single tile is neither shared nor
    // closed here.
    for (meshes::MeshErrors& errors : tiles_) meshes::CloseMeshErrors(errors);
  }
  if (request.meshTriangles > 0) {
    double error = 0.0;
    for (const meshes::MeshErrors& errors : tiles_) {
      // The largest of the tiles' budget errors is one error that no tile's own error exceeds, so
      // every tile is extracted with it and shared borders keep matching.
      error = std::max(error, meshes::ErrorForBudget(errors, request.meshTriangles));
    }
    levelErrors_ = {error};
  } else {
    levelErrors_ = request.meshErrors;
  }
}

void MeshOutputs::Write(const PlannedOutput& plan, const std::string& path) const {
  const bool inTile = plan.tileX >= 0;
  // A whole-map plan (tileX -1) reads tile 0, the only one built when the layout has a single
  // tile.
  const std::size_t tileIndex = inTile ? static_cast<std::size_t>(plan.tileY) * layout_.count + plan.tileX : 0;
  const meshes::MeshErrors& errors = tiles_.at(tileIndex);
  const GridRegion region = inTile ? layout_.Region(plan.tileX, plan.tileY) : layout_.Region(0, 0);

  meshes::MeshMap map;
  map.heights = map_.grid.heights;
  map.columns = map_.grid.columns;
  map.rows = map_.grid.rows;
  map.spacing = map_.grid.spacing;
  map.wraps = NormalEdgesOf(request_.entries) == NormalEdges::Wrap;
  const meshes::MeshPart part{region.firstColumn, region.firstRow, region.columns};

  const meshes::MeshRecord record =
      MeshRecordOf(map_, inTile ? std::optional(std::pair(plan.tileX, plan.tileY)) : std::nullopt,
                   request_.meshTriangles);

  std::vector<meshes::MeshLevel> levels;
  // The plan's levels index levelErrors_. A budget gives one error, matching the single level
  // PlanOutputs plans when no errors are listed; an OBJ plan holds one level, hence
  // levels.front().
  for (std::size_t level = plan.meshLevel; level < plan.meshLevel + plan.meshLevels; ++level) {
    levels.push_back({levelErrors_.at(level), meshes::ExtractMesh(errors, levelErrors_.at(level))});
  }
  if (request_.meshFormat == meshes::MeshFormat::Obj) {
    meshes::WriteObj(map, part, levels.front(), record, path);
  } else {
    meshes::WriteGltf(request_.meshFormat, map, part, levels, record, path);
  }
}

std::uint64_t MeshOutputs::PeakBytes(const TerrainRequest& request) {
  if (!request.meshPath) return 0;
  // Both counts are widened before the product, so it cannot overflow 32 bits: 1025 by 1025 is
  // 1050625 points, at 68 bytes each 71442500 bytes.
  return MeshPeakBytes(static_cast<std::uint64_t>(KeptColumns(request.entries)) * KeptRows(request.entries));
}

}  // namespace fractal::terrain
