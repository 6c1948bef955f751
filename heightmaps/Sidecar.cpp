/*
 * Writes a JSON description beside a raw heightmap so other tools can read it. It records the data
 * file name, sample type, byte order, grid shape, spacing and height range, and for 16-bit data
 * the formula that turns samples back into heights. Generation settings are added only when the
 * map carries entries. The JSON is indented by two spaces and ends with a newline.
 */
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>

#include "HeightmapWriters.h"

namespace fractal::heightmaps {

void WriteSidecar(HeightmapFormat format, const MapDescription& map, const std::string& dataFileName,
                  const std::string& path) {
  const HeightGrid& grid = map.grid;
  // Any format other than Raw16 is described as float32.
  const bool sixteenBit = format == HeightmapFormat::Raw16;
  // Keys in a fixed order, so that people reading the file find it the same way every time.
  nlohmann::ordered_json sidecar;
  sidecar["file"] = dataFileName;
  sidecar["format"] = FormatName(format);
  sidecar["sampleType"] = sixteenBit ? "uint16" : "float32";
  sidecar["byteOrder"] = "little-endian";
  // pointsPerSide appears only for square grids; columns and rows are always written.
  if (grid.columns == grid.rows) sidecar["pointsPerSide"] = grid.columns;
  sidecar["columns"] = grid.columns;
  sidecar["rows"] = grid.rows;
  sidecar["rowOrder"] = "row 0 of the grid first; each row from column 0; no padding";
  sidecar["spacing"] = grid.spacing;
  sidecar["heightRange"] = {{"min", map.range.min}, {"max", map.range.max}};
  if (sixteenBit) {
    sidecar["mapping16"] = {{"min", map.range.min},
                            {"max", map.range.max},
                            {"height", "min + value * (max - min) / 65535"}};
  }
  if (map.entries) {
    const TerrainEntries& e = *map.entries;
    sidecar["entries"] = {{"size", e.size},           {"spacing", e.spacing},
                          {"seed", e.seed},           {"roughness", e.roughness},
                          {"maxHeight", e.maxHeight}, {"glaciation", e.glaciation},
                          {"raw", e.raw}};
    // Erosion settings are left out when the strength is zero or less.
    if (e.erosion.strength > 0) {
      sidecar["entries"]["erosion"] = {{"strength", e.erosion.strength},
                                       {"iterations", e.erosion.iterations},
                                       {"rain", e.erosion.rain},
                                       {"capacity", e.erosion.capacity},
                                       {"talusAngle", e.erosion.talusAngle}};
    }
  }
  sidecar["software"] = map.software;

  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw WriteErrorFromErrno(path, errno);
  file << sidecar.dump(2) << '\n';
  file.close();
  // close flushes the buffered text, and that failure may leave errno at 0, so EIO is reported
  // instead.
  if (!file) throw WriteErrorFromErrno(path, errno != 0 ? errno : EIO);
}

}  // namespace fractal::heightmaps
