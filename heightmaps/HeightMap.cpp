#include "HeightMap.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <vector>

namespace fractal::heightmaps {

namespace {

// The lowest and highest finite height of heights[0 .. count), if any.
struct RangeScan {
  HeightRange range{0.0f, 0.0f};
  bool found = false;

  void Add(const float* heights, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const float h = heights[i];
      if (!std::isfinite(h)) continue;
      if (!found) {
        range = {h, h};
        found = true;
      } else if (h < range.min) {
        range.min = h;
      } else if (h > range.max) {
        range.max = h;
      }
    }
  }

  void Add(const RangeScan& other) {
    if (!other.found) return;
    Add(&other.range.min, 1);
    Add(&other.range.max, 1);
  }
};

}  // namespace

HeightRange FindHeightRange(const HeightGrid& grid) {
  RangeScan scan;
  scan.Add(grid.heights, static_cast<std::size_t>(grid.columns) * static_cast<std::size_t>(grid.rows));
  return scan.range;
}

HeightRange FindHeightRange(const HeightGrid& grid, const ParallelRunner& parallel) {
  // Bands of rows, each scanned on its own, then joined: min and max do not
  // depend on the order.
  const std::int32_t bands = std::min<std::int32_t>(std::max(grid.rows, 1), 64);
  std::vector<RangeScan> scans(static_cast<std::size_t>(bands));
  struct Work {
    const HeightGrid& grid;
    std::vector<RangeScan>& scans;
    std::int32_t bands;
  } work{grid, scans, bands};
  parallel.run(parallel.runner, bands, [](void* context, int band) {
    const Work& w = *static_cast<const Work*>(context);
    const std::int64_t first = std::int64_t{w.grid.rows} * band / w.bands;
    const std::int64_t end = std::int64_t{w.grid.rows} * (band + 1) / w.bands;
    const std::size_t columns = static_cast<std::size_t>(w.grid.columns);
    w.scans[static_cast<std::size_t>(band)].Add(w.grid.heights + static_cast<std::size_t>(first) * columns,
                                                static_cast<std::size_t>(end - first) * columns);
  }, &work);
  RangeScan total;
  for (const RangeScan& scan : scans) total.Add(scan);
  return total.range;
}

namespace {

// ToSample16 for a range with spread: scaled = (height - min) / span * 65535,
// then clamped and rounded half away from zero as std::lround rounds, but
// in a form that compilers turn into vector code. Below 65535 the
// truncation is exact and so is scaled - whole.
inline std::uint16_t Sample16(float height, double min, double span) {
  const double scaled = (static_cast<double>(height) - min) / span * 65535.0;
  if (!(scaled > 0)) return 0;  // NaN too
  if (scaled >= 65535) return 65535;
  const std::int32_t whole = static_cast<std::int32_t>(scaled);
  return static_cast<std::uint16_t>(whole + (scaled - whole >= 0.5 ? 1 : 0));
}

}  // namespace

std::uint16_t ToSample16(float height, HeightRange range) {
  const double span = static_cast<double>(range.max) - range.min;
  if (!(span > 0)) return 0;
  return Sample16(height, range.min, span);
}

void ToSamples16(const float* heights, std::size_t count, HeightRange range, std::uint16_t* samples) {
  const double span = static_cast<double>(range.max) - range.min;
  if (!(span > 0)) {
    std::fill(samples, samples + count, std::uint16_t{0});
    return;
  }
  const double min = range.min;
  for (std::size_t i = 0; i < count; ++i) samples[i] = Sample16(heights[i], min, span);
}

double FromSample16(std::uint16_t sample, HeightRange range) {
  const double span = static_cast<double>(range.max) - range.min;
  return range.min + sample * span / 65535.0;
}

std::string FloatText(float value) {
  char text[32];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

std::string EntriesAsOptions(const TerrainEntries& entries) {
  std::string text = "--size " + std::to_string(entries.size) +
                     " --spacing " + FloatText(entries.spacing) +
                     " --seed " + std::to_string(entries.seed) +
                     " --roughness " + std::to_string(entries.roughness) +
                     " --max-height " + std::to_string(entries.maxHeight) +
                     " --glaciation " + std::to_string(entries.glaciation);
  if (entries.raw) text += " --raw";
  return text;
}

}  // namespace fractal::heightmaps
