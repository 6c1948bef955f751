// A map cut into N x N tiles that share their edge rows and columns: the
// layout, the tiles' file names, and the manifest that lists them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HeightMap.h"
#include "HeightmapWriters.h"
#include "NormalMap.h"

namespace fractal::heightmaps {

// The default tile name: "map" gives map_x0_y0, map_x1_y0, ...
constexpr const char* kDefaultTileNamePattern = "{stem}_x{x}_y{y}";

// N x N tiles of a columns x rows map, each (columns - 1) / N + 1 by
// (rows - 1) / N + 1 points: tile (x, y) starts at column x * (tileColumns
// - 1) and row y * (tileRows - 1), so neighbours share an edge.
struct TileLayout {
  std::int32_t count;  // N tiles per side
  std::int32_t tileColumns;
  std::int32_t tileRows;

  GridRegion Region(std::int32_t x, std::int32_t y) const {
    return {x * (tileColumns - 1), y * (tileRows - 1), tileColumns, tileRows};
  }
};

// The most tiles per side. 256 tiles, with a sidecar and a normal map each,
// are 769 files: within the 1024 files a process may commonly have open,
// every output held open until all are committed together (outputs in one
// directory share its descriptor).
constexpr std::int32_t kMostTilesPerSide = 16;

// The most tiles per side of a set written in bands of rows, whose files are
// open one row of tiles at a time; every output still holds its temporary
// file until the commit (8,193 for 64 x 64 tiles with sidecars), so the
// run raises its limit on open files or refuses.
constexpr std::int32_t kMostStreamedTilesPerSide = 64;

// The layout, or nullopt unless count, from 1 to most, divides both
// columns - 1 and rows - 1.
std::optional<TileLayout> LayoutTiles(std::int32_t columns, std::int32_t rows, std::int32_t count,
                                      std::int32_t most = kMostTilesPerSide);

// Why a tile name pattern is refused ("" when accepted): it must hold {x}
// and {y}, may hold {stem}, and nothing else in braces nor a '/'.
std::string TileNamePatternProblem(const std::string& pattern);

// The file of tile (x, y) for a map named mapPath: the pattern with {stem}
// the map's file name without its extension, {x} and {y} the tile's column
// and row, followed by the map's extension, in the map's directory.
std::string TilePath(const std::string& mapPath, const std::string& pattern, std::int32_t x, std::int32_t y);

// The manifest's path for a map named mapPath: STEM.tiles.json beside it.
std::string TileManifestPath(const std::string& mapPath);

// Copies region of grid into out (region.columns * region.rows floats).
void CopyRegion(const HeightGrid& grid, const GridRegion& region, float* out);

// The description of the tile of map that covers region, as its files
// record it: region's size, placed at region in the whole map. Its heights
// are still map.grid's; the caller points them at the tile's own, if any.
MapDescription TilePart(const MapDescription& map, const GridRegion& region);

// What the manifest lists for one tile (file names without directory).
struct ManifestTile {
  std::int32_t x;
  std::int32_t y;
  std::string file;
  std::string sidecar;    // empty when the format has none
  std::string normalMap;  // empty without a normal map
  // The erosion masks' files by mask name ("flow", ...); empty without them.
  std::vector<std::pair<std::string, std::string>> erosionMasks;
  // The mesh's files: one glTF file, or one OBJ file per level; empty
  // without a mesh.
  std::vector<std::string> meshes;
  std::string splat{};  // empty without a splat map
  // The splat map's layers' files by layer name; empty without them.
  std::vector<std::pair<std::string, std::string>> splatLayers{};
};

struct TileManifest {
  TileLayout layout;
  std::string pattern;
  HeightmapFormat format;
  std::optional<NormalConvention> normalConvention;  // with normal maps
  std::vector<ManifestTile> tiles;                   // row by row: y, then x
  RowOrder normalMapRowOrder = RowOrder::NorthUp;    // with normal maps
  std::string mosaic{};  // the file name of the set's mosaic (TileMosaic.h); empty without one
  std::string splatChannels{};  // the splat maps' layers, "R=rock G=grass ..."; empty without them
};

// Writes the manifest of a tiled map (map describes the whole map): the
// grid of tiles, points per tile, spacing, row order, height range, the
// 16-bit mapping shared by every tile, the name pattern, entries, import
// settings, every tile's files (erosion masks and meshes included) and the set's mosaic
// (as "mosaic", only where it has one). Throws WriteError.
void WriteTileManifest(const TileManifest& manifest, const MapDescription& map, const std::string& path);

// The files of the tile set whose manifest is at path, as the manifest
// lists them (every tile's file, sidecar, normal map and mesh files, and the mosaic):
// plain file names, in the manifest's folder. Empty when nothing is at path.
// Throws WriteError when removing them would be unsafe: the file is no tile
// manifest that this program wrote (so which files were its tiles is
// unknown), or it lists a name that is not a file in its folder ("../x",
// "/etc/x").
std::vector<std::string> TileSetFiles(const std::string& path);

}  // namespace fractal::heightmaps
