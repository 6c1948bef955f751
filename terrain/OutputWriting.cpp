/*
 * Writes each planned output file of a run from one map description held in memory. RecordedMap
 * builds the description that every file records. ManifestOf walks the plans once to gather each
 * tile's file names into the tile manifest. OutputWriter then takes one plan at a time and
 * dispatches it by kind to the matching writer. A plan whose tileX is below zero stands for the
 * whole map; any other plan takes its region from the layout. For heightmaps and erosion masks, a
 * tile's values are copied into the single shared tile buffer, so each such copy overwrites the
 * one before.
 */
#include "OutputWriting.h"

#include <filesystem>
#include <optional>

#include "ErosionMaskFiles.h"
#include "HeightmapWriters.h"
#include "TerrainRequest.h"
#include "TileMosaic.h"
#include "WholeMap.h"

namespace fractal::terrain {

using namespace fractal::heightmaps;
namespace {

// Keeps only the last path component, because the manifest and the sidecar name files that lie
// beside them.
std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The masks a splat map's rules read, where the map was eroded and its masks kept.
SplatMasks SplatMasksOf(const MaskMaps* masks) {
  SplatMasks splat;
  // With no masks, every field keeps its default, so the splat rules get no erosion values or
  // ranges.
  if (masks == nullptr) return splat;
  splat.flow = masks->Values(ErosionMask::Flow);
  splat.deposition = masks->Values(ErosionMask::Deposition);
  splat.wear = masks->Values(ErosionMask::Wear);
  splat.flowRange = masks->Range(ErosionMask::Flow);
  splat.depositionRange = masks->Range(ErosionMask::Deposition);
  splat.wearRange = masks->Range(ErosionMask::Wear);
  return splat;
}

}  // namespace

// The grid's size comes from KeptColumns and KeptRows of the entries, and its heights pointer is
// passed through as given.
MapDescription RecordedMap(const TerrainRequest& request, const float* heights, HeightRange range,
                           const TileLayout& layout, const std::string& software) {
  const TerrainEntries& entries = request.entries;
  MapDescription map;
  map.grid = HeightGrid{heights, KeptColumns(entries), KeptRows(entries), entries.spacing};
  map.range = range;
  map.entries = entries;
  map.software = software;
  map.rowOrder = request.rowOrder;
  map.epsg = request.epsg;
  map.origin = request.origin;
  map.cloudOptimized = request.cloudOptimized;
  map.compression = request.geoTiffCompression;
  // The import settings are built only when a target is named, and they read map.range, so the
  // range must be set before this point. A request with no heightmap path passes an empty string.
  if (request.target) {
    map.import = ImportSettingsFor({*request.target, request.heightmapFormat, layout.tileColumns, layout.tileRows,
                                    entries.spacing, map.range, request.tiles, request.heightmapPath.value_or(""),
                                    request.tileNamePattern, request.epsg, request.geoTiffCompression,
                                    request.origin});
  }
  return map;
}

NormalEdges NormalEdgesOf(const TerrainEntries& entries) {
  // Entries of a whole synthesis wrap their edges; any other entries clamp them.
  return IsWholeSynthesis(entries) ? NormalEdges::Wrap : NormalEdges::Clamp;
}

TileManifest ManifestOf(const TerrainRequest& request, const TileLayout& layout,
                        const std::vector<PlannedOutput>& plans) {
  // The normal convention is recorded only when a normal map path is requested; otherwise it stays
  // empty.
  TileManifest manifest{layout, request.tileNamePattern, request.heightmapFormat,
                        request.normalMapPath ? std::optional(request.normalConvention) : std::nullopt, {}};
  manifest.normalMapRowOrder = request.normalMapRowOrder;
  if (request.splatPath) manifest.splatChannels = SplatLayersText(request.splatRules);
  // Each tile's files follow its heightmap in the plan.
  for (const PlannedOutput& plan : plans) {
    // The mosaic is recorded before the tile check, so a mosaic plan counts whether or not it
    // carries a tile.
    if (plan.kind == PlannedOutput::Kind::Mosaic) manifest.mosaic = FileName(plan.path);
    // Files of the whole map (tileX below zero) get no tile entry in the manifest.
    if (plan.tileX < 0) continue;
    switch (plan.kind) {
      case PlannedOutput::Kind::Heightmap:
        manifest.tiles.push_back({plan.tileX, plan.tileY, FileName(plan.path), "", "", {}, {}});
        break;
      // tiles.back() requires the tile's heightmap plan to have come earlier in the plans, or the
      // vector is empty.
      case PlannedOutput::Kind::Sidecar: manifest.tiles.back().sidecar = FileName(plan.path); break;
      case PlannedOutput::Kind::NormalMap: manifest.tiles.back().normalMap = FileName(plan.path); break;
      case PlannedOutput::Kind::ErosionMask:
        manifest.tiles.back().erosionMasks.push_back({ErosionMaskName(plan.mask), FileName(plan.path)});
        break;
      case PlannedOutput::Kind::Mesh: manifest.tiles.back().meshes.push_back(FileName(plan.path)); break;
      case PlannedOutput::Kind::Splat: manifest.tiles.back().splat = FileName(plan.path); break;
      case PlannedOutput::Kind::SplatLayer:
        manifest.tiles.back().splatLayers.push_back(
            {request.splatRules.layers.at(plan.splatChannel), FileName(plan.path)});
        break;
      case PlannedOutput::Kind::Manifest:
      case PlannedOutput::Kind::Mosaic:
      case PlannedOutput::Kind::Preview: break;
    }
  }
  return manifest;
}

// The manifest is built once here from the plans; Write later uses it for the manifest and mosaic
// files.
OutputWriter::OutputWriter(const TerrainRequest& request, const MapDescription& map, const TileLayout& layout,
                           const std::vector<PlannedOutput>& plans, const MaskMaps* masks, float* tileBuffer,
                           const WriterThreads& threads)
    : request_(request),
      map_(map),
      layout_(layout),
      manifest_(ManifestOf(request, layout, plans)),
      masks_(masks),
      tileBuffer_(tileBuffer),
      threads_(threads),
      meshes_(request, map, layout) {}

MapDescription OutputWriter::PartOf(const PlannedOutput& plan, bool copy) const {
  // The whole map is returned unchanged, so no copy is made even when copy is set.
  if (plan.tileX < 0) return map_;
  const GridRegion region = layout_.Region(plan.tileX, plan.tileY);
  MapDescription part = TilePart(map_, region);
  // Without a buffer, the part's heights stay as TilePart sets them.
  if (copy && tileBuffer_ != nullptr) {
    CopyRegion(map_.grid, region, tileBuffer_);
    part.grid.heights = tileBuffer_;
  }
  return part;
}

void OutputWriter::Write(const PlannedOutput& plan, const std::string& path, const RowProgress& progress) const {
  const bool inTile = plan.tileX >= 0;
  // Normal maps, splat maps and masks take the whole map and write only this region; for a
  // whole-map plan it is the full grid.
  const GridRegion region =
      inTile ? layout_.Region(plan.tileX, plan.tileY) : GridRegion{0, 0, map_.grid.columns, map_.grid.rows};
  switch (plan.kind) {
    case PlannedOutput::Kind::Heightmap:
      WriteHeightmap(request_.heightmapFormat, PartOf(plan, true), path, progress, threads_);
      break;
    case PlannedOutput::Kind::Sidecar: {
      // The sidecar names the heightmap file beside it: the tile's, or the map's.
      const std::string dataFile =
          inTile ? TilePath(*request_.heightmapPath, request_.tileNamePattern, plan.tileX, plan.tileY)
                 : *request_.heightmapPath;
      // The sidecar gets the part's description with copy off, so the tile buffer is left
      // untouched.
      WriteSidecar(request_.heightmapFormat, PartOf(plan, false), FileName(dataFile), path);
      break;
    }
    case PlannedOutput::Kind::NormalMap:
      WriteNormalMap(map_, request_.normalConvention, request_.normalMapRowOrder, NormalEdgesOf(request_.entries),
                     region, path, progress, threads_);
      break;
    // A splat map is a texture: its rows run as the normal map's.
    case PlannedOutput::Kind::Splat:
      WriteSplatMap(map_, NormalEdgesOf(request_.entries), request_.splatRules, SplatMasksOf(masks_),
                    request_.normalMapRowOrder, region, path, progress, threads_);
      break;
    case PlannedOutput::Kind::SplatLayer:
      WriteSplatLayer(map_, NormalEdgesOf(request_.entries), request_.splatRules, SplatMasksOf(masks_),
                      request_.normalMapRowOrder, region, plan.splatChannel, path, progress, threads_);
      break;
    case PlannedOutput::Kind::Manifest:
      WriteTileManifest(manifest_, map_, path);
      break;
    case PlannedOutput::Kind::Mosaic:
      WriteTileMosaic(manifest_, map_, path);
      break;
    case PlannedOutput::Kind::Preview:
      WritePreview(map_, path, progress, threads_, request_.previewSize);
      break;
    case PlannedOutput::Kind::Mesh:
      // A MeshError is rethrown as a WriteError so that Write keeps to the one exception type,
      // with its message naming plan.path.
      try {
        meshes_.Write(plan, path);
      } catch (const meshes::MeshError& error) {
        throw WriteError("cannot write '" + plan.path + "': " + error.what());
      }
      break;
    case PlannedOutput::Kind::ErosionMask: {
      // Needs a non-null masks_ whenever a mask plan is present.
      ErosionMaskDescription mask{plan.mask,
                                  {masks_->Values(plan.mask), map_.grid.columns, map_.grid.rows, map_.grid.spacing},
                                  masks_->Range(plan.mask),
                                  masks_->flowMax,
                                  map_.entries,
                                  map_.software,
                                  map_.rowOrder};
      if (inTile) {
        // A tile maps its values over the whole mask's range, as a heightmap tile does.
        if (tileBuffer_ != nullptr) {
          CopyRegion(mask.grid, region, tileBuffer_);
          mask.grid.heights = tileBuffer_;
        }
        mask.grid.columns = region.columns;
        mask.grid.rows = region.rows;
      }
      WriteErosionMask(mask, path, progress, threads_);
      break;
    }
  }
}

}  // namespace fractal::terrain
