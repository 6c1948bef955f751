/*
 * Builds the command-line parser and turns the arguments into a TerrainRequest. ParseCommandLine
 * binds each option to a field of RequestTexts on a CLI::App and parses. It then records, for each
 * option whose pointer it kept, whether that option was given, and hands the texts to
 * RequestFromTexts. That step yields either a request or a refusal. The ParsedCommand pairs an
 * optional request with an exit code. The code is 0 for a request or for --help and --version, 2
 * for a parse error or refusal, and 1 for any other exception.
 */
#include "TerrainOptions.h"

#include <CLI/CLI.hpp>

#include <ostream>
#include <utility>

#include "OutputTexts.h"
#include "TerrainGeneration.h"

namespace fractal::cli {

using namespace fractal::terrain;
using heightmaps::FloatText;
namespace {

// Names the program in the version text, in the help and at the front of every error line.
constexpr const char* kProgram = "fractal-terrain";

// The runs people make most, after the notes of the help's footer; the
// documentation's test runs them.
constexpr const char* kExamples =
    "\n\nExamples:\n"
    "  fractal-terrain -o terrain.png --preview preview.png\n"
    "  fractal-terrain --size 1025 --seed 7 --glaciation 40 -o map.r16\n"
    "  fractal-terrain --target unreal --size 1009 --tiles 2 -o land.png\n"
    "  fractal-terrain --size 2017x1009 --epsg 32633 --origin 500000,5000000 -o dem.tif";

}  // namespace

ParsedCommand ParseCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    // texts starts with the default values. capture_default_str shows them in the help as each
    // option's default.
    RequestTexts texts;
    CLI::App app{"Generates a seamless fractal terrain and writes it as a heightmap and a shaded-relief picture.",
                 kProgram};
    app.set_version_flag("--version", std::string(kProgram) + " " + ToolVersion());
    // The pointer to size, like every pointer kept below, is read after parsing to record whether
    // the option was given. Options such as spacing, seed and roughness keep no pointer, so only
    // their value reaches RequestFromTexts. type_name sets the placeholder shown in the help.
    const CLI::Option* size = app.add_option("--size", texts.size,
                   "points per side (2 to 32769; to 262145 without erosion, written in bands of rows) or COLUMNSxROWS; "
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
    // The extension picks the format unless --format is also given, which is why both are tracked.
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
    // Tiles share their edge points. On a 1025-point map, --tiles 4 divides 1024 into four parts
    // of 256, so each tile has 257 points per side.
    const CLI::Option* tiles = app.add_option("--tiles", texts.tiles,
                   "cut the heightmap (and normal map and erosion masks) into N x N tiles sharing their edges; N, at most 16 "
                   "(64 written in bands of rows), must divide points per side - 1")->type_name("N");
    const CLI::Option* tileName = app.add_option("--tile-name", texts.tileName,
                   "tile file name with {x}, {y} and optionally {stem}; default {stem}_x{x}_y{y} "
                   "({stem}_{x}_{y} for --target unity)")
        ->type_name("PATTERN");
    // A flag sets its bool when present and takes no value. No pointer is kept, since its bool
    // already tells whether it was given.
    app.add_flag("--flip-rows", texts.flipRows,
               "row 0 of the files is the map's last row (south-up); not for a GeoTIFF, which is north-up");
    app.add_flag("--stream", texts.stream,
                 "write the files (the heightmap in any format, the normal and splat maps, the preview, and their tiles) in bands "
                 "of rows, the map never whole in memory; not with erosion; always so above 32769 points per side, "
                 "and when the memory holds the bands but not the map");
    app.add_flag("--ignore-free-space", texts.ignoreFreeSpace,
                 "write even where the file systems report too little free space for the files (the run checks "
                 "it before any work)");
    const CLI::Option* target = app.add_option("--target", texts.target,
                   "check and set up for an importer: unreal, unity, godot or gis; prints its import settings")
        ->type_name("NAME");
    const CLI::Option* epsg = app.add_option("--epsg", texts.epsg,
                   "a projected coordinate system in metres for a .tif, by its EPSG code: the UTM zones "
                   "(WGS 84, ETRS89, NAD83) and common national grids")->type_name("CODE");
    const CLI::Option* origin = app.add_option("--origin", texts.origin,
                   "place a .tif's map: the easting and northing of its first (north-west) point, in the "
                   "system's metres (GIS tools show the raster's corner half a spacing further out); default: "
                   "the first column on x = 0, the last row on y = 0")->type_name("X,Y");
    const CLI::Option* compression = app.add_option("--compression", texts.compression,
                   "a .tif's compression, both lossless with the floating-point predictor: deflate (the default, "
                   "read everywhere) or zstd (faster and smaller, read by GDAL 2.3 and later)")
        ->type_name("NAME");
    app.add_flag("--cog", texts.cog,
                 "write the .tif cloud-optimized at any size: 256-point tiles, overviews down to one tile, "
                 "the directories first (maps above 4097 points per side always are)");
    const CLI::Option* previewSize =
        app.add_option("--preview-size", texts.previewSize,
                       "longest side of the preview in pixels, 16 to 32769; a larger map is shown by "
                       "the means of blocks of points")
            ->capture_default_str()
            ->type_name("N");
    app.add_flag("--raw", texts.raw, "the fractal field before valley flattening");
    // Only the rain and talus angle of these defaults are used: as numbers in the help texts of
    // --erosion-rain and --talus-angle.
    const ErosionEntries defaults = DefaultErosionEntries(1);
    app.add_option("--erosion", texts.erosion,
                   "erosion by rivers, creep and rockfall, 0 to 100: branching valleys and sharp ridges; 0 is none, 50 a clear effect, 100 near the steady state (the map still tiles and keeps its height range)")
        ->capture_default_str()
        ->type_name("N");
    const CLI::Option* erosionIterations =
        app.add_option("--erosion-iterations", texts.erosionIterations,
                       "expert: rounds of rivers, creep and rockfall, 1 to 100000; more rounds take the map nearer to its steady state (default the strength over 3, rounded up)")
            ->type_name("N");
    const CLI::Option* erosionRain =
        app.add_option("--erosion-rain", texts.erosionRain,
                       "expert: rain per point and round; a river's flow is it times the points it drains, 0 to 1 (default " +
                           FloatText(defaults.rain) + ")")
            ->type_name("X");
    const CLI::Option* erosionCapacity =
        app.add_option("--erosion-capacity", texts.erosionCapacity,
                       "expert: how fast the rivers cut and the map nears its steady state each round, 0 to 1000; any value is stable (default the strength over its default rounds, about 3)")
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
    const CLI::Option* mesh = app.add_option("--mesh", texts.mesh,
                   "a mesh whose every point lies within --mesh-error of the map; its extension (.glb, .gltf, "
                   ".obj) gives the format; one per tile with --tiles, meeting its neighbours exactly")
        ->type_name("FILE");
    const CLI::Option* meshFormat = app.add_option("--mesh-format", texts.meshFormat,
                   "mesh format whatever the extension: glb, gltf or obj")->type_name("NAME");
    const CLI::Option* meshError = app.add_option("--mesh-error", texts.meshError,
                   "largest height in metres a map point may lie off the mesh; 0 keeps every point the surface "
                   "needs")
        ->capture_default_str()->type_name("METRES");
    // The levels arrive as one comma-separated text; turning it into numbers and checking the
    // count of 16 is left to RequestFromTexts.
    const CLI::Option* meshLods = app.add_option("--mesh-lods", texts.meshLods,
                   "levels of detail, their errors in metres separated by commas (e.g. 0.5,2,8), at most 16: a "
                   "glTF file holds one node and scene per level, OBJ a file per level (FILE, STEM_lod1.obj, ...)")
        ->type_name("E1,E2,...");
    const CLI::Option* meshTriangles = app.add_option("--mesh-triangles", texts.meshTriangles,
                   "in place of an error: the finest mesh with at most N triangles (per tile), 2 or more")
        ->type_name("N");
    const CLI::Option* splat = app.add_option("--splat", texts.splat,
                   "a splat (weight) map for engines, an 8-bit RGBA PNG whose channels sum to 255: rock (R), grass "
                   "(G), sediment (B), snow (A) from slope, height, curvature and the erosion's masks; one per "
                   "tile with --tiles")
        ->type_name("FILE");
    const CLI::Option* splatRules = app.add_option("--splat-rules", texts.splatRules,
                   "the splat map's layers and their rules from a text file in place of the defaults (docs/engines.md)")
        ->type_name("FILE");
    app.add_flag("--splat-layers", texts.splatLayers,
                 "also each layer of the splat map as an 8-bit grayscale PNG beside it (FILE_rock.png, ...), for "
                 "engines that take one weight map per layer");
    // 0 lets the run choose one thread per core. The help text states that the heights and files
    // do not depend on the number.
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
    // footer replaces the footer text, so this call appends the examples to the notes set above
    // instead of dropping them.
    app.footer(app.get_footer() + kExamples);

    try {
      // CLI11 takes the arguments last first.
      std::vector<std::string> reversed(args.rbegin(), args.rend());
      app.parse(reversed);
      // count() is how many times the option appeared, so any value above 0 means it was given. An
      // option given with its default value still counts.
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
      texts.originGiven = origin->count() > 0;
      texts.compressionGiven = compression->count() > 0;
      texts.erosionIterationsGiven = erosionIterations->count() > 0;
      texts.erosionRainGiven = erosionRain->count() > 0;
      texts.erosionCapacityGiven = erosionCapacity->count() > 0;
      texts.talusAngleGiven = talusAngle->count() > 0;
      texts.previewSizeGiven = previewSize->count() > 0;
      texts.erosionMasksGiven = erosionMasks->count() > 0;
      texts.meshGiven = mesh->count() > 0;
      texts.meshFormatGiven = meshFormat->count() > 0;
      texts.meshErrorGiven = meshError->count() > 0;
      texts.meshLodsGiven = meshLods->count() > 0;
      texts.meshTrianglesGiven = meshTriangles->count() > 0;
      texts.splatGiven = splat->count() > 0;
      texts.splatRulesGiven = splatRules->count() > 0;
      // RequestFromTexts either fills converted.request or leaves it empty with converted.refusal
      // saying why.
      ConvertedTexts converted = RequestFromTexts(texts);
      if (!converted.request) {
        // A refusal is reported like a parse error, with the program's name in front, and exits
        // with 2.
        err << kProgram << ": " << converted.refusal << "\n";
        return ParsedCommand{std::nullopt, 2};
      }
      return ParsedCommand{std::move(converted.request), 0};
    } catch (const CLI::Success& done) {  // --help or --version
      // CLI11 signals --help and --version by throwing CLI::Success, which derives from
      // CLI::ParseError, so it is caught first. app.exit prints the help or version to out, and no
      // request is returned, so nothing runs.
      app.exit(done, out, err);
      return ParsedCommand{std::nullopt, 0};
    } catch (const CLI::ParseError& error) {
      // Parse errors add a pointer to --help, since the message alone may not list what the option
      // accepts.
      err << kProgram << ": " << error.what() << "\n"
          << "Run '" << kProgram << " --help' for the options and what they accept.\n";
      return ParsedCommand{std::nullopt, 2};
    }
  } catch (const std::exception& error) {
    // Exceptions other than CLI11's parse outcomes land here and exit with 1. These include ones
    // from building the app and from RequestFromTexts.
    err << kProgram << ": " << error.what() << "\n";
    return ParsedCommand{std::nullopt, 1};
  }
}

}  // namespace fractal::cli
