/*
 * Turns the command line's texts into a TerrainRequest, refusing each bad or inconsistent option
 * with a UsageError whose message names the option and what it accepts. ConvertRequest sets the
 * target, then the entries (a target's size when none is given), then ConvertOutputs, which checks
 * options in a fixed order because later checks read fields earlier ones set: the heightmap and
 * its format before tiles, tiles before the mesh, every file before the streaming check and the
 * check of all planned paths. RequestFromTexts and OutputsFromTexts return the refusal's message
 * instead of throwing. EpsgFromText and OriginFromText likewise return a refusal text.
 */
#include "OutputTexts.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "Conversions.h"
#include "OutputPlan.h"
#include "ProjectedSystems.h"
#include "StreamingPolicy.h"
#include "TerrainGeneration.h"
#include "Tiles.h"

namespace fractal::terrain {

using namespace fractal::heightmaps;
namespace {

void CheckOutputPath(const std::string& option, const std::string& path) {
  if (path.empty()) throw UsageError{option + ": the file name is empty; give a file name"};
  // With the error_code form, a path whose status cannot be read counts as no directory and passes
  // here.
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    throw UsageError{option + ": '" + path + "' is a directory; give a file name"};
  }
}


// The divisors of value up to most, as "1, 2, 4, 8".
std::string Divisors(std::int32_t value, std::int32_t most) {
  std::string text;
  // Tries every candidate up to the smaller of value and most: Divisors(1024, 16) gives "1, 2, 4,
  // 8, 16".
  for (std::int32_t d = 1; d <= value && d <= most; ++d) {
    if (value % d == 0) text += (text.empty() ? "" : ", ") + std::to_string(d);
  }
  return text;
}

std::int32_t GreatestCommonDivisor(std::int32_t a, std::int32_t b) {
  // Euclid's remainders: (1024, 512) gives 1024 % 512 = 0, then a = 512 and b = 0, so 512; with b
  // 0 from the start, a itself.
  while (b != 0) {
    const std::int32_t rest = a % b;
    a = b;
    b = rest;
  }
  return a;
}

void ConvertTiles(const OutputTexts& texts, TerrainRequest& request) {
  if (!texts.tilesGiven) {
    // --tile-name without --tiles is refused rather than ignored.
    if (texts.tileNameGiven) throw UsageError{"--tile-name: no tiles to name; give --tiles N as well"};
    return;
  }
  if (!texts.outputGiven) throw UsageError{"--tiles: no heightmap to cut into tiles; give -o FILE as well"};
  const std::int32_t columns = KeptColumns(request.entries);
  const std::int32_t rows = KeptRows(request.entries);
  // Tiles share their edge points, so counts must divide the steps, columns - 1 and rows - 1: 1025
  // by 513 gives the divisor 512 of 1024 and 512.
  const std::int32_t common = GreatestCommonDivisor(columns - 1, rows - 1);
  const std::int32_t most = MostTilesPerSide(request);
  // The streamed limit is mentioned only when most is the in-memory limit, the case in which
  // --stream could raise it.
  const std::string limit = "be at most " + std::to_string(most) +
                            (most == kMostTilesPerSide
                                 ? " (" + std::to_string(kMostStreamedTilesPerSide) + " written in bands, --stream)"
                                 : "");
  std::string accepted;
  if (columns == rows) {
    accepted = "the number of tiles per side must divide " + std::to_string(columns - 1) +
               " (points per side - 1) and " + limit + ": give one of " + Divisors(common, most);
  } else {
    accepted = "the number of tiles per side must divide both " + std::to_string(columns - 1) + " and " +
               std::to_string(rows - 1) + " (columns - 1 and rows - 1) and " + limit;
    // With common 1 no count but 1 divides both sides, so the message suggests leaving out --tiles
    // or a size with a common divisor.
    accepted += common == 1 ? "; only 1 does (the whole map as one tile): leave out --tiles, or give a size "
                              "whose columns - 1 and rows - 1 have a common divisor"
                            : ": give one of " + Divisors(common, most);
  }
  const std::int32_t tiles = Convert("--tiles", texts.tiles, settings::StrToInt, accepted);
  // The number is checked again by LayoutTiles with the same most, so a parsed count that does not
  // divide the sides or exceeds most is refused with the same guidance.
  if (!LayoutTiles(columns, rows, tiles, most)) {
    throw UsageError{"--tiles: '" + texts.tiles + "' is not accepted; " + accepted};
  }
  request.tiles = tiles;
  // Pattern precedence: --tile-name as given, else the target's default, else the tool's default.
  request.tileNamePattern = texts.tileNameGiven ? texts.tileName
                            : request.target    ? DefaultsFor(*request.target).tileNamePattern
                                                : kDefaultTileNamePattern;
  const std::string problem = TileNamePatternProblem(request.tileNamePattern);
  if (!problem.empty()) {
    throw UsageError{"--tile-name: '" + texts.tileName + "' is not accepted: " + problem +
                     "; give a name with {x} and {y} (the tile's column and row) and, if wanted, {stem} (the "
                     "name of -o FILE without its extension), e.g. {stem}_x{x}_y{y}"};
  }
}


// --mesh and its options into request, checked against its entries and
// files; throws UsageError.
void ConvertMesh(const OutputTexts& texts, TerrainRequest& request) {
  // Each option that only shapes a mesh is refused when no --mesh is given.
  const std::pair<bool, const char*> needMesh[] = {{texts.meshFormatGiven, "--mesh-format"},
                                                   {texts.meshErrorGiven, "--mesh-error"},
                                                   {texts.meshLodsGiven, "--mesh-lods"},
                                                   {texts.meshTrianglesGiven, "--mesh-triangles"}};
  if (!texts.meshGiven) {
    for (const auto& [given, option] : needMesh) {
      if (given) throw UsageError{std::string(option) + ": no mesh to apply it to; give --mesh FILE as well"};
    }
    return;
  }
  CheckOutputPath("--mesh", texts.mesh);
  std::optional<meshes::MeshFormat> format;
  if (texts.meshFormatGiven) {
    format = meshes::MeshFormatFromName(texts.meshFormat);
    // An explicit --mesh-format overrides the extension; only when it is absent is the format read
    // from the file name.
    if (!format) throw UsageError{"--mesh-format: '" + texts.meshFormat + "' is not accepted; give glb, gltf or obj"};
  } else {
    format = meshes::MeshFormatFromName(std::filesystem::path(texts.mesh).extension().string());
    if (!format) {
      throw UsageError{"--mesh: cannot tell the format of '" + texts.mesh +
                       "' from its extension; name it .glb, .gltf or .obj, or give --mesh-format"};
    }
  }
  // The three options are exclusive, so at most one may be given.
  if ((texts.meshErrorGiven ? 1 : 0) + (texts.meshLodsGiven ? 1 : 0) + (texts.meshTrianglesGiven ? 1 : 0) > 1) {
    throw UsageError{"--mesh-error, --mesh-lods and --mesh-triangles each set the mesh's levels; give one of them"};
  }
  const TerrainEntries& entries = request.entries;
  const std::int32_t columns = KeptColumns(entries), rows = KeptRows(entries);
  if (columns != rows) {
    throw UsageError{"--mesh: a mesh needs a square map of 2^k + 1 points per side, since its triangles are halved "
                     "down to single grid steps; " + SizeText(entries) + " is not one: give e.g. --size 1025"};
  }
  // The side checked is a tile's when tiled: 1025 points in 4 tiles gives (1024 / 4) + 1 = 257.
  // This reads request.tiles, so ConvertTiles must run first.
  const std::int32_t side = request.tiles > 0 ? (columns - 1) / request.tiles + 1 : columns;
  const std::string sizeProblem = meshes::GridSizeProblem(side);
  if (!sizeProblem.empty()) {
    throw UsageError{"--mesh: " + sizeProblem + (request.tiles > 0 ? " (per tile)" : "") +
                     ": give --size 2^k + 1, e.g. 1025"};
  }
  // Written as !(spacing > 0) so that NaN is refused along with zero and negatives.
  if (!(entries.spacing > 0)) {
    throw UsageError{"--spacing: '" + FloatText(entries.spacing) +
                     "' is not accepted with --mesh, whose points it places; give a distance above 0, e.g. 30"};
  }
  // A mesh stays north-up, so both a flip asked for and a target whose rows run south-up are
  // refused.
  if (texts.flipRows || (request.target && DefaultsFor(*request.target).rowOrder == RowOrder::SouthUp)) {
    throw UsageError{"--mesh: a mesh is in the map's own frame, its first row on the north edge; leave out " +
                     std::string(texts.flipRows ? "--flip-rows" : "--target unity, which flips the rows,") +
                     " or write the mesh in a run of its own"};
  }
  request.meshPath = texts.mesh;
  request.meshFormat = *format;
  // Only one branch applies: a triangle budget, else --mesh-lods, else --mesh-error's text, used
  // even when it was not given.
  if (texts.meshTrianglesGiven) {
    const std::string accepted = "a mesh has at least 2 triangles: give a whole number from 2 to 2147483647";
    const std::int32_t budget = Convert("--mesh-triangles", texts.meshTriangles, settings::StrToInt, accepted);
    // A budget below 2 is refused before the cast, so the unsigned value is always at least 2.
    if (budget < 2) throw UsageError{"--mesh-triangles: '" + texts.meshTriangles + "' is not accepted; " + accepted};
    request.meshTriangles = static_cast<std::uint64_t>(budget);
  } else if (texts.meshLodsGiven) {
    request.meshErrors = ConvertMeshErrors("--mesh-lods", texts.meshLods, true);
  } else {
    request.meshErrors = ConvertMeshErrors("--mesh-error", texts.meshError, false);
  }
}

// --splat and its options into request; throws UsageError.
void ConvertSplat(const OutputTexts& texts, TerrainRequest& request) {
  if (!texts.splatGiven) {
    if (texts.splatRulesGiven) throw UsageError{"--splat-rules: no splat map to apply them to; give --splat FILE as well"};
    // Both splat options without --splat are refused rather than ignored.
    if (texts.splatLayers) throw UsageError{"--splat-layers: no splat map to split; give --splat FILE as well"};
    return;
  }
  CheckOutputPath("--splat", texts.splat);
  request.splatPath = texts.splat;
  request.splatLayers = texts.splatLayers;
  // Without --splat-rules, request.splatRules keeps its default; a rules error is rethrown naming
  // the option and file.
  if (texts.splatRulesGiven) {
    try {
      request.splatRules = ReadSplatRules(texts.splatRules);
    } catch (const SplatRulesError& error) {
      throw UsageError{"--splat-rules: '" + texts.splatRules + "': " + error.what()};
    }
  }
}

// --target into request; throws UsageError.
void ConvertTarget(const OutputTexts& texts, TerrainRequest& request) {
  if (!texts.targetGiven) return;
  request.target = TargetFromName(texts.target);
  // An unknown name gives an empty target, which is refused here.
  if (!request.target) {
    throw UsageError{"--target: '" + texts.target + "' is not accepted; give unreal, unity, godot or gis"};
  }
}

// The output files into request, checked against its entries; throws UsageError.
void ConvertOutputs(const OutputTexts& texts, TerrainRequest& request) {
  request.stream = texts.stream;
  request.ignoreFreeSpace = texts.ignoreFreeSpace;
  ConvertTarget(texts, request);
  const TerrainEntries& entries = request.entries;
  // At least one of six output options must be given, or there is nothing to write.
  if (!texts.outputGiven && !texts.previewGiven && !texts.normalMapGiven && !texts.erosionMasksGiven &&
      !texts.meshGiven && !texts.splatGiven) {
    throw UsageError{"nothing to write; give -o FILE for a heightmap, --preview FILE for a picture, "
                     "--normal-map FILE for a normal map, --mesh FILE for a mesh and/or --splat FILE for a splat "
                     "map"};
  }
  if (texts.formatGiven && !texts.outputGiven) {
    throw UsageError{"--format: no heightmap to apply it to; give -o FILE as well"};
  }
  if (texts.previewSizeGiven && !texts.previewGiven) {
    throw UsageError{"--preview-size: no preview to apply it to; give --preview FILE as well"};
  }
  // The preview size is converted and range-checked whether or not a preview is written.
  request.previewSize =
      ConvertInRange("--preview-size", texts.previewSize, heightmaps::kSmallestPreviewSize, kLargestGridSize);
  if (texts.outputGiven) {
    CheckOutputPath("-o", texts.output);
    std::optional<HeightmapFormat> format;
    if (texts.formatGiven) {
      format = FormatFromName(texts.format);
      if (!format) {
        throw UsageError{"--format: '" + texts.format + "' is not accepted; give png, r16, r32, exr or tif"};
      }
    } else {
      // The extension comes first; only when it tells nothing does a target's own mapping get a
      // say.
      format = FormatFromPath(texts.output);
      // A target knows what its importer takes, e.g. a .raw is r16.
      if (!format && request.target) format = TargetFormatForPath(*request.target, texts.output);
      if (!format) {
        throw UsageError{"-o: cannot tell the format of '" + texts.output +
                         "' from its extension; name it .png, .r16, .r32, .exr or .tif, or give --format"};
      }
    }
    if (request.target && !TargetAcceptsFormat(*request.target, *format)) {
      throw UsageError{std::string("--target ") + TargetName(*request.target) + ": it does not import " +
                       FormatName(*format) + " heightmaps; give " + AcceptedFormatNames(*request.target)};
    }
    // A GeoTIFF is always written north-up, so --flip-rows with it is refused.
    if (*format == HeightmapFormat::GeoTiff && texts.flipRows) {
      throw UsageError{"--flip-rows: a GeoTIFF is north-up, its first row on the north edge, as GIS tools "
                       "expect; leave out --flip-rows, or give another format"};
    }
    // A GeoTIFF's pixel size and every target's scales are the spacing;
    // the other formats merely record it.
    if ((*format == HeightmapFormat::GeoTiff || request.target) && !(entries.spacing > 0)) {
      throw UsageError{"--spacing: '" + FloatText(entries.spacing) + "' is not accepted " +
                       (request.target ? std::string("with --target ") + TargetName(*request.target)
                                       : std::string("for a GeoTIFF, whose pixel size it is")) +
                       "; give a distance above 0, e.g. 30"};
    }
    request.heightmapPath = texts.output;
    request.heightmapFormat = *format;
  }
  // Tiles need the heightmap's path and the target already set, which the steps above provide.
  ConvertTiles(texts, request);
  if (texts.previewGiven) {
    CheckOutputPath("--preview", texts.preview);
    request.previewPath = texts.preview;
  }
  if (texts.normalMapGiven) {
    CheckOutputPath("--normal-map", texts.normalMap);
    request.normalMapPath = texts.normalMap;
  }
  if (texts.erosionMasksGiven) {
    // An erosion strength of 0 means no erosion, so there are no masks to write.
    if (entries.erosion.strength == 0) {
      throw UsageError{"--erosion-masks: erosion is off; give --erosion N (1 to 100) as well"};
    }
    // An empty text or one ending in '/' names only a folder, leaving no stem for the masks'
    // names.
    if (texts.erosionMasks.empty() || texts.erosionMasks.back() == '/') {
      throw UsageError{"--erosion-masks: '" + texts.erosionMasks +
                       "' names no file; give the start of the masks' file names, e.g. out/land for "
                       "out/land_flow.png"};
    }
    request.erosionMasksStem = texts.erosionMasks;
  }
  if (texts.normalConventionGiven) {
    if (!texts.normalMapGiven) {
      throw UsageError{"--normal-convention: no normal map to apply it to; give --normal-map FILE as well"};
    }
    // Names are compared in lower case, so OpenGL and opengl are the same.
    const std::string name = heightmaps::LowerCase(texts.normalConvention);
    if (name == "opengl") {
      request.normalConvention = NormalConvention::OpenGl;
    } else if (name == "directx") {
      request.normalConvention = NormalConvention::DirectX;
    } else {
      throw UsageError{"--normal-convention: '" + texts.normalConvention +
                       "' is not accepted; give opengl (green up) or directx (green down)"};
    }
  }
  if (texts.epsgGiven) {
    // Reads the format set above, so --epsg needs -o to have been converted first.
    if (!request.heightmapPath || request.heightmapFormat != HeightmapFormat::GeoTiff) {
      throw UsageError{"--epsg: only a GeoTIFF records a coordinate system; give -o FILE.tif as well"};
    }
    const ConvertedEpsg code = EpsgFromText(texts.epsg);
    if (!code.code) throw UsageError{code.refusal};
    request.epsg = *code.code;
  }
  if (texts.originGiven) {
    // A map without a system is placed all the same: in a local frame, as
    // beside another raster or a site plan.
    if (!request.heightmapPath || request.heightmapFormat != HeightmapFormat::GeoTiff) {
      throw UsageError{"--origin: only a GeoTIFF (and its tiles' mosaic) places the map on the ground; give -o "
                       "FILE.tif as well"};
    }
    const ConvertedOrigin origin = OriginFromText(texts.origin);
    if (!origin.origin) throw UsageError{origin.refusal};
    request.origin = origin.origin;
  }
  // Mesh conversion reads request.tiles, set by ConvertTiles above.
  ConvertMesh(texts, request);
  ConvertSplat(texts, request);
  if (texts.compressionGiven) {
    if (!request.heightmapPath || request.heightmapFormat != HeightmapFormat::GeoTiff) {
      throw UsageError{"--compression: only a GeoTIFF's compression can be chosen; give -o FILE.tif as well"};
    }
    const std::string name = heightmaps::LowerCase(texts.compression);
    if (name == "deflate") {
      request.geoTiffCompression = GeoTiffCompression::Deflate;
    } else if (name == "zstd") {
      request.geoTiffCompression = GeoTiffCompression::Zstd;
    } else {
      throw UsageError{"--compression: '" + texts.compression + "' is not accepted; give deflate or zstd"};
    }
  }
  if (texts.cog) {
    if (!request.heightmapPath || request.heightmapFormat != HeightmapFormat::GeoTiff) {
      throw UsageError{"--cog: only a GeoTIFF can be cloud-optimized; give -o FILE.tif as well"};
    }
    request.cloudOptimized = true;
  }
  // Rows follow --flip-rows for both files unless a south-up target changes them below.
  request.rowOrder = texts.flipRows ? RowOrder::SouthUp : RowOrder::NorthUp;
  request.normalMapRowOrder = request.rowOrder;
  if (request.target && !request.heightmapPath) {
    throw UsageError{"--target: no heightmap to set up for it; give -o FILE as well"};
  }
  if (request.target) {
    const TargetDefaults defaults = DefaultsFor(*request.target);
    // A south-up target flips the heightmap's rows but leaves the normal map north-up.
    if (defaults.rowOrder == RowOrder::SouthUp) {
      request.rowOrder = RowOrder::SouthUp;
      request.normalMapRowOrder = RowOrder::NorthUp;
    }
    // A --normal-convention given on the command line wins over the target's default.
    if (!texts.normalConventionGiven) request.normalConvention = defaults.normalConvention;
    const auto layout =
        LayoutTiles(KeptColumns(entries), KeptRows(entries), std::max(request.tiles, 1), MostTilesPerSide(request));
    // The target's size rule is checked against one tile's columns and rows, or the whole map's
    // when there are no tiles.
    const std::string problem = TargetSizeProblem(*request.target, layout->tileColumns, layout->tileRows,
                                                  request.tiles);
    if (!problem.empty()) throw UsageError{problem};
  }

  // A non-empty problem names an output that cannot be written in bands; it refuses maps above the
  // in-memory limit, and --stream at any size.
  const std::string streamingProblem = StreamingProblem(request);
  if (!streamingProblem.empty() && entries.size > kLargestGridSize) {
    throw UsageError{"--size: '" + SizeText(entries) + "' is not accepted for " + streamingProblem +
                     ". Maps above " + std::to_string(kLargestGridSize) +
                     " points per side are written in bands of rows, without erosion, up to " + std::to_string(kLargestStreamedGridSize) +
                     " points per side; otherwise give points per side from " + std::to_string(kSmallestMapSide) +
                     " to " + std::to_string(kLargestGridSize) + " (2^k + 1 from " +
                     std::to_string(kSmallestGridSize) + " makes a whole seamless map)"};
  }
  if (!streamingProblem.empty() && request.stream) {
    throw UsageError{"--stream: not available for " + streamingProblem};
  }

  // Two spellings of one file are refused when the outputs are claimed,
  // where the files' identities are known.
  for (const PlannedOutput& output : PlanOutputs(request)) {
    // Every planned path is checked, including the derived ones (tiles, sidecars, mesh levels,
    // layers), each under its option's name; heightmap, sidecar, manifest and mosaic fall under
    // -o.
    CheckOutputPath(output.kind == PlannedOutput::Kind::Preview       ? "--preview"
                    : output.kind == PlannedOutput::Kind::NormalMap   ? "--normal-map"
                    : output.kind == PlannedOutput::Kind::ErosionMask ? "--erosion-masks"
                    : output.kind == PlannedOutput::Kind::Mesh        ? "--mesh"
                    : output.kind == PlannedOutput::Kind::Splat       ? "--splat"
                    : output.kind == PlannedOutput::Kind::SplatLayer  ? "--splat-layers"
                                                                      : "-o",
                    output.path);
  }
}

// A conversion's result, with its refusal's message in place of an exception.
template <typename Texts>
ConvertedTexts Converted(void (*convert)(const Texts&, TerrainRequest&), const Texts& texts) {
  // The request starts empty; on a refusal the partly filled request is dropped and only the
  // message is returned.
  ConvertedTexts converted{TerrainRequest{}, {}};
  try {
    convert(texts, *converted.request);
  } catch (const UsageError& error) {
    return ConvertedTexts{std::nullopt, error.message};
  }
  return converted;
}

void ConvertRequest(const RequestTexts& texts, TerrainRequest& request) {
  // The target is converted first so that its default size can stand in for a missing --size.
  ConvertTarget(texts, request);
  // A target picks its own size when none is given.
  EntryTexts entries = texts;
  if (request.target && !texts.sizeGiven) entries.size = std::to_string(DefaultsFor(*request.target).size);
  // The tool writes maps above the in-memory limit in bands of rows, for
  // the outputs that can be (checked with the outputs).
  const ConvertedEntries converted = EntriesFromTexts(entries, kLargestMapSide);
  if (!converted.request) throw UsageError{converted.refusal};
  // Assigns only the EntryRequest part of request; the fields TerrainRequest adds are left as they
  // were.
  static_cast<EntryRequest&>(request) = *converted.request;
  ConvertOutputs(texts, request);
}

}  // namespace

ConvertedEpsg EpsgFromText(const std::string& text) {
  const std::string accepted = "give the code of a projected coordinate system in metres: " +
                               AcceptedProjectedSystems();
  try {
    const std::int32_t code = Convert("--epsg", text, settings::StrToInt, accepted);
    // A number that parses but names no listed projected system is refused with the same list of
    // accepted codes.
    if (!ProjectedSystemName(code)) return {std::nullopt, "--epsg: '" + text + "' is not accepted; " + accepted};
    return {code, ""};
  } catch (const UsageError& error) {
    return {std::nullopt, error.message};
  }
}

ConvertedOrigin OriginFromText(const std::string& text) {
  const std::string refusal =
      "--origin: '" + text + "' is not accepted; give the easting and northing in metres of the map's first "
      "(north-west) point, two finite numbers separated by a comma, e.g. 500000,5000000";
  // The text splits at its first comma: "500000,5000000" gives easting 500000 and northing
  // 5000000.
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos) return {std::nullopt, refusal};
  try {
    // Read as every number of the tool is: the nearest double, whatever the
    // locale; infinities and NaN are no numbers there.
    const double x = settings::StrToFloat(text.substr(0, comma));
    const double y = settings::StrToFloat(text.substr(comma + 1));
    // The refusal is empty on success; any failure to read either number gives the one refusal
    // text.
    return {heightmaps::GroundPoint{x, y}, ""};
  } catch (const settings::ConversionError&) {
    return {std::nullopt, refusal};
  }
}

ConvertedTexts RequestFromTexts(const RequestTexts& texts) { return Converted(ConvertRequest, texts); }

ConvertedTexts OutputsFromTexts(const OutputTexts& texts) { return Converted(ConvertOutputs, texts); }

}  // namespace fractal::terrain

