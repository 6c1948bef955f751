// Writes, into the directory given, GeoTIFF tile sets with their mosaic and
// the whole map's GeoTIFF beside each, for check_tile_mosaic.py to compare
// through GDAL: NAME.tif, NAME_xX_yY.tif and NAME.vrt for every case.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <fractal/Synthesis.h>

#include "HeightmapWriters.h"
#include "TileMosaic.h"
#include "Tiles.h"

using namespace fractal::heightmaps;

namespace {

// Builds one case: it cuts a columns by rows grid from a 129 by 129 synthesized field, writes the
// whole map as NAME.tif, then each tile as NAME_xX_yY.tif, then the mosaic. The field has only n +
// 1 = 129 points per side, so columns and rows may not exceed 129.
void WriteCase(const std::string& directory, const std::string& name, std::int32_t columns, std::int32_t rows,
               std::int32_t count, std::int32_t epsg, RowOrder order) {
  constexpr std::int32_t n = 128;
  std::vector<float> field((n + 1) * (n + 1));
  fractal::GenerateHeightField(field.data(), n, 11, fractal::AmplitudeForMaxHeight(800), fractal::RoughnessExponent(10));
  fractal::RescaleAndFlatten(field.data(), (n + 1) * (n + 1), 800, 20);
  std::vector<float> heights(static_cast<std::size_t>(columns) * rows);
  for (std::int32_t r = 0; r < rows; ++r) {
    // For SouthUp, stored row r takes field row rows - 1 - r. With 49 rows, row 0 holds field row
    // 48 and row 48 holds field row 0. map.rowOrder then tells the writers how the rows are
    // stacked.
    const std::int32_t source = order == RowOrder::SouthUp ? rows - 1 - r : r;
    for (std::int32_t c = 0; c < columns; ++c) heights[static_cast<std::size_t>(r) * columns + c] = field[source * (n + 1) + c];
  }
  MapDescription map;
  map.grid = HeightGrid{heights.data(), columns, rows, 25.0f};
  map.range = FindHeightRange(map.grid);
  map.software = "mosaic fixture";
  map.rowOrder = order;
  map.epsg = epsg;
  const std::string stem = directory + "/" + name;
  WriteGeoTiff(map, stem + ".tif", {});

  // The layout splits the grid into count by count regions. Each tile is copied out, keeps the
  // whole map's metadata, and gets a placement of its first column and row within the full columns
  // by rows map.
  const TileLayout layout = *LayoutTiles(columns, rows, count);
  // The manifest's tile list starts empty and is filled in the loop. The names built below follow
  // the same NAME_xX_yY form as this pattern.
  TileManifest manifest{layout, "{stem}_x{x}_y{y}", HeightmapFormat::GeoTiff, std::nullopt, {}};
  for (std::int32_t y = 0; y < count; ++y) {
    for (std::int32_t x = 0; x < count; ++x) {
      const GridRegion region = layout.Region(x, y);
      std::vector<float> tile(static_cast<std::size_t>(region.columns) * region.rows);
      CopyRegion(map.grid, region, tile.data());
      MapDescription part = map;
      part.grid = HeightGrid{tile.data(), region.columns, region.rows, map.grid.spacing};
      part.placement = {region.firstColumn, region.firstRow, columns, rows};
      const std::string file = name + "_x" + std::to_string(x) + "_y" + std::to_string(y) + ".tif";
      WriteGeoTiff(part, directory + "/" + file, {});
      // Only the bare file name is recorded, because the tile sits in the same directory as the
      // .vrt.
      manifest.tiles.push_back({x, y, file, "", "", {}, {}});
    }
  }
  // The mosaic is written last, once every tile file exists and is listed in the manifest.
  WriteTileMosaic(manifest, map, stem + ".vrt");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    // Exit code 2 means wrong usage and 1 means a writer threw, so the Python check can tell them
    // apart.
    return 2;
  }
  try {
    // The three cases differ in shape (square, wide, wide), in tile count, in EPSG code (0
    // included) and in row order.
    WriteCase(argv[1], "square", 97, 97, 3, 32633, RowOrder::NorthUp);
    WriteCase(argv[1], "oblong", 129, 65, 4, 0, RowOrder::NorthUp);
    WriteCase(argv[1], "flipped", 97, 49, 3, 3857, RowOrder::SouthUp);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
