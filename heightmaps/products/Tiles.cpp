/*
 * Lays out, names and records a tile set cut from a height map. LayoutTiles splits the grid into
 * count by count tiles that share edge rows and columns. The pattern functions check and expand
 * tile file names, and CopyRegion and TilePart give a tile's heights and description.
 * WriteTileManifest records the whole set as JSON. TileSetFiles reads such a manifest back and
 * lists the file names it holds, refusing a file that is not such a manifest or that names
 * anything outside its folder.
 */
#include "Tiles.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "JsonDescription.h"

namespace fractal::heightmaps {

std::optional<TileLayout> LayoutTiles(std::int32_t columns, std::int32_t rows, std::int32_t count,
                                      std::int32_t most) {
  // The grid's intervals must split evenly: columns - 1 and rows - 1 divisible by count, at least
  // two points a side, and count no more than most.
  if (count < 1 || count > most || columns < 2 || rows < 2 || (columns - 1) % count != 0 ||
      (rows - 1) % count != 0) {
    return std::nullopt;
  }
  // Example: 1025 columns in 4 tiles gives tiles of 1024 / 4 + 1 = 257 columns, neighbours sharing
  // one column.
  return TileLayout{count, (columns - 1) / count + 1, (rows - 1) / count + 1};
}

// Returns an empty string for a usable pattern, otherwise the first problem found.
std::string TileNamePatternProblem(const std::string& pattern) {
  bool hasX = false;
  bool hasY = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A '/' would place a tile outside the map's folder.
    if (pattern[i] == '/') return "a tile name cannot hold '/'";
    if (pattern[i] == '}') return "'}' without '{'";
    if (pattern[i] != '{') continue;
    const std::size_t end = pattern.find('}', i);
    if (end == std::string::npos) return "'{' without '}'";
    const std::string field = pattern.substr(i + 1, end - i - 1);
    if (field == "x") {
      hasX = true;
    } else if (field == "y") {
      hasY = true;
    } else if (field != "stem") {
      return "'{" + field + "}' is not known";
    }
    // Skips past the field; an empty field "{}" is reported as not known.
    i = end;
  }
  if (!hasX || !hasY) return "it needs both {x} and {y}";
  return "";
}

// Expects a pattern TileNamePatternProblem accepts, and appends the map's extension. Example:
// "out/alps.tif" with "{stem}_{x}_{y}" and tile (2, 3) gives "out/alps_2_3.tif".
std::string TilePath(const std::string& mapPath, const std::string& pattern, std::int32_t x, std::int32_t y) {
  const std::filesystem::path map(mapPath);
  std::string name;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{') {
      name += pattern[i];
      continue;
    }
    const std::size_t end = pattern.find('}', i);
    const std::string field = pattern.substr(i + 1, end - i - 1);
    if (field == "x") name += std::to_string(x);
    if (field == "y") name += std::to_string(y);
    if (field == "stem") name += map.stem().string();
    i = end;
  }
  return (map.parent_path() / (name + map.extension().string())).string();
}

std::string TileManifestPath(const std::string& mapPath) {
  const std::filesystem::path map(mapPath);
  // Example: "out/alps.tif" gives "out/alps.tiles.json".
  return (map.parent_path() / (map.stem().string() + ".tiles.json")).string();
}

void CopyRegion(const HeightGrid& grid, const GridRegion& region, float* out) {
  for (std::int32_t r = 0; r < region.rows; ++r) {
    // out is packed, region.columns floats per row; each source row is taken through GridRow from
    // the region's first column.
    std::memcpy(out + static_cast<std::size_t>(r) * static_cast<std::size_t>(region.columns),
                GridRow(grid, region.firstRow + r) + region.firstColumn,
                static_cast<std::size_t>(region.columns) * sizeof(float));
  }
}

MapDescription TilePart(const MapDescription& map, const GridRegion& region) {
  MapDescription part = map;
  part.grid.columns = region.columns;
  part.grid.rows = region.rows;
  // placement records where the part sits in the whole map and the whole map's size; the rest of
  // the description is the map's.
  part.placement = {region.firstColumn, region.firstRow, map.grid.columns, map.grid.rows};
  return part;
}

void WriteTileManifest(const TileManifest& manifest, const MapDescription& map, const std::string& path) {
  const TileLayout& layout = manifest.layout;
  // ordered_json keeps keys in the order they are set, so the manifest's fields come out in a
  // fixed order.
  nlohmann::ordered_json json;
  json["format"] = FormatName(manifest.format);
  // Tiles are laid out count by count, so both counts are layout.count.
  json["tiles"] = {{"columns", layout.count}, {"rows", layout.count}};
  json["pointsPerTile"] = {{"columns", layout.tileColumns}, {"rows", layout.tileRows}};
  json["map"] = {{"columns", map.grid.columns}, {"rows", map.grid.rows}};
  json["sharedEdges"] = "neighbouring tiles share their edge row or column";
  json["tileName"] = manifest.pattern;
  json["rowOrder"] = RowOrderJsonText(map.rowOrder);
  json["tileOrder"] = map.rowOrder == RowOrder::SouthUp ? "y 0 holds the map's last rows (rows flipped)"
                                                         : "y 0 holds the map's first rows";
  json["spacing"] = map.grid.spacing;
  if (map.origin) {
    json["origin"] = {{"x", map.origin->x},
                      {"y", map.origin->y},
                      {"point", "the map's first point (firstColumn 0, firstRow 0), its north-west one, in the "
                                "coordinate system's metres"}};
  }
  json["heightRange"] = {{"min", map.range.min}, {"max", map.range.max}};
  if (FormatUses16BitMapping(manifest.format)) {
    // One mapping for every tile, with the formula written out so a reader can turn a 16-bit value
    // back into a height.
    json["mapping16"] = {{"min", map.range.min},
                         {"max", map.range.max},
                         {"height", "min + value * (max - min) / 65535"},
                         {"sharedByAllTiles", true}};
  }
  if (manifest.normalConvention) {
    json["normalMaps"] = *manifest.normalConvention == NormalConvention::OpenGl ? "opengl" : "directx";
    // Recorded only when the normal maps' row order differs from the heights'.
    if (manifest.normalMapRowOrder != map.rowOrder) {
      json["normalMapRows"] = "not flipped: the map's first row at the top, as textures are shown";
    }
  }
  if (!manifest.splatChannels.empty()) json["splatMaps"] = manifest.splatChannels;
  if (map.entries) json["entries"] = EntriesJson(*map.entries);
  if (map.import) json["import"] = ImportJson(*map.import);
  nlohmann::ordered_json tiles = nlohmann::ordered_json::array();
  for (const ManifestTile& tile : manifest.tiles) {
    // Each tile's place is worked out from the layout, not stored in the tile.
    const GridRegion region = layout.Region(tile.x, tile.y);
    nlohmann::ordered_json entry = {{"x", tile.x},
                                    {"y", tile.y},
                                    {"file", tile.file},
                                    {"firstColumn", region.firstColumn},
                                    {"firstRow", region.firstRow}};
    if (!tile.sidecar.empty()) entry["sidecar"] = tile.sidecar;
    if (!tile.normalMap.empty()) entry["normalMap"] = tile.normalMap;
    // The nested keys create the erosionMasks object on first use.
    for (const auto& [mask, file] : tile.erosionMasks) entry["erosionMasks"][mask] = file;
    if (!tile.meshes.empty()) entry["meshes"] = tile.meshes;
    if (!tile.splat.empty()) entry["splat"] = tile.splat;
    for (const auto& [layer, file] : tile.splatLayers) entry["splatLayers"][layer] = file;
    tiles.push_back(entry);
  }
  if (!manifest.mosaic.empty()) json["mosaic"] = manifest.mosaic;
  json["tileFiles"] = tiles;
  json["software"] = map.software;
  WriteJsonFile(json, path);
}

std::vector<std::string> TileSetFiles(const std::string& path) {
  std::error_code error;
  // Nothing at the path means no old tile set, so there is nothing to list.
  if (!std::filesystem::exists(path, error)) return {};
  // A manifest of 16 x 16 tiles is some 70 KiB.
  constexpr std::uintmax_t kLargestManifest = 16 << 20;
  const auto refuse = [&](const std::string& why) {
    return WriteError("cannot write '" + path + "': " + why + "; the files of the tile set there are left alone: " +
                      "remove them and '" + std::filesystem::path(path).filename().string() +
                      "' yourself, or give the map another name");
  };
  nlohmann::json json;
  // A file that is not regular, is oversized, or whose size cannot be read leaves json null, which
  // is refused below as no manifest.
  if (std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) <= kLargestManifest) {
    std::ifstream file(path, std::ios::binary);
    // The final false makes bad JSON give a discarded value instead of an exception; that value is
    // refused below as well.
    json = nlohmann::json::parse(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), nullptr,
                                 false);
  }
  const auto text = [&](const nlohmann::json& object, const char* key) -> std::string {
    const auto found = object.find(key);
    // A missing or non-string key reads as an empty string.
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
  };
  // Recognised only by a tileFiles array and a software text starting with either of the two
  // prefixes.
  const bool ours = json.is_object() && json.contains("tileFiles") && json["tileFiles"].is_array() &&
                    (text(json, "software").rfind("fractal-terrain ", 0) == 0 ||
                     text(json, "software").rfind("fractal_terrain ", 0) == 0);
  if (!ours) throw refuse("the file there is no tile manifest of this program, so which files are its tiles is unknown");
  std::vector<std::string> files;
  const auto list = [&](const nlohmann::json& object, const char* key) {
    if (!object.contains(key)) return;
    if (!object[key].is_string()) throw refuse("it lists " + object[key].dump() + " as a file");
    const std::string name = text(object, key);
    // Only a plain name in the manifest's folder is accepted, never a path or the folder itself,
    // so the list cannot reach beyond it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
      throw refuse("it lists '" + name + "', which is not a file in its folder");
    }
    files.push_back(name);
  };
  for (const nlohmann::json& tile : json["tileFiles"]) {
    if (!tile.is_object()) throw refuse("a tile of its list is no object");
    for (const char* key : {"file", "sidecar", "normalMap", "splat"}) list(tile, key);
    if (tile.contains("splatLayers")) {
      if (!tile["splatLayers"].is_object()) {
        throw refuse("it lists " + tile["splatLayers"].dump() + " as the files of a splat map's layers");
      }
      // Each layer's file is wrapped in a one-key object, so list applies the same checks to it.
      for (const auto& [layer, file] : tile["splatLayers"].items()) list(nlohmann::json{{"layer", file}}, "layer");
    }
    if (tile.contains("meshes")) {
      if (!tile["meshes"].is_array()) throw refuse("it lists " + tile["meshes"].dump() + " as the files of a mesh");
      for (const nlohmann::json& mesh : tile["meshes"]) list(nlohmann::json{{"mesh", mesh}}, "mesh");
    }
  }
  list(json, "mosaic");
  // The names are relative to the manifest's folder, in the order listed.
  return files;
}

}  // namespace fractal::heightmaps
