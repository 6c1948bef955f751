/*
 * Prints the run's report in two steps. DescribeMap gives the map's lines: its heights, the 16-bit
 * mapping, the corner size and flipped rows. ReportFiles then walks the planned outputs in their
 * order and prints one line for each kind of file. A tiled kind prints only for the plan whose
 * tileX and tileY are both at most 0. That test passes the untiled plan (tileX < 0) and tile (0,
 * 0), so every other tile prints nothing. Each function ends with a flush, so its lines are out
 * before the caller goes on.
 */
#include "RunReport.h"

#include <ostream>
#include <string>

#include "HeightmapWriters.h"
#include "ImportTargets.h"
#include "OutputWriting.h"
#include "WholeMap.h"

namespace fractal::cli {

using namespace fractal::heightmaps;
using namespace fractal::terrain;

void DescribeMap(std::ostream& out, const TerrainRequest& request, const MapDescription& map) {
  const TerrainEntries& entries = request.entries;
  const std::int32_t columns = map.grid.columns;
  const std::int32_t rows = map.grid.rows;
  out << "heights: min " << FloatText(map.range.min) << ", max " << FloatText(map.range.max) << ", spacing "
      << FloatText(entries.spacing) << "\n";
  // Shown only when a heightmap is written in a format that maps heights onto 16 bits. With min 0
  // and max 1000, a stored 32768 is 0 + 32768 * (1000 - 0) / 65535, about 500.01. Tiled runs share
  // one range, which is why the note is added.
  if (request.heightmapPath && FormatUses16BitMapping(request.heightmapFormat)) {
    out << "16-bit mapping: height = " << FloatText(map.range.min) << " + value * ("
        << FloatText(map.range.max) << " - " << FloatText(map.range.min) << ") / 65535"
        << (request.tiles > 0 ? ", the same in every tile" : "") << "\n";
  }
  // A map that is not a whole synthesis is reported as the corner of the entries.size grid. For
  // example, a 1000 x 700 map of a 1025-point map prints "size: 1000 x 700, the first 700 rows and
  // 1000 columns of the 1025-point map".
  if (!IsWholeSynthesis(entries)) {
    out << "size: " << columns << " x " << rows << ", the first " << rows << " rows and " << columns
        << " columns of the " << entries.size << "-point map; only 2^k + 1 squares tile seamlessly\n";
  }
  if (request.rowOrder == RowOrder::SouthUp) {
    // The normal-map remark is added only when a normal map is written and its own row order stays
    // north-up.
    out << "rows: flipped, row 0 of the files is the map's last row"
        << (request.normalMapPath && request.normalMapRowOrder == RowOrder::NorthUp
                ? "; the normal map keeps the first row on top"
                : "")
        << "\n";
  }
  out << std::flush;
}

namespace {

// The heightmap format as the report names it; a GeoTIFF with its
// compression and layout.
std::string HeightmapDescription(const TerrainRequest& request, std::int32_t columns, std::int32_t rows) {
  if (request.heightmapFormat != HeightmapFormat::GeoTiff) return FormatDescription(request.heightmapFormat);
  const bool zstd = request.geoTiffCompression == heightmaps::GeoTiffCompression::Zstd;
  // The suffix follows the tiled flag of the layout chosen for these very dimensions. ReportFiles
  // asks once for the whole map and once for a single tile.
  const bool cloudOptimized = heightmaps::GeoTiffLayoutFor(columns, rows, request.cloudOptimized).tiled;
  return std::string("GeoTIFF float32, ") + (zstd ? "Zstandard" : "DEFLATE") + (cloudOptimized ? ", cloud-optimized" : "");
}

}  // namespace

void ReportFiles(std::ostream& out, const TerrainRequest& request, const TileLayout& layout,
                 const std::vector<PlannedOutput>& plans, const MaskMaps* masks, const MapDescription& map) {
  const std::int32_t columns = map.grid.columns;
  const std::int32_t rows = map.grid.rows;
  const bool tiled = request.tiles > 0;
  const std::string size = std::to_string(columns) + " x " + std::to_string(rows);
  for (const PlannedOutput& plan : plans) {
    switch (plan.kind) {
      case PlannedOutput::Kind::Heightmap:
        // Among the tiles only (0, 0) prints. Its line names its own path and the last tile's
        // path, which TilePath rebuilds from *request.heightmapPath, so that path must be set.
        if (plan.tileX < 0) {
          out << "heightmap: " << plan.path << " (" << HeightmapDescription(request, columns, rows) << ", " << size
              << ")\n";
        } else if (plan.tileX == 0 && plan.tileY == 0) {
          out << "tiles: " << layout.count << " x " << layout.count << " of " << layout.tileColumns << " x "
              << layout.tileRows << " points, sharing their edges ("
              << HeightmapDescription(request, layout.tileColumns, layout.tileRows) << "): " << plan.path << " ... "
              << TilePath(*request.heightmapPath, request.tileNamePattern, layout.count - 1, layout.count - 1)
              << "\n";
        }
        break;
      case PlannedOutput::Kind::Sidecar:
        if (plan.tileX <= 0 && plan.tileY <= 0) {
          out << "sidecar: " << plan.path << (tiled ? " (one per tile)" : "") << "\n";
        }
        break;
      case PlannedOutput::Kind::NormalMap:
        if (plan.tileX <= 0 && plan.tileY <= 0) {
          out << "normal map: " << plan.path << " (tangent space, 8-bit RGB PNG, "
              << (request.normalConvention == NormalConvention::OpenGl ? "OpenGL green up" : "DirectX green down")
              << ", edges " << (NormalEdgesOf(request.entries) == NormalEdges::Wrap ? "wrapped" : "one-sided")
              << (tiled ? ", one per tile" : "") << ")\n";
        }
        break;
      case PlannedOutput::Kind::Manifest:
        out << "manifest: " << plan.path << "\n";
        break;
      case PlannedOutput::Kind::Mosaic:
        out << "mosaic: " << plan.path << " (GDAL virtual mosaic of the tiles)\n";
        break;
      case PlannedOutput::Kind::ErosionMask:
        if (plan.tileX <= 0 && plan.tileY <= 0) {
          // masks is dereferenced here, so a mask plan needs the mask maps passed in. The flow
          // mask is described as ln of drained points up to its range's max, with flowMax as the
          // raw count; every other mask is described as heights from min to max.
          const HeightRange range = masks->Range(plan.mask);
          out << ErosionMaskName(plan.mask) << " mask: " << plan.path << " (16-bit grayscale PNG, "
              << (plan.mask == ErosionMask::Flow
                      ? "ln(points drained) from 0 to " + FloatText(range.max) + " (" + FloatText(masks->flowMax) +
                            " points)"
                      : "height from " + FloatText(range.min) + " to " + FloatText(range.max))
              << " mapped onto 0..65535" << (tiled ? ", the same in every tile" : "") << ")\n";
        }
        break;
      case PlannedOutput::Kind::Mesh:
        if (plan.tileX <= 0 && plan.tileY <= 0) {
          out << "mesh: " << plan.path << " (" << meshes::MeshFormatName(request.meshFormat);
          if (request.meshTriangles > 0) {
            out << ", the finest within " << request.meshTriangles << " triangles";
          } else {
            out << (plan.meshLevels > 1 ? ", levels of error" : ", error");
            // Lists request.meshErrors from index meshLevel up to meshLevel + meshLevels - 1. For
            // example, meshLevel 0, meshLevels 3 and errors 0.5, 2, 8 print ", levels of error 0.5
            // m, 2 m, 8 m".
            for (std::size_t level = plan.meshLevel; level < plan.meshLevel + plan.meshLevels; ++level) {
              out << (level > plan.meshLevel ? ", " : " ") << request.meshErrors[level] << " m";
            }
          }
          out << (tiled ? ", one per tile" : "") << ")\n";
        }
        break;
      case PlannedOutput::Kind::Splat:
        if (plan.tileX <= 0 && plan.tileY <= 0) {
          out << "splat map: " << plan.path << " (8-bit RGBA PNG, " << SplatLayersText(request.splatRules)
              << ", weights summing to 255" << (tiled ? ", one per tile" : "") << ")\n";
        }
        break;
      case PlannedOutput::Kind::SplatLayer:
        if (plan.tileX <= 0 && plan.tileY <= 0) {
          // at() throws std::out_of_range when splatChannel is not an index into the rules'
          // layers.
          out << "splat layer " << request.splatRules.layers.at(plan.splatChannel) << ": " << plan.path
              << " (8-bit grayscale PNG" << (tiled ? ", one per tile" : "") << ")\n";
        }
        break;
      case PlannedOutput::Kind::Preview: {
        // The pixel size comes from the whole map and the requested longest side; this kind has no
        // tile check.
        const PreviewReduction preview = PreviewReductionFor(columns, rows, request.previewSize);
        out << "preview: " << plan.path << " (shaded relief, 8-bit RGB PNG, " << preview.width << " x "
            << preview.height << ")\n";
        break;
      }
    }
  }
  // Printed only when the map carries import settings, and only then is request.target
  // dereferenced.
  if (map.import) out << TargetName(*request.target) << " import settings:\n" << SettingsText(*map.import);
  out << std::flush;
}

}  // namespace fractal::cli
