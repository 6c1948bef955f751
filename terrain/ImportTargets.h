// What the engines and GIS tools that take these heightmaps accept, the
// defaults they need, and their import settings in their own terms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HeightMap.h"
#include "HeightmapWriters.h"
#include "NormalMap.h"

namespace fractal::terrain {

using heightmaps::HeightmapFormat;
using heightmaps::HeightRange;
using heightmaps::ImportSettings;
using heightmaps::NormalConvention;
using heightmaps::RowOrder;

enum class ImportTarget { Unreal, Unity, Godot, Gis };

// "unreal", "unity", "godot" or "gis" (any case); nullopt otherwise.
std::optional<ImportTarget> TargetFromName(std::string_view name);
const char* TargetName(ImportTarget target);

// Landscape sizes Unreal recommends, points per side.
inline constexpr std::int32_t kUnrealSizes[] = {127, 253, 505, 1009, 2017, 4033, 8129};
// The largest Unity terrain heightmap, points per side.
constexpr std::int32_t kUnityLargestSide = 4097;

// The target's choices where the command line leaves them open.
struct TargetDefaults {
  HeightmapFormat format;       // when neither --format nor the extension names one
  RowOrder rowOrder;            // of the heightmaps: Unity's row 0 lies on the terrain's south edge
  std::int32_t size;            // when --size is not given
  NormalConvention normalConvention;  // when --normal-convention is not given
  const char* tileNamePattern;        // when --tile-name is not given
};
TargetDefaults DefaultsFor(ImportTarget target);

// The format of a heightmap named path whose extension names no format of
// ours: r16 for ".raw" (any case), which the engines read as raw 16-bit
// samples; the target's default format otherwise.
HeightmapFormat TargetFormatForPath(ImportTarget target, const std::string& path);

// The formats the target imports, and their names for a message
// ("png or r16").
bool TargetAcceptsFormat(ImportTarget target, HeightmapFormat format);
std::string AcceptedFormatNames(ImportTarget target);

// Why the target cannot take heightmaps of columns x rows points, one per
// tile when tiles > 0 (tileColumns x tileRows each); "" when it can.
std::string TargetSizeProblem(ImportTarget target, std::int32_t tileColumns, std::int32_t tileRows,
                              std::int32_t tiles);

// What the importer needs for a map (or each tile) of columns x rows points
// spaced spacing apart, with the given height range, written in format.
// With tiles > 0, mapPath and tilePattern (as --tile-name takes it) name
// the tiles; epsg is the coordinate system a GeoTIFF records (0: none),
// compression how it is compressed.
struct ImportRequest {
  ImportTarget target;
  HeightmapFormat format;
  std::int32_t columns;
  std::int32_t rows;
  float spacing;
  HeightRange range;
  std::int32_t tiles = 0;
  std::string mapPath;
  std::string tilePattern;
  std::int32_t epsg = 0;
  heightmaps::GeoTiffCompression compression = heightmaps::GeoTiffCompression::Deflate;
  std::optional<heightmaps::GroundPoint> origin = std::nullopt;  // the map's first point; absent: the last row on y = 0
};
ImportSettings ImportSettingsFor(const ImportRequest& request);

// The settings as lines for people, e.g. "  Scale Z: 19.53125".
std::string SettingsText(const ImportSettings& settings);

}  // namespace fractal::terrain
