// A finished height grid as the writers see it, with its height range, the
// 16-bit mapping that the PNG and R16 formats share, and the entries of the
// run that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

// The six entries of a run, as the dialog and the tool's options hold them.
struct TerrainEntries {
  std::int32_t size = 257;  // points per side
  float spacing = 30.0f;
  std::int32_t seed = 346;
  std::int32_t roughness = 10;
  std::int32_t maxHeight = 1000;
  std::int32_t glaciation = 20;
  bool raw = false;  // the fractal field before valley flattening
};

// The lowest and highest height of a grid.
struct HeightRange {
  float min;
  float max;
};

// What the writers record beside the heights.
struct MapDescription {
  HeightGrid grid;
  HeightRange range;
  std::optional<TerrainEntries> entries;  // absent when the grid's maker is not known
  std::string software;                   // e.g. "fractal-terrain 1.0.0"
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

// The entries as the tool's options that make the same map again, e.g.
// "--size 257 --spacing 30 --seed 346 --roughness 10 --max-height 1000
// --glaciation 20", with " --raw" after them for a raw field.
std::string EntriesAsOptions(const TerrainEntries& entries);

}  // namespace fractal::heightmaps
