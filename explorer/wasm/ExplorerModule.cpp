// The explorer page's calls into the library modules, compiled to
// WebAssembly and run in a Web Worker: the entries' texts through the tool's
// conversions and checks, the terrain they make (with the erosion's masks),
// and the files the tool writes, into the module's in-memory file system:
// heightmaps with their sidecars, tile sets, normal maps, the erosion's
// masks, the preview and the meshes; and the import settings the tool
// reports.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "EntryTexts.h"
#include "ErosionMaskFiles.h"
#include "HeightmapWriters.h"
#include "ImportTargets.h"
#include "MeshFileRecord.h"
#include "NormalMap.h"
#include "TerrainGeneration.h"
#include "TerrainRequest.h"
#include "Tiles.h"
#include "WholeMap.h"
#include "WriteError.h"
#include "WriterThreads.h"

#include <fractal/MeshFiles.h>
#include <fractal/Meshes.h>

namespace {

using namespace fractal::heightmaps;
using namespace fractal::terrain;

// What the page hears while a map is made: the fraction done, 0 to 1.
EM_JS(void, ReportProgress, (double fraction), {
  if (Module["onProgress"]) Module["onProgress"](fraction);
});

// The program whose files the page writes, byte for byte.
constexpr const char* kToolName = "fractal-terrain";

struct Explorer {
  // The entries, and the erosion's masks asked for with erosion where the
  // page's memory holds them too.
  TerrainRequest request;
  bool accepted = false;
  WholeMap map;
  bool made = false;
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  HeightRange range{0.0f, 0.0f};
  std::string text;  // the last refusal, options or error
};

Explorer& State() {
  static Explorer explorer;
  return explorer;
}

std::string Mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

// The most a map may take here: the 4 GiB that WebAssembly addresses, less
// the 64 MiB the module starts with (its code, stack and statics).
constexpr std::uint64_t kPageMemoryBytes = (std::uint64_t{4096} - 64) << 20;

// The tool's refusal of a map the memory available cannot hold, where the
// memory available is the page's: refused before any work, as the tool does.
std::string MemoryRefusal(const TerrainEntries& entries) {
  const bool eroded = entries.erosion.strength > 0;
  return "a grid of " + std::to_string(entries.size) + " points per side needs " +
         Mebibytes(TerrainMemoryBytes(entries)) + (eroded ? " for its heights and their erosion" : " for its heights") +
         ", but only " + Mebibytes(kPageMemoryBytes) + " of memory is available; give a smaller --size" +
         (eroded ? " or leave out --erosion" : "");
}

MapDescription Description(const Explorer& explorer) {
  MapDescription map;
  map.grid = HeightGrid{explorer.map.Heights(), explorer.columns, explorer.rows, explorer.request.entries.spacing};
  map.range = explorer.range;
  map.entries = explorer.request.entries;
  map.software = std::string(kToolName) + " " + ToolVersion();
  return map;
}

// The formats the page writes, by the number the page gives them.
constexpr HeightmapFormat kFormats[] = {HeightmapFormat::Png16, HeightmapFormat::Raw16, HeightmapFormat::Raw32};

// Runs write, which writes files of the last map: 1 when written; 0 when
// not, with the reason in ExplorerText(). No exception leaves the module.
template <typename Write>
int Written(Write&& write) {
  Explorer& explorer = State();
  if (!explorer.made) {
    explorer.text = "no map to write";
    return 0;
  }
  try {
    write(explorer);
  } catch (const WriteError& error) {
    explorer.text = error.what();
    return 0;
  } catch (const std::bad_alloc&) {
    explorer.text = "out of memory";
    return 0;
  } catch (const std::exception& error) {
    explorer.text = error.what();
    return 0;
  }
  return 1;
}

std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The heightmap part in format at path, and its sidecar where the format has one.
void WriteMapFile(HeightmapFormat format, const MapDescription& part, const std::string& path) {
  switch (format) {
    case HeightmapFormat::Png16: WritePng16(part, path, {}); break;
    case HeightmapFormat::Raw16: WriteRaw16(part, path, {}); break;
    default: WriteRaw32(part, path, {}); break;
  }
  if (FormatHasSidecar(format)) WriteSidecar(format, part, FileName(path), SidecarPath(path));
}

bool KnownFormat(int format) { return format >= 0 && format < static_cast<int>(std::size(kFormats)); }

// The mesh formats the page writes, by the number the page gives them.
constexpr fractal::meshes::MeshFormat kMeshFormats[] = {fractal::meshes::MeshFormat::Glb,
                                                         fractal::meshes::MeshFormat::Obj};

// Why the last map has no mesh here, as the tool says it; empty when it has.
std::string MeshProblem(const Explorer& explorer) {
  const TerrainEntries& entries = explorer.request.entries;
  if (explorer.columns != explorer.rows) {
    return "--mesh: a mesh needs a square map of 2^k + 1 points per side, since its triangles are halved down to "
           "single grid steps; " + SizeText(entries) + " is not one: give e.g. --size 1025";
  }
  const std::string sizeProblem = fractal::meshes::GridSizeProblem(explorer.columns);
  if (!sizeProblem.empty()) return "--mesh: " + sizeProblem + ": give --size 2^k + 1, e.g. 1025";
  if (!(entries.spacing > 0)) {
    return "--spacing: '" + FloatText(entries.spacing) +
           "' is not accepted with --mesh, whose points it places; give a distance above 0, e.g. 30";
  }
  // The map stays while its meshes are made beside it.
  const std::uint64_t points = static_cast<std::uint64_t>(explorer.columns) * explorer.rows;
  const std::uint64_t mapBytes = TerrainMemoryBytes(entries) +
                                 (explorer.request.erosionMasksStem ? ErosionMaskBytes(entries.size) : 0);
  const std::uint64_t meshBytes = MeshPeakBytes(points);
  if (mapBytes + meshBytes > kPageMemoryBytes) {
    return "the mesh of a grid of " + std::to_string(explorer.columns) + " points per side needs " +
           Mebibytes(meshBytes) + " beside the map's " + Mebibytes(mapBytes) + ", but only " +
           Mebibytes(kPageMemoryBytes) + " of memory is available; give a smaller --size";
  }
  return {};
}

}  // namespace

extern "C" {

// Converts and checks the entries' texts as the tool does. 1: accepted, and
// ExplorerText() holds the options that make the map again; 0: refused, and
// ExplorerText() holds the tool's message. An empty talus angle or rain is
// not given (the erosion's default).
EMSCRIPTEN_KEEPALIVE int ExplorerConvert(const char* size, const char* spacing, const char* seed,
                                         const char* roughness, const char* maxHeight, const char* glaciation,
                                         int raw, const char* erosion, const char* talusAngle,
                                         const char* erosionRain) {
  Explorer& explorer = State();
  EntryTexts texts;
  texts.size = size;
  texts.spacing = spacing;
  texts.seed = seed;
  texts.roughness = roughness;
  texts.maxHeight = maxHeight;
  texts.glaciation = glaciation;
  texts.raw = raw != 0;
  texts.erosion = erosion;
  texts.talusAngle = talusAngle;
  texts.talusAngleGiven = !texts.talusAngle.empty();
  texts.erosionRain = erosionRain;
  texts.erosionRainGiven = !texts.erosionRain.empty();
  const ConvertedEntries converted = EntriesFromTexts(texts);
  explorer.accepted = converted.request.has_value();
  if (!explorer.accepted) {
    explorer.text = converted.refusal;
    return 0;
  }
  if (TerrainMemoryBytes(converted.request->entries) > kPageMemoryBytes) {
    explorer.accepted = false;
    explorer.text = MemoryRefusal(converted.request->entries);
    return 0;
  }
  explorer.request = TerrainRequest{};
  static_cast<EntryRequest&>(explorer.request) = *converted.request;
  const TerrainEntries& entries = explorer.request.entries;
  if (entries.erosion.strength > 0 &&
      TerrainMemoryBytes(entries) + ErosionMaskBytes(entries.size) <= kPageMemoryBytes) {
    explorer.request.erosionMasksStem = "terrain";
  }
  explorer.text = EntriesAsOptions(entries);
  return 1;
}

// Bytes the entries last accepted need for their map: the page compares them
// with the module's memory, which never shrinks, to start a fresh module.
EMSCRIPTEN_KEEPALIVE double ExplorerNeededBytes() {
  const Explorer& explorer = State();
  if (!explorer.accepted) return 0.0;
  const TerrainEntries& entries = explorer.request.entries;
  return static_cast<double>(TerrainMemoryBytes(entries) +
                             (explorer.request.erosionMasksStem ? ErosionMaskBytes(entries.size) : 0));
}

EMSCRIPTEN_KEEPALIVE const char* ExplorerText() { return State().text.c_str(); }

// Makes the terrain of the entries last accepted: 1 done; 0 when memory runs
// out, with the message in ExplorerText().
EMSCRIPTEN_KEEPALIVE int ExplorerGenerate() {
  Explorer& explorer = State();
  if (!explorer.accepted) return 0;
  const TerrainEntries& entries = explorer.request.entries;
  explorer.map = WholeMap();
  explorer.made = false;
  explorer.columns = explorer.rows = 0;
  const auto outOfMemory = [&] {
    explorer.map = WholeMap();
    explorer.text = std::string(kToolName) + ": a grid of " + std::to_string(entries.size) +
                    " points per side needs " + Mebibytes(TerrainMemoryBytes(entries)) +
                    (entries.erosion.strength > 0 ? " for its heights and their erosion" : " for its heights") +
                    ", more than this page can get; give a smaller --size" +
                    (entries.erosion.strength > 0 ? " or leave out --erosion" : "");
    return 0;
  };
  explorer.columns = KeptColumns(entries);
  explorer.rows = KeptRows(entries);
  try {
    if (!explorer.map.Allocate(explorer.request, TileLayout{1, explorer.columns, explorer.rows})) {
      return outOfMemory();
    }
    // The synthesis takes a moment; the erosion's rounds tell the rest.
    // Other sizes are the corner of the whole map, every kept height the
    // same bits; the masks are kept and scaled as their files hold them.
    explorer.map.Make(explorer.request, SerialRunner(), [](std::int32_t roundsDone, std::int32_t rounds) {
      ReportProgress(rounds > 0 ? 0.05 + 0.95 * roundsDone / rounds : 1.0);
      return true;
    });
  } catch (const std::bad_alloc&) {
    explorer.columns = explorer.rows = 0;
    return outOfMemory();
  }
  explorer.made = true;
  explorer.range = FindHeightRange(HeightGrid{explorer.map.Heights(), explorer.columns, explorer.rows, entries.spacing});
  ReportProgress(1.0);
  return 1;
}

EMSCRIPTEN_KEEPALIVE const float* ExplorerHeights() { return State().made ? State().map.Heights() : nullptr; }

// The erosion's mask (0 flow, as ln of the points drained; 1 deposition;
// 2 wear, in height units), laid out as the heights, and its largest
// value; null and 0 where the map has no masks.
EMSCRIPTEN_KEEPALIVE const float* ExplorerMask(int mask) {
  const Explorer& explorer = State();
  if (!explorer.made || !explorer.map.Masks() || mask < 0 || mask > 2) return nullptr;
  return explorer.map.Masks()->Values(static_cast<ErosionMask>(mask));
}
EMSCRIPTEN_KEEPALIVE float ExplorerMaskMax(int mask) {
  const Explorer& explorer = State();
  if (!ExplorerMask(mask)) return 0.0f;
  return explorer.map.Masks()->Range(static_cast<ErosionMask>(mask)).max;
}
EMSCRIPTEN_KEEPALIVE int ExplorerColumns() { return State().columns; }
EMSCRIPTEN_KEEPALIVE int ExplorerRows() { return State().rows; }
EMSCRIPTEN_KEEPALIVE float ExplorerHeightMin() { return State().range.min; }
EMSCRIPTEN_KEEPALIVE float ExplorerHeightMax() { return State().range.max; }
EMSCRIPTEN_KEEPALIVE int ExplorerWholeMap() { return IsWholeSynthesis(State().request.entries) ? 1 : 0; }


// Writes the last map as the tool writes it with -o path: format 0 a 16-bit
// PNG, 1 a .r16, 2 a .r32, the raw ones with path + ".json" beside them. 1:
// written; 0: not, with the reason in ExplorerText().
EMSCRIPTEN_KEEPALIVE int ExplorerWrite(int format, const char* path) {
  if (!KnownFormat(format)) return (State().text = "unknown format", 0);
  return Written([&](const Explorer& explorer) { WriteMapFile(kFormats[format], Description(explorer), path); });
}

// Writes the last map as tiles x tiles tiles, as the tool writes them with
// --tiles tiles -o path: each tile's heightmap (and sidecar), named
// STEM_xX_yY, and the manifest STEM.tiles.json. Refused, with the tool's
// reason, where tiles does not divide the map.
EMSCRIPTEN_KEEPALIVE int ExplorerWriteTiles(int format, int tiles, const char* path) {
  if (!KnownFormat(format)) return (State().text = "unknown format", 0);
  const Explorer& shown = State();
  const std::optional<TileLayout> layout = LayoutTiles(shown.columns, shown.rows, tiles);
  if (!layout || tiles < 2) {
    State().text = "the number of tiles per side must divide " + std::to_string(shown.columns - 1) + " and " +
                   std::to_string(shown.rows - 1);
    return 0;
  }
  return Written([&](const Explorer& explorer) {
    const HeightmapFormat heightmapFormat = kFormats[format];
    const MapDescription map = Description(explorer);
    const std::string mapPath = path;
    TileManifest manifest{*layout, kDefaultTileNamePattern, heightmapFormat, std::nullopt, {}};
    std::unique_ptr<float[]> tile(new float[static_cast<std::size_t>(layout->tileColumns) *
                                            static_cast<std::size_t>(layout->tileRows)]);
    for (std::int32_t y = 0; y < tiles; ++y) {
      for (std::int32_t x = 0; x < tiles; ++x) {
        const GridRegion region = layout->Region(x, y);
        MapDescription part = TilePart(map, region);
        CopyRegion(map.grid, region, tile.get());
        part.grid.heights = tile.get();
        const std::string tilePath = TilePath(mapPath, kDefaultTileNamePattern, x, y);
        WriteMapFile(heightmapFormat, part, tilePath);
        manifest.tiles.push_back({x, y, FileName(tilePath),
                                  FormatHasSidecar(heightmapFormat) ? FileName(SidecarPath(tilePath)) : "", "", {}, {}});
      }
    }
    WriteTileManifest(manifest, map, TileManifestPath(mapPath));
  });
}

// Writes the last map's normal map as the tool does with --normal-map path
// (and --normal-convention directx when directX): wrapped around a whole
// map's edges, so that it tiles too, one-sided at a corner's.
EMSCRIPTEN_KEEPALIVE int ExplorerWriteNormalMap(int directX, const char* path) {
  return Written([&](const Explorer& explorer) {
    const MapDescription map = Description(explorer);
    WriteNormalMap(map, directX ? NormalConvention::DirectX : NormalConvention::OpenGl, RowOrder::NorthUp,
                   IsWholeSynthesis(map.entries.value()) ? NormalEdges::Wrap : NormalEdges::Clamp,
                   GridRegion{0, 0, explorer.columns, explorer.rows}, path, {});
  });
}

// Writes the last map's shaded relief as the tool does with --preview path.
EMSCRIPTEN_KEEPALIVE int ExplorerWritePreview(const char* path) {
  return Written([&](const Explorer& explorer) { WritePreview(Description(explorer), path, {}); });
}

// Writes the erosion's masks as the tool does with --erosion-masks stem:
// STEM_flow.png, STEM_deposition.png and STEM_wear.png.
EMSCRIPTEN_KEEPALIVE int ExplorerWriteMasks(const char* stem) {
  if (State().made && !State().map.Masks()) {
    State().text = "no erosion masks: they need erosion (and the memory for them)";
    return 0;
  }
  return Written([&](const Explorer& explorer) {
    const MapDescription map = Description(explorer);
    const MaskMaps& masks = *explorer.map.Masks();
    for (const ErosionMask mask : kErosionMasks) {
      const ErosionMaskDescription description{
          mask, {masks.Values(mask), explorer.columns, explorer.rows, map.grid.spacing}, masks.Range(mask),
          masks.flowMax, map.entries, map.software, map.rowOrder};
      WriteErosionMask(description, ErosionMaskPath(stem, mask), {});
    }
  });
}

// Writes the last map's mesh as the tool does with --mesh path (format 0 a
// .glb, 1 an .obj) and --mesh-error errors, or with levels --mesh-lods
// errors (a .glb only: the tool writes an .obj per level). 0, with the
// tool's refusal in ExplorerText(), for errors it refuses, a map it cannot
// triangulate and a mesh beyond the page's memory or the format's limits.
EMSCRIPTEN_KEEPALIVE int ExplorerWriteMesh(int format, const char* errorsText, int levels, const char* path) {
  Explorer& shown = State();
  if (format < 0 || format >= static_cast<int>(std::size(kMeshFormats)) ||
      (levels && kMeshFormats[format] == fractal::meshes::MeshFormat::Obj)) {
    return (shown.text = "unknown mesh format", 0);
  }
  std::vector<double> errors;
  try {
    errors = ConvertMeshErrors(levels ? "--mesh-lods" : "--mesh-error", errorsText, levels != 0);
  } catch (const UsageError& error) {
    return (shown.text = error.message, 0);
  }
  if (shown.made) {
    const std::string problem = MeshProblem(shown);
    if (!problem.empty()) return (shown.text = problem, 0);
  }
  return Written([&](const Explorer& explorer) {
    namespace meshes = fractal::meshes;
    const MapDescription description = Description(explorer);
    const meshes::MeshMap map{explorer.map.Heights(), explorer.columns, explorer.rows,
                              explorer.request.entries.spacing, IsWholeSynthesis(explorer.request.entries)};
    const meshes::MeshPart part{0, 0, explorer.columns};
    const meshes::MeshRecord record = MeshRecordOf(description, std::nullopt, 0);
    std::vector<meshes::MeshLevel> meshLevels;
    {
      const meshes::MeshErrors pointErrors = meshes::ComputeMeshErrors(map.heights, explorer.columns);
      for (const double error : errors) meshLevels.push_back({error, meshes::ExtractMesh(pointErrors, error)});
    }
    if (kMeshFormats[format] == meshes::MeshFormat::Obj) {
      meshes::WriteObj(map, part, meshLevels.front(), record, path);
    } else {
      meshes::WriteGltf(kMeshFormats[format], map, part, meshLevels, record, path);
    }
  });
}

// The settings the tool reports for --target (0 Unreal, 1 Unity, 2 Godot,
// 3 GIS) and the last map, written as the target's default format to
// path: "unity import settings:" and a line each, in ExplorerText(). 0,
// with the tool's refusal there, where the target cannot take the map.
EMSCRIPTEN_KEEPALIVE int ExplorerImportSettings(int targetNumber, const char* path) {
  Explorer& explorer = State();
  if (!explorer.made || targetNumber < 0 || targetNumber > 3) {
    explorer.text = "no map";
    return 0;
  }
  try {
    const auto target = static_cast<ImportTarget>(targetNumber);
    const TargetDefaults defaults = DefaultsFor(target);
    const std::string problem = TargetSizeProblem(target, explorer.columns, explorer.rows, 0);
    if (!problem.empty()) {
      explorer.text = problem;
      return 0;
    }
    const ImportSettings settings = ImportSettingsFor({target, defaults.format, explorer.columns, explorer.rows,
                                                       explorer.request.entries.spacing, explorer.range, 0, path,
                                                       defaults.tileNamePattern, 0});
    explorer.text = std::string(TargetName(target)) + " import settings:\n" + SettingsText(settings);
  } catch (const std::exception& error) {
    explorer.text = error.what();
    return 0;
  }
  return 1;
}

}  // extern "C"
