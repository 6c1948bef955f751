// The parts of a map's description that the sidecars and the tile manifest
// share, as JSON. Internal to the writers.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "HeightMap.h"

namespace fractal::heightmaps {

// The size as --size takes it (a number for a square, "300x200" for a
// rectangle), the other entries, and the synthesised size when the map is a
// corner of it.
nlohmann::ordered_json EntriesJson(const TerrainEntries& entries);

// {"target": ..., "settings": {name: number or text, ...}}.
nlohmann::ordered_json ImportJson(const ImportSettings& settings);

// The row order as the sidecars and the manifest state it.
const char* RowOrderJsonText(RowOrder order);

// Writes json, indented, to path; throws WriteError.
void WriteJsonFile(const nlohmann::ordered_json& json, const std::string& path);

}  // namespace fractal::heightmaps
