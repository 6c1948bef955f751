/*
 * Lists every file one run writes, as PlannedOutput values in writing order. Lambdas add each
 * kind's files for one tile, or for the whole map with tile (-1, -1): the heightmap with its
 * sidecar and normal map, erosion masks, meshes and splat maps. A tiled request repeats them tile
 * by tile, row of tiles by row, then adds the manifest and, for GeoTIFF, the mosaic; the preview
 * always comes last and is never tiled. MeshLevelPath names OBJ files per level, and TileLayoutOf
 * gives the tiles the map is cut into.
 */
#include "OutputPlan.h"

#include <algorithm>
#include <filesystem>

#include "StreamingPolicy.h"
#include "TerrainRequest.h"
#include "TileMosaic.h"
#include "Tiles.h"

namespace fractal::terrain {

using namespace fractal::heightmaps;

std::vector<PlannedOutput> PlanOutputs(const TerrainRequest& request) {
  using Kind = PlannedOutput::Kind;
  std::vector<PlannedOutput> outputs;
  // The normalMap argument is read only when a normal map is asked for, so callers pass an empty
  // text otherwise.
  const auto addMapFiles = [&](const std::string& heightmap, const std::string& normalMap, std::int32_t x,
                               std::int32_t y) {
    outputs.push_back({Kind::Heightmap, heightmap, x, y});
    if (FormatHasSidecar(request.heightmapFormat)) outputs.push_back({Kind::Sidecar, SidecarPath(heightmap), x, y});
    if (request.normalMapPath) outputs.push_back({Kind::NormalMap, normalMap, x, y});
  };
  // The masks are cut into tiles with the heightmap and named by the same pattern.
  const auto addMasks = [&](std::int32_t x, std::int32_t y) {
    if (!request.erosionMasksStem) return;
    for (const ErosionMask mask : kErosionMasks) {
      const std::string path = ErosionMaskPath(*request.erosionMasksStem, mask);
      // A whole-map mask (x < 0) keeps its plain name; a tile's is named by the tile pattern.
      outputs.push_back({Kind::ErosionMask, x < 0 ? path : TilePath(path, request.tileNamePattern, x, y), x, y, mask});
    }
  };
  // A glTF file holds every level of detail; OBJ one, so a file per level.
  const auto addMesh = [&](const std::string& path, std::int32_t x, std::int32_t y) {
    if (!request.meshPath) return;
    // At least one level, even when no errors are listed, as with a triangle budget.
    const std::size_t levels = std::max<std::size_t>(request.meshErrors.size(), 1);
    if (request.meshFormat != meshes::MeshFormat::Obj) {
      PlannedOutput mesh{Kind::Mesh, path, x, y};
      mesh.meshLevels = levels;
      outputs.push_back(mesh);
      return;
    }
    // OBJ gets a file per level: three errors and out/land.obj give land.obj, land_lod1.obj and
    // land_lod2.obj.
    for (std::size_t level = 0; level < levels; ++level) {
      PlannedOutput mesh{Kind::Mesh, MeshLevelPath(path, level), x, y};
      mesh.meshLevel = level;
      outputs.push_back(mesh);
    }
  };
  // A splat map is cut into tiles with the heightmap, and its layers' files
  // follow it: a layer's tiles keep the tile's part last (STEM_rock_x0_y0.png),
  // as importers of tiled layers read them.
  const auto addSplat = [&](std::int32_t x, std::int32_t y) {
    if (!request.splatPath) return;
    const auto tiled = [&](const std::string& path) {
      return x < 0 ? path : TilePath(path, request.tileNamePattern, x, y);
    };
    outputs.push_back({Kind::Splat, tiled(*request.splatPath), x, y});
    if (!request.splatLayers) return;
    // One layer file per rule layer, its index kept as the channel it holds.
    for (std::size_t channel = 0; channel < request.splatRules.layers.size(); ++channel) {
      PlannedOutput layer{Kind::SplatLayer, tiled(SplatLayerPath(*request.splatPath, request.splatRules.layers[channel])),
                          x, y};
      layer.splatChannel = channel;
      outputs.push_back(layer);
    }
  };
  if (request.heightmapPath && request.tiles > 0) {
    for (std::int32_t y = 0; y < request.tiles; ++y) {
      for (std::int32_t x = 0; x < request.tiles; ++x) {
        addMapFiles(TilePath(*request.heightmapPath, request.tileNamePattern, x, y),
                    request.normalMapPath ? TilePath(*request.normalMapPath, request.tileNamePattern, x, y) : "",
                    x, y);
        addMasks(x, y);
        if (request.meshPath) addMesh(TilePath(*request.meshPath, request.tileNamePattern, x, y), x, y);
        addSplat(x, y);
      }
    }
    // The manifest and mosaic belong to the set, not to a tile, so they keep tile -1.
    outputs.push_back({Kind::Manifest, TileManifestPath(*request.heightmapPath)});
    // GIS tools open a GeoTIFF set as one map through it.
    if (request.heightmapFormat == HeightmapFormat::GeoTiff) {
      outputs.push_back({Kind::Mosaic, TileMosaicPath(*request.heightmapPath)});
    }
  } else if (request.heightmapPath) {
    addMapFiles(*request.heightmapPath, request.normalMapPath.value_or(""), -1, -1);
    addMasks(-1, -1);
    if (request.meshPath) addMesh(*request.meshPath, -1, -1);
    addSplat(-1, -1);
  } else {
    if (request.normalMapPath) outputs.push_back({Kind::NormalMap, *request.normalMapPath});
    addMasks(-1, -1);
    if (request.meshPath) addMesh(*request.meshPath, -1, -1);
    addSplat(-1, -1);
  }
  if (request.previewPath) outputs.push_back({Kind::Preview, *request.previewPath});
  return outputs;
}

std::string MeshLevelPath(const std::string& path, std::size_t level) {
  if (level == 0) return path;
  // Only the stem changes: "out/land.obj" at level 2 becomes "out/land_lod2.obj"; with no folder,
  // "land.obj" becomes "land_lod2.obj".
  const std::filesystem::path file(path);
  return (file.parent_path() / (file.stem().string() + "_lod" + std::to_string(level) + file.extension().string()))
      .string();
}

TileLayout TileLayoutOf(const TerrainRequest& request) {
  const std::int32_t columns = KeptColumns(request.entries);
  const std::int32_t rows = KeptRows(request.entries);
  // A count of 0 (no tiles) is asked as 1; if the layout is still refused, the whole map becomes
  // the one tile.
  return LayoutTiles(columns, rows, std::max(request.tiles, 1), MostTilesPerSide(request))
      .value_or(TileLayout{1, columns, rows});
}

}  // namespace fractal::terrain
