// A finished height grid as the writers see it, with its height range, the
// 16-bit mapping that the PNG and R16 formats share, and the entries of the
// run that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fractal/Synthesis.h>

namespace fractal::heightmaps {

// Heights in rows, one after another: the point at row r, column c is
// heights[c + r * columns]. Row 0 is the first row of every file written
// from the grid, and the top row of every picture.
struct HeightGrid {
  const float* heights;
  std::int32_t columns;
  std::int32_t rows;
  float spacing;  // distance between neighbouring points
};

// The heights of one row of the grid; needs 0 <= row < grid.rows.
inline const float* GridRow(const HeightGrid& grid, std::int32_t row) {
  return grid.heights + static_cast<std::size_t>(row) * static_cast<std::size_t>(grid.columns);
}

// Erosion of the finished heights, as the tool's options give it. A
// strength of 0 means none, and the other fields then mean nothing.
struct ErosionEntries {
  std::int32_t strength = 0;  // 0 to 100
  std::int32_t iterations = 0;
  float rain = 0.0f;        // water per cell and iteration, in spacings
  float capacity = 0.0f;    // sediment a unit of flow carries down a unit slope
  float talusAngle = 0.0f;  // degrees
};

// The six entries of a run, as the dialog and the tool's options hold them,
// and the tool's erosion.
struct TerrainEntries {
  std::int32_t size = 257;  // points per side of the synthesised map, 2^k + 1
  // The corner of it that is kept: its first rows and columns. 0 keeps the
  // whole side; a map of any other size is such a corner of a 2^k + 1 map.
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  float spacing = 30.0f;
  std::int32_t seed = 346;
  std::int32_t roughness = 10;
  std::int32_t maxHeight = 1000;
  std::int32_t glaciation = 20;
  bool raw = false;  // the fractal field before valley flattening
  ErosionEntries erosion;
};

// Points per row and rows of the map that the entries make.
inline std::int32_t KeptColumns(const TerrainEntries& entries) {
  return entries.columns > 0 ? entries.columns : entries.size;
}
inline std::int32_t KeptRows(const TerrainEntries& entries) { return entries.rows > 0 ? entries.rows : entries.size; }

// True when the map is a whole 2^k + 1 synthesis, which tiles seamlessly.
inline bool IsWholeSynthesis(const TerrainEntries& entries) {
  return KeptColumns(entries) == entries.size && KeptRows(entries) == entries.size;
}

// The --size text of the entries' map: "257", "253" or "300x200".
std::string SizeText(const TerrainEntries& entries);

// How the rows of the files run. NorthUp: row 0 of every file is the map's
// first row. SouthUp: the map's last row comes first (--flip-rows), as
// targets that put row 0 on their south edge expect.
enum class RowOrder { NorthUp, SouthUp };

// Where a grid lies in a larger map it was cut from (a tile), in the files'
// row order; the whole map is the default.
struct GridPlacement {
  std::int32_t firstColumn = 0;
  std::int32_t firstRow = 0;
  std::int32_t mapColumns = 0;  // 0: the grid is the whole map
  std::int32_t mapRows = 0;
};

// A value for an engine's importer, printed by the tool and recorded with
// the files: a number, or a text when text is not empty.
struct ImportSetting {
  std::string name;
  double number = 0;
  std::string text;
};

// The import settings for one target, e.g. "unreal".
struct ImportSettings {
  std::string target;
  std::vector<ImportSetting> values;
};

// The lowest and highest height of a grid.
struct HeightRange {
  float min;
  float max;
};

// What the writers record beside the heights.
// A GeoTIFF's lossless compression: DEFLATE at its fastest level (read
// everywhere), or Zstandard at its fastest (faster, smaller, read by GDAL
// 2.3 and later).
enum class GeoTiffCompression { Deflate, Zstd };

// A point on the ground in a coordinate system's metres: x grows east, y
// north.
struct GroundPoint {
  double x;
  double y;
};

struct MapDescription {
  HeightGrid grid;
  HeightRange range;
  std::optional<TerrainEntries> entries;  // absent when the grid's maker is not known
  std::string software;                   // e.g. "fractal-terrain 1.0.0"
  RowOrder rowOrder = RowOrder::NorthUp;
  GridPlacement placement;
  std::optional<ImportSettings> import;  // what a --target asked for
  // The EPSG code of a projected coordinate system (metres) for the formats
  // that record one (GeoTIFF); 0: none.
  std::int32_t epsg = 0;
  // Where the map's first point (row 0, column 0 of the north-up map: its
  // north-west point) lies, for the formats that place the map (GeoTIFF,
  // its mosaic). Absent: the map's first column on x = 0 and its last row
  // on y = 0.
  std::optional<GroundPoint> origin;
  // A GeoTIFF of any size written cloud-optimized (tiles, overviews, the
  // directories first); above GeoTiffLimits::stripBytes it always is.
  bool cloudOptimized = false;
  // How a GeoTIFF's tiles or strips are compressed (with the floating-point
  // predictor either way).
  GeoTiffCompression compression = GeoTiffCompression::Deflate;
};


// Told after each row, or block of rows, a writer has finished, from one
// thread at a time (not always the caller's); rowsTotal stays the same for
// one file. May be empty.
using RowProgress = std::function<void(std::int64_t rowsDone, std::int64_t rowsTotal)>;

// Lowest and highest finite height of the grid; NaN and infinities are
// skipped. A grid without a finite height gives {0, 0}.
HeightRange FindHeightRange(const HeightGrid& grid);

// FindHeightRange with the rows spread over the runner; the same result.
HeightRange FindHeightRange(const HeightGrid& grid, const ParallelRunner& parallel);

// The 16-bit sample of a height: the range mapped linearly onto 0..65535,
// rounded to nearest, so range.min gives 0 and range.max gives 65535.
// Heights outside the range clamp to its ends; NaN, and every height of a
// range without spread (max <= min), give 0.
std::uint16_t ToSample16(float height, HeightRange range);

// ToSample16 of heights[0 .. count) into samples[0 .. count), faster.
void ToSamples16(const float* heights, std::size_t count, HeightRange range, std::uint16_t* samples);

// The height a 16-bit sample stands for: min + sample * (max - min) / 65535,
// in double.
double FromSample16(std::uint16_t sample, HeightRange range);

// Shortest decimal text that reads back as the same float ("30", "0.1",
// "367.87946").
std::string FloatText(float value);

// ASCII letters in lower case, for names given in any case ("TIF", "ZStd").
std::string LowerCase(std::string_view text);

// The entries as the tool's options that make the same map again, e.g.
// "--size 257 --spacing 30 --seed 346 --roughness 10 --max-height 1000
// --glaciation 20", with " --raw" after them for a raw field and the
// erosion's options after that for an eroded one.
std::string EntriesAsOptions(const TerrainEntries& entries);

}  // namespace fractal::heightmaps
