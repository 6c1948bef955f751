#include "TerrainOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <utility>

#include "Conversions.h"
#include "OutputPlan.h"
#include "ProjectedSystems.h"
#include "StreamedOutputs.h"
#include "TerrainGeneration.h"
#include "Tiles.h"

namespace fractal::cli {

using namespace fractal::heightmaps;
namespace {

constexpr const char* kProgram = "fractal-terrain";

void CheckOutputPath(const std::string& option, const std::string& path) {
  if (path.empty()) throw UsageError{option + ": the file name is empty; give a file name"};
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    throw UsageError{option + ": '" + path + "' is a directory; give a file name"};
  }
}


// The divisors of value up to most, as "1, 2, 4, 8".
std::string Divisors(std::int32_t value, std::int32_t most) {
  std::string text;
  for (std::int32_t d = 1; d <= value && d <= most; ++d) {
    if (value % d == 0) text += (text.empty() ? "" : ", ") + std::to_string(d);
  }
  return text;
}

std::int32_t GreatestCommonDivisor(std::int32_t a, std::int32_t b) {
  while (b != 0) {
    const std::int32_t rest = a % b;
    a = b;
    b = rest;
  }
  return a;
}

void ConvertTiles(const OutputTexts& texts, TerrainRequest& request) {
  if (!texts.tilesGiven) {
    if (texts.tileNameGiven) throw UsageError{"--tile-name: no tiles to name; give --tiles N as well"};
    return;
  }
  if (!texts.outputGiven) throw UsageError{"--tiles: no heightmap to cut into tiles; give -o FILE as well"};
  const std::int32_t columns = KeptColumns(request.entries);
  const std::int32_t rows = KeptRows(request.entries);
  const std::int32_t common = GreatestCommonDivisor(columns - 1, rows - 1);
  const std::int32_t most = MostTilesPerSide(request);
  const std::string accepted = "the number of tiles per side must divide " +
                               (columns == rows ? std::to_string(columns - 1) + " (points per side - 1)"
                                                : std::to_string(common) + ", which divides both " +
                                                      std::to_string(columns - 1) + " and " +
                                                      std::to_string(rows - 1) + " (points - 1)") +
                               ", and be at most " + std::to_string(most) +
                               (most == kMostTilesPerSide ? " (" + std::to_string(kMostStreamedTilesPerSide) +
                                                                " for r16 and r32 written in bands, --stream)"
                                                          : "") +
                               ": give one of " + Divisors(common, most);
  const std::int32_t tiles = Convert("--tiles", texts.tiles, settings::StrToInt, accepted);
  if (!LayoutTiles(columns, rows, tiles, most)) {
    throw UsageError{"--tiles: '" + texts.tiles + "' is not accepted; " + accepted};
  }
  request.tiles = tiles;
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

// --target into request; throws UsageError.
void ConvertTarget(const OutputTexts& texts, TerrainRequest& request) {
  if (!texts.targetGiven) return;
  request.target = TargetFromName(texts.target);
  if (!request.target) {
    throw UsageError{"--target: '" + texts.target + "' is not accepted; give unreal, unity, godot or gis"};
  }
}

// Every option's text; the command line binds its options to these.
struct OptionTexts : EntryTexts, OutputTexts {
  bool sizeGiven = false;
};

// The output files into request, checked against its entries; throws UsageError.
void ConvertOutputs(const OutputTexts& texts, TerrainRequest& request) {
  request.stream = texts.stream;
  ConvertTarget(texts, request);
  const TerrainEntries& entries = request.entries;
  if (!texts.outputGiven && !texts.previewGiven && !texts.normalMapGiven && !texts.erosionMasksGiven) {
    throw UsageError{"nothing to write; give -o FILE for a heightmap, --preview FILE for a picture and/or "
                     "--normal-map FILE for a normal map"};
  }
  if (texts.formatGiven && !texts.outputGiven) {
    throw UsageError{"--format: no heightmap to apply it to; give -o FILE as well"};
  }
  if (texts.previewSizeGiven && !texts.previewGiven) {
    throw UsageError{"--preview-size: no preview to apply it to; give --preview FILE as well"};
  }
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
    if (entries.erosion.strength == 0) {
      throw UsageError{"--erosion-masks: erosion is off; give --erosion N (1 to 100) as well"};
    }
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
    std::string name = texts.normalConvention;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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
    if (!request.heightmapPath || request.heightmapFormat != HeightmapFormat::GeoTiff) {
      throw UsageError{"--epsg: only a GeoTIFF records a coordinate system; give -o FILE.tif as well"};
    }
    const std::string accepted = "give the code of a projected coordinate system in metres: " +
                                 AcceptedProjectedSystems();
    const std::int32_t code = Convert("--epsg", texts.epsg, settings::StrToInt, accepted);
    if (!ProjectedSystemName(code)) throw UsageError{"--epsg: '" + texts.epsg + "' is not accepted; " + accepted};
    request.epsg = code;
  }
  request.rowOrder = texts.flipRows ? RowOrder::SouthUp : RowOrder::NorthUp;
  request.normalMapRowOrder = request.rowOrder;
  if (request.target && !request.heightmapPath) {
    throw UsageError{"--target: no heightmap to set up for it; give -o FILE as well"};
  }
  if (request.target) {
    const TargetDefaults defaults = DefaultsFor(*request.target);
    if (defaults.rowOrder == RowOrder::SouthUp) {
      request.rowOrder = RowOrder::SouthUp;
      request.normalMapRowOrder = RowOrder::NorthUp;
    }
    if (!texts.normalConventionGiven) request.normalConvention = defaults.normalConvention;
    const auto layout =
        LayoutTiles(KeptColumns(entries), KeptRows(entries), std::max(request.tiles, 1), MostTilesPerSide(request));
    const std::string problem = TargetSizeProblem(*request.target, layout->tileColumns, layout->tileRows,
                                                  request.tiles);
    if (!problem.empty()) throw UsageError{problem};
  }

  const std::string streamingProblem = StreamingProblem(request);
  if (!streamingProblem.empty() && entries.size > kLargestGridSize) {
    throw UsageError{"--size: '" + SizeText(entries) + "' is not accepted for " + streamingProblem +
                     ". Maps above " + std::to_string(kLargestGridSize) +
                     " points per side are written in bands of rows, which r16 and r32 heightmaps (and their "
                     "tiles) are, up to " + std::to_string(kLargestStreamedGridSize) +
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
    CheckOutputPath(output.kind == PlannedOutput::Kind::Preview       ? "--preview"
                    : output.kind == PlannedOutput::Kind::NormalMap   ? "--normal-map"
                    : output.kind == PlannedOutput::Kind::ErosionMask ? "--erosion-masks"
                                                                      : "-o",
                    output.path);
  }
}

// A conversion's result, with its refusal's message in place of an exception.
template <typename Texts>
ConvertedTexts Converted(void (*convert)(const Texts&, TerrainRequest&), const Texts& texts) {
  ConvertedTexts converted{TerrainRequest{}, {}};
  try {
    convert(texts, *converted.request);
  } catch (const UsageError& error) {
    return ConvertedTexts{std::nullopt, error.message};
  }
  return converted;
}

TerrainRequest ToRequest(const OptionTexts& texts) {
  TerrainRequest request;
  ConvertTarget(texts, request);
  // A target picks its own size when none is given.
  EntryTexts entries = texts;
  if (request.target && !texts.sizeGiven) entries.size = std::to_string(DefaultsFor(*request.target).size);
  // The tool writes maps above the in-memory limit in bands of rows, for
  // the outputs that can be (checked with the outputs).
  const ConvertedEntries converted = EntriesFromTexts(entries, kLargestMapSide);
  if (!converted.request) throw UsageError{converted.refusal};
  static_cast<EntryRequest&>(request) = *converted.request;
  ConvertOutputs(texts, request);
  return request;
}

}  // namespace

ConvertedTexts OutputsFromTexts(const OutputTexts& texts) { return Converted(ConvertOutputs, texts); }

ParsedCommand ParseCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    OptionTexts texts;
    CLI::App app{"Generates a seamless fractal terrain and writes it as a heightmap and a shaded-relief picture.",
                 kProgram};
    app.set_version_flag("--version", std::string(kProgram) + " " + ToolVersion());
    const CLI::Option* size = app.add_option("--size", texts.size,
                   "points per side (2 to 32769; to 262145 for r16 and r32, written in bands) or COLUMNSxROWS; "
                   "2^k + 1 squares from 65 tile seamlessly, other sizes are the corner of the next one "
                   "(large maps need memory)")
        ->capture_default_str()->type_name("N");
    app.add_option("--spacing", texts.spacing, "distance between neighbouring points")
        ->capture_default_str()->type_name("X");
    app.add_option("--seed", texts.seed, "random number seed; a fraction is cut off")
        ->capture_default_str()->type_name("N");
    app.add_option("--roughness", texts.roughness, "roughness, 0 to 100")->capture_default_str()->type_name("N");
    app.add_option("--max-height", texts.maxHeight, "maximum height; a fraction is cut off")
        ->capture_default_str()->type_name("N");
    app.add_option("--glaciation", texts.glaciation, "valley flattening, 1 to 100")
        ->capture_default_str()->type_name("N");
    const CLI::Option* output = app.add_option("-o,--output", texts.output,
                   "heightmap file; its extension (.png, .r16, .r32, .exr, .tif) gives the format")
        ->type_name("FILE");
    const CLI::Option* format = app.add_option("--format", texts.format,
                   "heightmap format whatever the extension: png, r16, r32, exr or tif")
        ->type_name("NAME");
    const CLI::Option* preview =
        app.add_option("--preview", texts.preview, "shaded-relief picture, an 8-bit RGB PNG")->type_name("FILE");
    const CLI::Option* normalMap = app.add_option("--normal-map", texts.normalMap,
                   "tangent-space normal map, an 8-bit RGB PNG (+Z up)")->type_name("FILE");
    const CLI::Option* normalConvention = app.add_option("--normal-convention", texts.normalConvention,
                   "green channel of the normal map: opengl (up, the default) or directx (down); "
                   "--target unreal picks directx")
        ->type_name("NAME");
    const CLI::Option* tiles = app.add_option("--tiles", texts.tiles,
                   "cut the heightmap (and normal map and erosion masks) into N x N tiles sharing their edges; N, at most 16, "
                   "must divide points per side - 1")->type_name("N");
    const CLI::Option* tileName = app.add_option("--tile-name", texts.tileName,
                   "tile file name with {x}, {y} and optionally {stem}; default {stem}_x{x}_y{y} "
                   "({stem}_{x}_{y} for --target unity)")
        ->type_name("PATTERN");
    app.add_flag("--flip-rows", texts.flipRows,
               "row 0 of the files is the map's last row (south-up); not for a GeoTIFF, which is north-up");
    app.add_flag("--stream", texts.stream,
                 "write the heightmap (r16, r32, or their tiles) in bands of rows, the map never whole in memory; "
                 "always so above 32769 points per side");
    const CLI::Option* target = app.add_option("--target", texts.target,
                   "check and set up for an importer: unreal, unity, godot or gis; prints its import settings")
        ->type_name("NAME");
    const CLI::Option* epsg = app.add_option("--epsg", texts.epsg,
                   "a projected coordinate system in metres for a .tif, by its EPSG code: the UTM zones "
                   "(WGS 84, ETRS89, NAD83) and common national grids")->type_name("CODE");
    const CLI::Option* previewSize =
        app.add_option("--preview-size", texts.previewSize,
                       "longest side of the preview in pixels, 16 to 32769; a larger map is shown by "
                       "the means of blocks of points")
            ->capture_default_str()
            ->type_name("N");
    app.add_flag("--raw", texts.raw, "the fractal field before valley flattening");
    const ErosionEntries defaults = DefaultErosionEntries(1);
    app.add_option("--erosion", texts.erosion,
                   "erosion by rain and rockfall, 0 to 100; 0 is none, 50 a clear effect (the map still tiles)")
        ->capture_default_str()
        ->type_name("N");
    const CLI::Option* erosionIterations =
        app.add_option("--erosion-iterations", texts.erosionIterations,
                       "expert: rounds of rivers, creep and rockfall, 1 to 100000 (default strength / 8, at least 1)")
            ->type_name("N");
    const CLI::Option* erosionRain =
        app.add_option("--erosion-rain", texts.erosionRain,
                       "expert: rain per point and round; a river's flow is it times the points it drains, 0 to 1 (default " +
                           FloatText(defaults.rain) + ")")
            ->type_name("X");
    const CLI::Option* erosionCapacity =
        app.add_option("--erosion-capacity", texts.erosionCapacity,
                       "expert: how fast the rivers cut, 0 to 1000; any value is stable (default strength / 8 / rounds)")
            ->type_name("X");
    const CLI::Option* talusAngle =
        app.add_option("--talus-angle", texts.talusAngle,
                       "expert: steepest slope that loose rock holds, in degrees, 0 to 89 (default " +
                           FloatText(defaults.talusAngle) + ")")
            ->type_name("DEG");
    const CLI::Option* erosionMasks =
        app.add_option("--erosion-masks", texts.erosionMasks,
                       "the erosion's flow, deposition and wear as STEM_flow.png, STEM_deposition.png and "
                       "STEM_wear.png, 16-bit grayscale, tiled with the heightmap; needs --erosion")
            ->type_name("STEM");
    app.add_option("--threads", texts.threads,
                   "threads for the synthesis and the writers, 0 to 256; 0 means one per core (the "
                   "heights and the files are the same whatever the number)")
        ->capture_default_str()
        ->type_name("N");
    app.footer(
        "Row 0 of the grid is the first row of every file and the top row of the pictures\n"
        "(with --flip-rows, the map's last row). Only 2^k + 1 squares tile seamlessly.\n"
        ".png and .r16 map the height range onto 0..65535 (recorded in the PNG's text and in\n"
        "FILE.json beside a .r16 or .r32). Exit codes: 0 success, 1 failure, 2 bad usage.");

    try {
      // CLI11 takes the arguments last first.
      std::vector<std::string> reversed(args.rbegin(), args.rend());
      app.parse(reversed);
      texts.outputGiven = output->count() > 0;
      texts.previewGiven = preview->count() > 0;
      texts.formatGiven = format->count() > 0;
      texts.sizeGiven = size->count() > 0;
      texts.normalMapGiven = normalMap->count() > 0;
      texts.normalConventionGiven = normalConvention->count() > 0;
      texts.tilesGiven = tiles->count() > 0;
      texts.tileNameGiven = tileName->count() > 0;
      texts.targetGiven = target->count() > 0;
      texts.epsgGiven = epsg->count() > 0;
      texts.erosionIterationsGiven = erosionIterations->count() > 0;
      texts.erosionRainGiven = erosionRain->count() > 0;
      texts.erosionCapacityGiven = erosionCapacity->count() > 0;
      texts.talusAngleGiven = talusAngle->count() > 0;
      texts.previewSizeGiven = previewSize->count() > 0;
      texts.erosionMasksGiven = erosionMasks->count() > 0;
      return ParsedCommand{ToRequest(texts), 0};
    } catch (const CLI::Success& done) {  // --help or --version
      app.exit(done, out, err);
      return ParsedCommand{std::nullopt, 0};
    } catch (const CLI::ParseError& error) {
      err << kProgram << ": " << error.what() << "\n"
          << "Run '" << kProgram << " --help' for the options and what they accept.\n";
      return ParsedCommand{std::nullopt, 2};
    } catch (const UsageError& error) {
      err << kProgram << ": " << error.message << "\n";
      return ParsedCommand{std::nullopt, 2};
    }
  } catch (const std::exception& error) {
    err << kProgram << ": " << error.what() << "\n";
    return ParsedCommand{std::nullopt, 1};
  }
}

}  // namespace fractal::cli
