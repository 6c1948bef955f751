// The command line of fractal-terrain: its options, their conversions (the
// dialog's own, so the same text gives the same terrain) and their checks.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "EntryTexts.h"
#include "HeightMap.h"
#include "HeightmapWriters.h"
#include "ImportTargets.h"
#include "NormalMap.h"

namespace fractal::cli {

// The entries, their conversions and their terrain: the library's, shared
// with the other front ends.
using namespace fractal::terrain;

using heightmaps::HeightmapFormat;
using heightmaps::NormalConvention;
using heightmaps::RowOrder;
using heightmaps::TerrainEntries;

// What one run is asked to make.
struct TerrainRequest : EntryRequest {
  std::optional<std::string> heightmapPath;
  HeightmapFormat heightmapFormat = HeightmapFormat::Png16;  // meaningful with heightmapPath
  std::optional<std::string> previewPath;
  std::optional<std::string> normalMapPath;
  // The erosion's masks, STEM_flow.png, STEM_deposition.png and STEM_wear.png
  // (tiled with the heightmap); needs erosion.
  std::optional<std::string> erosionMasksStem;
  NormalConvention normalConvention = NormalConvention::OpenGl;
  std::int32_t tiles = 0;  // N x N tiles in place of the one heightmap; 0: none
  std::string tileNamePattern;
  RowOrder rowOrder = RowOrder::NorthUp;  // of the heightmaps and the preview
  // Unity flips a heightmap's rows but shows a texture's top row at the
  // north: there the normal map keeps the map's first row on top.
  RowOrder normalMapRowOrder = RowOrder::NorthUp;
  std::optional<ImportTarget> target;
  std::int32_t epsg = 0;  // a projected coordinate system in metres for GeoTIFF; 0: none
  std::int32_t previewSize = heightmaps::kDefaultPreviewSize;  // longest side in pixels
  // The heightmap written in bands of rows, the map never whole in memory;
  // maps above kLargestGridSize always are.
  bool stream = false;
};

// The texts of the options that name the files and shape them.
struct OutputTexts {
  std::string output;
  std::string format;
  std::string preview;
  std::string normalMap;
  std::string normalConvention;
  std::string tiles;
  std::string tileName;
  std::string target;
  std::string epsg;
  std::string previewSize = std::to_string(heightmaps::kDefaultPreviewSize);
  std::string erosionMasks;
  bool flipRows = false;
  bool stream = false;
  bool outputGiven = false;  // -o was given, possibly with an empty name
  bool previewGiven = false;
  bool formatGiven = false;
  bool normalMapGiven = false;
  bool normalConventionGiven = false;
  bool tilesGiven = false;
  bool tileNameGiven = false;
  bool targetGiven = false;
  bool epsgGiven = false;
  bool previewSizeGiven = false;
  bool erosionMasksGiven = false;
};

// Texts converted and checked as the command line does: the request, or
// the message of the first refusal (e.g. "--roughness: '101' is not
// accepted; give a whole number from 0 to 100").
struct ConvertedTexts {
  std::optional<TerrainRequest> request;
  std::string refusal;
};

// The files of the request (heightmap path and format, preview, normal map,
// tiles, target, erosion masks), checked against the default entries (so
// erosion masks are refused); at least one file must be given.
ConvertedTexts OutputsFromTexts(const OutputTexts& texts);

// The outcome of reading a command line: either a request to run, or an
// exit code (0 after --help or --version, 2 on bad usage, 1 when the
// command line could not be read at all) with its text already printed.
struct ParsedCommand {
  std::optional<TerrainRequest> request;
  int exitCode = 0;
};

// Reads the arguments that follow the program name. Help and version text
// go to out; a bad option gets one message to err that says what was wrong
// and what is accepted. Never throws.
ParsedCommand ParseCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace fractal::cli
