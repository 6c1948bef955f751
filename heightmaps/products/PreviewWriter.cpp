#include <algorithm>
#include <cmath>
#include <vector>

#include "HeightmapWriters.h"
#include "PngWriter.h"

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

// The value rounded half away from zero, as std::lround rounds, within
// 0..255; inline, where lround is a library call per byte.
unsigned char ToByte(double value) {
  if (!(value > 0)) return 0;
  const double clamped = std::min(value, 255.0);
  const int whole = static_cast<int>(clamped);
  return static_cast<unsigned char>(whole + (clamped - whole >= 0.5 ? 1 : 0));
}

// As for the heightmap, Huffman coding alone: on shaded relief filtered
// with the Paeth predictor it packs a quarter smaller than zlib's fastest
// level, and faster.
const DeflateSettings kPreviewPngCompression{1, Z_HUFFMAN_ONLY};

// The heights of a preview's rows: the grid's own rows when each pixel is a
// point, otherwise the means of blocks of points, made for the rows asked.
class PreviewHeights {
 public:
  PreviewHeights(const HeightGrid& grid, const HeightRange& range, const PreviewReduction& reduction)
      : grid_(grid), range_(range), reduction_(reduction) {}

  // Makes the rows [first, first + count) ready for Row; needs them inside
  // the picture.
  void Prepare(std::int32_t first, std::int32_t count) {
    first_ = first;
    if (reduction_.factor == 1) return;
    const std::size_t width = static_cast<std::size_t>(reduction_.width);
    means_.resize(static_cast<std::size_t>(count) * width);
    std::vector<double> sums(width);
    for (std::int32_t r = 0; r < count; ++r) {
      const std::int32_t top = (first + r) * reduction_.factor;
      const std::int32_t bottom = std::min(top + reduction_.factor, grid_.rows);
      std::fill(sums.begin(), sums.end(), 0.0);
      for (std::int32_t y = top; y < bottom; ++y) {
        const float* heights = GridRow(grid_, y);
        for (std::size_t x = 0; x < width; ++x) {
          const std::int32_t left = static_cast<std::int32_t>(x) * reduction_.factor;
          const std::int32_t right = std::min(left + reduction_.factor, grid_.columns);
          double sum = sums[x];
          for (std::int32_t c = left; c < right; ++c) sum += Usable(heights[c], range_);
          sums[x] = sum;
        }
      }
      float* means = means_.data() + static_cast<std::size_t>(r) * width;
      for (std::size_t x = 0; x < width; ++x) {
        const std::int32_t left = static_cast<std::int32_t>(x) * reduction_.factor;
        const std::int32_t pointCount =
            (bottom - top) * (std::min(left + reduction_.factor, grid_.columns) - left);
        means[x] = static_cast<float>(sums[x] / pointCount);
      }
    }
  }

  // A row among those prepared last.
  const float* Row(std::int32_t row) const {
    if (reduction_.factor == 1) return GridRow(grid_, row);
    return means_.data() + static_cast<std::size_t>(row - first_) * static_cast<std::size_t>(reduction_.width);
  }

 private:
  const HeightGrid& grid_;
  const HeightRange& range_;
  const PreviewReduction& reduction_;
  std::int32_t first_ = 0;
  std::vector<float> means_;
};

}  // namespace

PreviewReduction PreviewReductionFor(std::int32_t columns, std::int32_t rows, std::int32_t previewSize) {
  const std::int64_t longest = std::max(std::max(columns, rows), 1);
  const std::int64_t size = std::max(previewSize, 1);
  // The smallest factor whose picture fits: ceil(longest / factor) <= size
  // holds exactly when factor >= longest / size.
  const auto factor = static_cast<std::int32_t>((longest + size - 1) / size);
  return {factor, (columns + factor - 1) / factor, (rows + factor - 1) / factor};
}

void WritePreview(const MapDescription& map, const std::string& path, const RowProgress& progress,
                  const WriterThreads& threads, std::int32_t previewSize) {
  const HeightGrid& grid = map.grid;
  const HeightRange& range = map.range;
  const PreviewReduction reduction = PreviewReductionFor(grid.columns, grid.rows, previewSize);
  const double span = static_cast<double>(range.max) - range.min;
  // Slopes need the true distance between points; a meaningless spacing
  // (zero, negative, not finite) shades as if it were 1. A reduced picture's
  // pixels are factor points apart.
  const double pointSpacing =
      std::isfinite(grid.spacing) && grid.spacing != 0 ? std::fabs(static_cast<double>(grid.spacing)) : 1.0;
  const double spacing = reduction.factor == 1 ? pointSpacing : pointSpacing * reduction.factor;
  // Light from the upper left (north-west), 45 degrees above the horizon;
  // x grows with the column, y with the row.
  const double elevation = std::acos(-1.0) / 4;
  const double lightX = -std::cos(elevation) / std::sqrt(2.0);
  const double lightY = lightX;
  const double lightZ = std::sin(elevation);
  const double ambient = 0.35;

  PngImage image;
  image.width = reduction.width;
  image.height = reduction.height;
  image.bitDepth = 8;
  image.channels = 3;
  image.compression = kPreviewPngCompression;
  image.texts = {{"Software", map.software},
                 {"HeightMin", FloatText(range.min)},
                 {"HeightMax", FloatText(range.max)}};
  if (map.entries) image.texts.push_back({"Entries", EntriesAsOptions(*map.entries)});

  const std::int32_t lastRow = reduction.height - 1;
  const std::int32_t lastColumn = reduction.width - 1;
  const PngRowSource shade = [&](std::int32_t first, std::int32_t count, unsigned char* bytes) {
    PreviewHeights heights(grid, range, reduction);
    const std::int32_t prepared = std::max(first - 1, 0);
    heights.Prepare(prepared, std::min(first + count, lastRow) - prepared + 1);
    for (std::int32_t r = first; r < first + count; ++r) {
      unsigned char* pixels = bytes + static_cast<std::size_t>(r - first) * static_cast<std::size_t>(reduction.width) * 3;
      // Central differences inside the grid, one-sided at its edges.
      const std::int32_t above = std::max(r - 1, 0);
      const std::int32_t below = std::min(r + 1, lastRow);
      const float* row = heights.Row(r);
      const float* rowAbove = heights.Row(above);
      const float* rowBelow = heights.Row(below);
      for (std::int32_t c = 0; c < reduction.width; ++c) {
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
    }
  };
  WritePng(path, image, shade, threads, progress);
}

}  // namespace fractal::heightmaps
