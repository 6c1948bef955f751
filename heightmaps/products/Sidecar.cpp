/*
 * Builds the JSON sidecar that describes a written heightmap, using nlohmann's ordered_json so
 * keys stay in the order they are set. WriteSidecar sets the data file, sample type, grid size,
 * row order, height range and 16-bit mapping. When present, it adds tile placement, the terrain
 * entries from EntriesJson and the import settings from ImportJson. WriteJsonFile writes the
 * result with a two-space indent and a trailing newline.
 */
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>

#include "HeightmapWriters.h"
#include "JsonDescription.h"

namespace fractal::heightmaps {

nlohmann::ordered_json EntriesJson(const TerrainEntries& e) {
  nlohmann::ordered_json entries;
  // A square size is written as a single number, otherwise as SizeText's form.
  if (KeptColumns(e) == KeptRows(e)) {
    entries["size"] = KeptColumns(e);
  } else {
    entries["size"] = SizeText(e);
  }
  entries["spacing"] = e.spacing;
  entries["seed"] = e.seed;
  entries["roughness"] = e.roughness;
  entries["maxHeight"] = e.maxHeight;
  entries["glaciation"] = e.glaciation;
  entries["raw"] = e.raw;
  // Only a partial synthesis records the full size it is a corner of.
  if (!IsWholeSynthesis(e)) entries["cornerOfSize"] = e.size;
  // The erosion block appears only when erosion was applied, that is, with a strength above 0.
  if (e.erosion.strength > 0) {
    entries["erosion"] = {{"strength", e.erosion.strength},
                          {"iterations", e.erosion.iterations},
                          {"rain", e.erosion.rain},
                          {"capacity", e.erosion.capacity},
                          {"talusAngle", e.erosion.talusAngle}};
  }
  return entries;
}

nlohmann::ordered_json ImportJson(const ImportSettings& settings) {
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  for (const ImportSetting& value : settings.values) {
    // Whole numbers as integers: a resolution of 2049 reads "2049", not "2049.0".
    const bool whole = std::trunc(value.number) == value.number && std::fabs(value.number) <= 0x1p53;
    // A non-empty text wins over the number.
    if (value.text.empty() && whole) {
      values[value.name] = static_cast<std::int64_t>(value.number);
    } else if (value.text.empty()) {
      values[value.name] = value.number;
    } else {
      values[value.name] = value.text;
    }
  }
  return {{"target", settings.target}, {"settings", values}};
}

const char* RowOrderJsonText(RowOrder order) {
  return order == RowOrder::SouthUp ? "the map's last row first (rows flipped); each row from column 0; no padding"
                                    : "row 0 of the grid first; each row from column 0; no padding";
}

void WriteJsonFile(const nlohmann::ordered_json& json, const std::string& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw WriteErrorFromErrno(path, errno);
  file << json.dump(2) << '\n';
  file.close();
  // Closing flushes the stream, so write errors surface here; errno may be unset then, hence EIO.
  if (!file) throw WriteErrorFromErrno(path, errno != 0 ? errno : EIO);
}

void WriteSidecar(HeightmapFormat format, const MapDescription& map, const std::string& dataFileName,
                  const std::string& path) {
  const HeightGrid& grid = map.grid;
  const bool sixteenBit = format == HeightmapFormat::Raw16;
  // Keys in a fixed order, so that people reading the file find it the same way every time.
  nlohmann::ordered_json sidecar;
  sidecar["file"] = dataFileName;
  sidecar["format"] = FormatName(format);
  sidecar["sampleType"] = sixteenBit ? "uint16" : "float32";
  sidecar["byteOrder"] = "little-endian";
  // columns and rows follow regardless; pointsPerSide is an extra key for square grids only.
  if (grid.columns == grid.rows) sidecar["pointsPerSide"] = grid.columns;
  sidecar["columns"] = grid.columns;
  sidecar["rows"] = grid.rows;
  sidecar["rowOrder"] = RowOrderJsonText(map.rowOrder);
  sidecar["spacing"] = grid.spacing;
  sidecar["heightRange"] = {{"min", map.range.min}, {"max", map.range.max}};
  if (sixteenBit) {
    // With this mapping, value 0 reads as min and 65535 as max.
    sidecar["mapping16"] = {{"min", map.range.min},
                            {"max", map.range.max},
                            {"height", "min + value * (max - min) / 65535"}};
  }
  // A mapColumns of 0 means the file is not a tile of a larger map, so no tile block is written.
  if (map.placement.mapColumns > 0) {
    sidecar["tile"] = {{"firstColumn", map.placement.firstColumn},
                       {"firstRow", map.placement.firstRow},
                       {"mapColumns", map.placement.mapColumns},
                       {"mapRows", map.placement.mapRows}};
  }
  if (map.entries) sidecar["entries"] = EntriesJson(*map.entries);
  if (map.import) sidecar["import"] = ImportJson(*map.import);
  sidecar["software"] = map.software;
  WriteJsonFile(sidecar, path);
}

}  // namespace fractal::heightmaps
