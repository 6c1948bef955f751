// Writes the same maps as GeoTIFFs in each layout, for the GDAL check
// (geotiff_layouts.py): NAME.strips.tif as the whole-map writer writes it,
// NAME.bigstrips.tif as a BigTIFF of strips, NAME.tiles.tif as a
// cloud-optimized BigTIFF and NAME.cog.tif as a cloud-optimized classic
// TIFF, all in bands of 7 rows; NAME.zstd.tif and NAME.zstdstrips.tif
// those in Zstandard. Usage: geotiff_layout_files DIRECTORY
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "HeightmapWriters.h"
#include "TestTerrain.h"

using namespace fractal::heightmaps;

namespace {

// The description's grid points into heights; main points grid.heights at each map's own vector
// again before writing, because the terrain map copies a description that still points at the
// terrain's heights.
struct Map {
  std::string name;
  std::vector<float> heights;
  MapDescription map;
};

Map Wavy(const std::string& name, std::int32_t columns, std::int32_t rows) {
  Map m{name, std::vector<float>(static_cast<std::size_t>(columns) * rows), {}};
  for (std::size_t i = 0; i < m.heights.size(); ++i) {
    // A slow sine with a period of about 3700 points, plus a small sawtooth repeating every 89
    // points, so neighbouring heights differ.
    m.heights[i] = 100.0f + 50.0f * std::sin(0.0017f * static_cast<float>(i)) + 0.01f * static_cast<float>(i % 89);
  }
  m.map.grid = HeightGrid{m.heights.data(), columns, rows, 2.5f};
  m.map.range = FindHeightRange(m.map.grid);
  m.map.software = "layout check";
  return m;
}

void WriteInBands(const Map& m, const std::string& path, const GeoTiffLimits& limits) {
  const HeightGrid& grid = m.map.grid;
  const auto file = OpenGeoTiffBands(m.map, path, {}, {}, limits);
  // For a south-up map, output row r comes from grid row rows - 1 - r: with 300 rows, row 0 of the
  // file is grid row 299.
  const bool flipped = m.map.rowOrder == RowOrder::SouthUp;
  std::vector<float> band;
  for (std::int32_t row = 0; row < grid.rows; row += 7) {
    // Bands of 7 rows with a shorter last one: 257 rows give 36 bands of 7 and one of 5.
    const std::int32_t count = std::min(7, grid.rows - row);
    band.clear();
    for (std::int32_t r = row; r < row + count; ++r) {
      const float* from = GridRow(grid, flipped ? grid.rows - 1 - r : r);  // a GeoTIFF is north-up
      band.insert(band.end(), from, from + grid.columns);
    }
    file->Write(band.data(), count, static_cast<std::size_t>(grid.columns));
  }
  // Called once, after the last band.
  file->Finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  try {
    std::vector<Map> maps;
    const TestTerrain<65> terrain;
    maps.push_back(Map{"terrain", terrain.heights, terrain.map});
    maps.push_back(Wavy("flipped-tile", 600, 300));
    maps.back().map.rowOrder = RowOrder::SouthUp;
    maps.back().map.placement = {1200, 300, 2400, 1200};
    maps.back().map.epsg = 32633;
    maps.push_back(Wavy("gaps", 513, 257));
    // A NaN and a negative infinity give the gaps map points with no finite height.
    maps.back().heights[5] = NAN;
    maps.back().heights[700] = -INFINITY;
    for (Map& m : maps) {
      m.map.grid.heights = m.heights.data();
      const std::string stem = directory + "/" + m.name;
      WriteGeoTiff(m.map, stem + ".strips.tif", {});
      // Each pair of limits selects the layout named in its file name, from the header: a BigTIFF
      // of strips, a cloud-optimized BigTIFF, then a cloud-optimized classic TIFF.
      WriteInBands(m, stem + ".bigstrips.tif", GeoTiffLimits{0, GeoTiffLimits{}.stripBytes});
      WriteInBands(m, stem + ".tiles.tif", GeoTiffLimits{0, 0});
      WriteInBands(m, stem + ".cog.tif", GeoTiffLimits{GeoTiffLimits{}.classicBytes, 0});
      // The compression stays set on the map, so both files after this line are in Zstandard.
      m.map.compression = GeoTiffCompression::Zstd;
      WriteInBands(m, stem + ".zstd.tif", GeoTiffLimits{GeoTiffLimits{}.classicBytes, 0});
      WriteGeoTiff(m.map, stem + ".zstdstrips.tif", {});
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
