#include <algorithm>
#include <cmath>
#include <vector>

#include "HeightmapWriters.h"
#include "PngStream.h"

namespace fractal::heightmaps {
namespace {

struct Colour {
  double r, g, b;
};

// Low ground green, through dry grass and bare earth, to rock and snow.
struct RampStop {
  double at;
  Colour colour;
};
constexpr RampStop kRamp[] = {
    {0.00, {40, 96, 60}},   {0.30, {96, 146, 74}},  {0.55, {176, 164, 104}},
    {0.75, {140, 112, 84}}, {0.90, {164, 160, 156}}, {1.00, {250, 250, 252}},
};

Colour RampColour(double t) {
  if (!(t > 0)) return kRamp[0].colour;
  for (std::size_t i = 1; i < std::size(kRamp); ++i) {
    if (t <= kRamp[i].at) {
      const RampStop& low = kRamp[i - 1];
      const RampStop& high = kRamp[i];
      const double f = (t - low.at) / (high.at - low.at);
      return {low.colour.r + f * (high.colour.r - low.colour.r),
              low.colour.g + f * (high.colour.g - low.colour.g),
              low.colour.b + f * (high.colour.b - low.colour.b)};
    }
  }
  return kRamp[std::size(kRamp) - 1].colour;
}

// A height that the arithmetic below can use: NaN counts as the lowest point.
double Usable(float height, const HeightRange& range) {
  return std::isnan(height) ? range.min : std::clamp<double>(height, range.min, range.max);
}

unsigned char ToByte(double value) {
  if (!(value > 0)) return 0;
  return static_cast<unsigned char>(std::lround(std::min(value, 255.0)));
}

}  // namespace

void WritePreview(const MapDescription& map, const std::string& path, const RowProgress& progress) {
  const HeightGrid& grid = map.grid;
  const HeightRange& range = map.range;
  const double span = static_cast<double>(range.max) - range.min;
  // Slopes need the true distance between points; a meaningless spacing
  // (zero, negative, not finite) shades as if it were 1.
  const double spacing =
      std::isfinite(grid.spacing) && grid.spacing != 0 ? std::fabs(static_cast<double>(grid.spacing)) : 1.0;
  // Light from the upper left (north-west), 45 degrees above the horizon;
  // x grows with the column, y with the row.
  const double elevation = std::acos(-1.0) / 4;
  const double lightX = -std::cos(elevation) / std::sqrt(2.0);
  const double lightY = lightX;
  const double lightZ = std::sin(elevation);
  const double ambient = 0.35;

  PngTexts texts = {{"Software", map.software},
                    {"HeightMin", FloatText(range.min)},
                    {"HeightMax", FloatText(range.max)}};
  if (map.entries) texts.push_back({"Entries", EntriesAsOptions(*map.entries)});
  PngStream png(path, grid.columns, grid.rows, 8, PNG_COLOR_TYPE_RGB, texts);

  std::vector<unsigned char> pixels(static_cast<std::size_t>(grid.columns) * 3);
  const std::int32_t lastRow = grid.rows - 1;
  const std::int32_t lastColumn = grid.columns - 1;
  for (std::int32_t r = 0; r < grid.rows; ++r) {
    // Central differences inside the grid, one-sided at its edges.
    const std::int32_t above = std::max(r - 1, 0);
    const std::int32_t below = std::min(r + 1, lastRow);
    const float* row = GridRow(grid, r);
    const float* rowAbove = GridRow(grid, above);
    const float* rowBelow = GridRow(grid, below);
    for (std::int32_t c = 0; c < grid.columns; ++c) {
      const std::int32_t left = std::max(c - 1, 0);
      const std::int32_t right = std::min(c + 1, lastColumn);
      const double dzdx = right > left ? (Usable(row[right], range) - Usable(row[left], range)) /
                                             ((right - left) * spacing)
                                       : 0.0;
      const double dzdy = below > above ? (Usable(rowBelow[c], range) - Usable(rowAbove[c], range)) /
                                              ((below - above) * spacing)
                                        : 0.0;
      // Surface normal (-dzdx, -dzdy, 1), normalised.
      const double length = std::sqrt(dzdx * dzdx + dzdy * dzdy + 1.0);
      const double lit = (-dzdx * lightX - dzdy * lightY + lightZ) / length;
      const double brightness = ambient + (1.0 - ambient) * (lit > 0 ? lit : 0.0);

      const double t = span > 0 ? (Usable(row[c], range) - range.min) / span : 0.0;
      const Colour colour = RampColour(t);
      pixels[3 * c] = ToByte(colour.r * brightness);
      pixels[3 * c + 1] = ToByte(colour.g * brightness);
      pixels[3 * c + 2] = ToByte(colour.b * brightness);
    }
    png.WriteRow(pixels.data());
    if (progress) progress(r + 1, grid.rows);
  }
  png.Finish();
}

}  // namespace fractal::heightmaps
