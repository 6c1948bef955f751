// What one run is asked to make: the entries, and the files with their
// shapes (format, tiles, rows' order, import target). The front ends make it
// from texts (OutputTexts.h); the pipeline plans, makes and writes from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fractal/MeshFiles.h>

#include "EntryTexts.h"
#include "HeightMap.h"
#include "HeightmapWriters.h"
#include "ImportTargets.h"
#include "NormalMap.h"
#include "SplatMap.h"

namespace fractal::terrain {

struct TerrainRequest : EntryRequest {
  std::optional<std::string> heightmapPath;
  heightmaps::HeightmapFormat heightmapFormat = heightmaps::HeightmapFormat::Png16;  // meaningful with heightmapPath
  std::optional<std::string> previewPath;
  std::optional<std::string> normalMapPath;
  // The erosion's masks, STEM_flow.png, STEM_deposition.png and STEM_wear.png
  // (tiled with the heightmap); needs erosion.
  std::optional<std::string> erosionMasksStem;
  heightmaps::NormalConvention normalConvention = heightmaps::NormalConvention::OpenGl;
  std::int32_t tiles = 0;  // N x N tiles in place of the one heightmap; 0: none
  std::string tileNamePattern;
  heightmaps::RowOrder rowOrder = heightmaps::RowOrder::NorthUp;  // of the heightmaps and the preview
  // Unity flips a heightmap's rows but shows a texture's top row at the
  // north: there the normal map keeps the map's first row on top.
  heightmaps::RowOrder normalMapRowOrder = heightmaps::RowOrder::NorthUp;
  // A mesh of the map (of each tile with tiles): one level of detail per
  // error in meshErrors (in the heights' unit), or, with meshTriangles
  // above 0, the one level of the smallest error within that many triangles.
  std::optional<std::string> meshPath;
  meshes::MeshFormat meshFormat = meshes::MeshFormat::Glb;  // meaningful with meshPath
  std::vector<double> meshErrors;
  std::uint64_t meshTriangles = 0;
  // A splat (weight) map of the map (of each tile with tiles) under
  // splatRules, an RGBA PNG; with splatLayers also each layer's weights as
  // an 8-bit grayscale PNG beside it (SplatLayerPath).
  std::optional<std::string> splatPath;
  heightmaps::SplatRules splatRules = heightmaps::DefaultSplatRules();
  bool splatLayers = false;
  std::optional<ImportTarget> target;
  std::int32_t epsg = 0;  // a projected coordinate system in metres for GeoTIFF; 0: none
  // Where a GeoTIFF puts the map's first (north-west) point; absent: its
  // first column on x = 0, its last row on y = 0.
  std::optional<heightmaps::GroundPoint> origin;
  // A GeoTIFF cloud-optimized at any size (maps above 4097 points a side always are).
  bool cloudOptimized = false;
  heightmaps::GeoTiffCompression geoTiffCompression = heightmaps::GeoTiffCompression::Deflate;
  std::int32_t previewSize = heightmaps::kDefaultPreviewSize;  // longest side in pixels
  // The heightmap written in bands of rows, the map never whole in memory;
  // maps above kLargestGridSize always are.
  bool stream = false;
  // Go on where the files' file systems report too little free space.
  bool ignoreFreeSpace = false;
};

}  // namespace fractal::terrain
