// The explorer page's calls into the library modules, compiled to
// WebAssembly and run in a Web Worker: the entries' texts through the tool's
// conversions and checks, the terrain they make, and the heightmap files the
// tool writes, into the module's in-memory file system.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "EntryTexts.h"
#include "HeightmapWriters.h"
#include "TerrainGeneration.h"
#include "WriteError.h"
#include "WriterThreads.h"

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
  EntryRequest request;
  bool accepted = false;
  std::unique_ptr<float[]> heights;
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
  map.grid = HeightGrid{explorer.heights.get(), explorer.columns, explorer.rows, explorer.request.entries.spacing};
  map.range = explorer.range;
  map.entries = explorer.request.entries;
  map.software = std::string(kToolName) + " " + ToolVersion();
  return map;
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
  explorer.request = *converted.request;
  explorer.text = EntriesAsOptions(explorer.request.entries);
  return 1;
}

// Bytes the entries last accepted need for their map: the page compares them
// with the module's memory, which never shrinks, to start a fresh module.
EMSCRIPTEN_KEEPALIVE double ExplorerNeededBytes() {
  const Explorer& explorer = State();
  return explorer.accepted ? static_cast<double>(TerrainMemoryBytes(explorer.request.entries)) : 0.0;
}

EMSCRIPTEN_KEEPALIVE const char* ExplorerText() { return State().text.c_str(); }

// Makes the terrain of the entries last accepted: 1 done; 0 when memory runs
// out, with the message in ExplorerText().
EMSCRIPTEN_KEEPALIVE int ExplorerGenerate() {
  Explorer& explorer = State();
  if (!explorer.accepted) return 0;
  const TerrainEntries& entries = explorer.request.entries;
  explorer.heights.reset();
  explorer.columns = explorer.rows = 0;
  try {
    explorer.heights.reset(new float[HeightBufferBytes(entries.size) / sizeof(float)]);
    // The synthesis takes a moment; the erosion's rounds tell the rest.
    GenerateTerrain(entries, explorer.heights.get(), SerialRunner(),
                    [](std::int32_t roundsDone, std::int32_t rounds) {
                      ReportProgress(rounds > 0 ? 0.05 + 0.95 * roundsDone / rounds : 1.0);
                      return true;
                    });
  } catch (const std::bad_alloc&) {
    explorer.heights.reset();
    explorer.text = std::string(kToolName) + ": a grid of " + std::to_string(entries.size) +
                    " points per side needs " + Mebibytes(TerrainMemoryBytes(entries)) +
                    (entries.erosion.strength > 0 ? " for its heights and their erosion" : " for its heights") +
                    ", more than this page can get; give a smaller --size" +
                    (entries.erosion.strength > 0 ? " or leave out --erosion" : "");
    return 0;
  }
  explorer.columns = KeptColumns(entries);
  explorer.rows = KeptRows(entries);
  // Other sizes are the corner of the whole map, every kept height the same bits.
  if (!IsWholeSynthesis(entries)) KeepCorner(explorer.heights.get(), entries.size, explorer.columns, explorer.rows);
  explorer.range = FindHeightRange(HeightGrid{explorer.heights.get(), explorer.columns, explorer.rows, entries.spacing});
  ReportProgress(1.0);
  return 1;
}

EMSCRIPTEN_KEEPALIVE const float* ExplorerHeights() { return State().heights.get(); }
EMSCRIPTEN_KEEPALIVE int ExplorerColumns() { return State().columns; }
EMSCRIPTEN_KEEPALIVE int ExplorerRows() { return State().rows; }
EMSCRIPTEN_KEEPALIVE float ExplorerHeightMin() { return State().range.min; }
EMSCRIPTEN_KEEPALIVE float ExplorerHeightMax() { return State().range.max; }
EMSCRIPTEN_KEEPALIVE int ExplorerWholeMap() { return IsWholeSynthesis(State().request.entries) ? 1 : 0; }

// Writes the last map as the tool writes it with -o path: format 0 a 16-bit
// PNG, 1 a .r16, 2 a .r32, the raw ones with path + ".json" beside them. 1:
// written; 0: not, with the reason in ExplorerText().
EMSCRIPTEN_KEEPALIVE int ExplorerWrite(int format, const char* path) {
  Explorer& explorer = State();
  if (!explorer.heights) {
    explorer.text = "no map to write";
    return 0;
  }
  const std::string file = path;
  const MapDescription map = Description(explorer);
  try {
    switch (format) {
      case 0:
        WritePng16(map, file, {});
        break;
      case 1:
      case 2: {
        const HeightmapFormat raw = format == 1 ? HeightmapFormat::Raw16 : HeightmapFormat::Raw32;
        if (raw == HeightmapFormat::Raw16) WriteRaw16(map, file, {});
        else WriteRaw32(map, file, {});
        const std::size_t slash = file.find_last_of('/');
        WriteSidecar(raw, map, slash == std::string::npos ? file : file.substr(slash + 1), SidecarPath(file));
        break;
      }
      default:
        explorer.text = "unknown format";
        return 0;
    }
  } catch (const WriteError& error) {
    explorer.text = error.what();
    return 0;
  } catch (const std::bad_alloc&) {
    explorer.text = "out of memory";
    return 0;
  }
  return 1;
}

}  // extern "C"
