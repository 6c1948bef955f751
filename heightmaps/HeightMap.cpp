#include "HeightMap.h"

#include <charconv>
#include <cmath>
#include <cstddef>

namespace fractal::heightmaps {

HeightRange FindHeightRange(const HeightGrid& grid) {
  const std::size_t count = static_cast<std::size_t>(grid.columns) * static_cast<std::size_t>(grid.rows);
  bool found = false;
  HeightRange range{0.0f, 0.0f};
  for (std::size_t i = 0; i < count; ++i) {
    const float h = grid.heights[i];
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
  return range;
}

std::uint16_t ToSample16(float height, HeightRange range) {
  const double span = static_cast<double>(range.max) - range.min;
  if (!(span > 0) || std::isnan(height)) return 0;
  const double scaled = (static_cast<double>(height) - range.min) / span * 65535.0;
  if (scaled <= 0) return 0;
  if (scaled >= 65535) return 65535;
  return static_cast<std::uint16_t>(std::lround(scaled));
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

std::string SizeText(const TerrainEntries& entries) {
  const std::int32_t columns = KeptColumns(entries);
  const std::int32_t rows = KeptRows(entries);
  if (columns == rows) return std::to_string(columns);
  return std::to_string(columns) + "x" + std::to_string(rows);
}

std::string EntriesAsOptions(const TerrainEntries& entries) {
  std::string text = "--size " + SizeText(entries) +
                     " --spacing " + FloatText(entries.spacing) +
                     " --seed " + std::to_string(entries.seed) +
                     " --roughness " + std::to_string(entries.roughness) +
                     " --max-height " + std::to_string(entries.maxHeight) +
                     " --glaciation " + std::to_string(entries.glaciation);
  if (entries.raw) text += " --raw";
  const ErosionEntries& erosion = entries.erosion;
  if (erosion.strength > 0) {
    text += " --erosion " + std::to_string(erosion.strength) + " --erosion-iterations " +
            std::to_string(erosion.iterations) + " --erosion-rain " + FloatText(erosion.rain) +
            " --erosion-capacity " + FloatText(erosion.capacity) + " --talus-angle " + FloatText(erosion.talusAngle);
  }
  return text;
}

}  // namespace fractal::heightmaps
