// The writing of a run's planned files from its map, one file at a time
// by its kind: the heightmap or a tile of it, its sidecar, a normal map,
// an erosion mask, a mesh, a splat map, the tile manifest and mosaic, the preview.
#pragma once

#include <string>
#include <vector>

#include "HeightMap.h"
#include "MeshOutputs.h"
#include "NormalMap.h"
#include "OutputPlan.h"
#include "Tiles.h"
#include "WriterThreads.h"

namespace fractal::terrain {

struct MaskMaps;
struct TerrainRequest;

// The map as every file of the request records it: its size and spacing,
// range, entries, software, rows' order, coordinate system and the import
// settings of its target; grid.heights is heights (null where the map is
// not in memory).
heightmaps::MapDescription RecordedMap(const TerrainRequest& request, const float* heights,
                                       heightmaps::HeightRange range, const heightmaps::TileLayout& layout,
                                       const std::string& software);

// How the normals treat the map's edges: wrapped around a seamless map, so
// that its normal map (and every tile of it) is seamless too; one-sided at
// the true edges of a corner of a map.
heightmaps::NormalEdges NormalEdgesOf(const heightmaps::TerrainEntries& entries);

// The tile manifest of the request's tile set: every tile's files and the
// mosaic as plans name them (plans as PlanOutputs gives them).
heightmaps::TileManifest ManifestOf(const TerrainRequest& request, const heightmaps::TileLayout& layout,
                                    const std::vector<PlannedOutput>& plans);

class OutputWriter {
 public:
  // Writes the files of plans (PlanOutputs of request) from map, the whole
  // map as RecordedMap describes it, whose heights are laid out as the
  // files hold them; masks holds the erosion's masks when the request asks
  // for them; tileBuffer has room for one tile of layout, or is null where
  // the one tile is the map. All of them must outlive the writer. Finds
  // the errors of the meshes the request asks for (MeshOutputs).
  OutputWriter(const TerrainRequest& request, const heightmaps::MapDescription& map,
               const heightmaps::TileLayout& layout, const std::vector<PlannedOutput>& plans, const MaskMaps* masks,
               float* tileBuffer, const heightmaps::WriterThreads& threads);

  // Writes plan's file to path, the bytes the same whatever the threads.
  // Throws WriteError.
  void Write(const PlannedOutput& plan, const std::string& path, const heightmaps::RowProgress& progress) const;

 private:
  // The part of the map that the files of plan's tile (or of the whole
  // map) describe, its heights copied into the tile buffer when copy.
  heightmaps::MapDescription PartOf(const PlannedOutput& plan, bool copy) const;

  const TerrainRequest& request_;
  const heightmaps::MapDescription& map_;
  heightmaps::TileLayout layout_;
  heightmaps::TileManifest manifest_;
  const MaskMaps* masks_;
  float* tileBuffer_;
  heightmaps::WriterThreads threads_;
  MeshOutputs meshes_;
};

}  // namespace fractal::terrain
