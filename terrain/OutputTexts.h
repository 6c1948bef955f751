// The outputs as texts (the tool's options, the Python module's arguments):
// their conversions into a request and their checks, against one another
// and against the entries, with the messages the tool prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "EntryTexts.h"
#include "HeightMap.h"
#include "TerrainRequest.h"

namespace fractal::terrain {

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
  std::string origin;
  std::string compression;
  std::string previewSize = std::to_string(heightmaps::kDefaultPreviewSize);
  std::string erosionMasks;
  std::string mesh;
  std::string meshFormat;
  std::string meshError = "1";
  std::string meshLods;
  std::string meshTriangles;
  std::string splat;
  std::string splatRules;  // a rules file's path
  bool splatLayers = false;  // --splat-layers
  bool flipRows = false;
  bool stream = false;
  bool ignoreFreeSpace = false;
  bool cog = false;  // --cog
  bool outputGiven = false;  // -o was given, possibly with an empty name
  bool previewGiven = false;
  bool formatGiven = false;
  bool normalMapGiven = false;
  bool normalConventionGiven = false;
  bool tilesGiven = false;
  bool tileNameGiven = false;
  bool targetGiven = false;
  bool epsgGiven = false;
  bool originGiven = false;
  bool compressionGiven = false;
  bool previewSizeGiven = false;
  bool erosionMasksGiven = false;
  bool meshGiven = false;
  bool meshFormatGiven = false;
  bool meshErrorGiven = false;
  bool meshLodsGiven = false;
  bool meshTrianglesGiven = false;
  bool splatGiven = false;
  bool splatRulesGiven = false;
};

// Every text of a run: the entries' and the outputs'.
struct RequestTexts : EntryTexts, OutputTexts {
  bool sizeGiven = false;  // else a target picks its own size
};

// Texts converted and checked as the command line does: the request, or
// the message of the first refusal (e.g. "--roughness: '101' is not
// accepted; give a whole number from 0 to 100").
struct ConvertedTexts {
  std::optional<TerrainRequest> request;
  std::string refusal;
};

// The whole request of texts: the entries, with up to kLargestMapSide points
// per side where the outputs are written in bands of rows (kLargestGridSize
// otherwise), and the files checked against them.
ConvertedTexts RequestFromTexts(const RequestTexts& texts);

// The files of the request (heightmap path and format, preview, normal map,
// tiles, target, erosion masks), checked against the default entries (so
// erosion masks are refused); at least one file must be given.
ConvertedTexts OutputsFromTexts(const OutputTexts& texts);

// An --epsg text read and checked as the tool reads it, for every front end
// that records a coordinate system: the code of a projected coordinate
// system in metres (ProjectedSystems.h), or the refusal ("--epsg: '4326' is
// not accepted; give the code of a projected coordinate system in metres:
// ..."). Geographic systems (degrees) are refused: the map's coordinates are
// metres.
struct ConvertedEpsg {
  std::optional<std::int32_t> code;
  std::string refusal;
};
ConvertedEpsg EpsgFromText(const std::string& text);

// An --origin text read and checked as the tool reads it: "X,Y", two finite
// numbers in metres (the map's first point, its north-west one), or the
// refusal.
struct ConvertedOrigin {
  std::optional<heightmaps::GroundPoint> origin;
  std::string refusal;
};
ConvertedOrigin OriginFromText(const std::string& text);

}  // namespace fractal::terrain
