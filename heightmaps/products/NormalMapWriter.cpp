#include <algorithm>
#include <cmath>
#include <vector>

#include "NormalMap.h"
#include "PngWriter.h"

namespace fractal::heightmaps {
namespace {

double Usable(float height, const HeightRange& range) {
  return std::isnan(height) ? range.min : std::clamp<double>(height, range.min, range.max);
}

// The neighbours of index i along a side of count points, and how many
// spacings apart they are.
struct Neighbours {
  std::int32_t before, after;
  double steps;
};

Neighbours NeighboursOf(std::int32_t i, std::int32_t count, NormalEdges edges) {
  if (edges == NormalEdges::Wrap && count >= 3) {
    // Point count - 1 is point 0 again: one period has count - 1 points.
    const std::int32_t period = count - 1;
    return {i == 0 ? period - 1 : i - 1, i == period ? 1 : i + 1, 2.0};
  }
  const std::int32_t before = std::max(i - 1, 0);
  const std::int32_t after = std::min(i + 1, count - 1);
  return {before, after, static_cast<double>(after - before)};
}

unsigned char Encode(double component) {
  return static_cast<unsigned char>(std::lround((component + 1.0) * 127.5));
}

}  // namespace

Normal NormalAt(const MapDescription& map, NormalEdges edges, std::int32_t column, std::int32_t row) {
  const HeightGrid& grid = map.grid;
  const double spacing =
      std::isfinite(grid.spacing) && grid.spacing != 0 ? std::fabs(static_cast<double>(grid.spacing)) : 1.0;
  const Neighbours across = NeighboursOf(column, grid.columns, edges);
  const Neighbours down = NeighboursOf(row, grid.rows, edges);
  const float* heights = GridRow(grid, row);
  const double dzdx = across.steps > 0 ? (Usable(heights[across.after], map.range) -
                                          Usable(heights[across.before], map.range)) /
                                             (across.steps * spacing)
                                       : 0.0;
  // y points to the top of the picture, towards lower rows.
  const double dzdy = down.steps > 0 ? (Usable(GridRow(grid, down.before)[column], map.range) -
                                        Usable(GridRow(grid, down.after)[column], map.range)) /
                                           (down.steps * spacing)
                                     : 0.0;
  const double length = std::sqrt(dzdx * dzdx + dzdy * dzdy + 1.0);
  return {-dzdx / length, -dzdy / length, 1.0 / length};
}

void NormalMapRows(const MapDescription& map, NormalConvention convention, RowOrder pictureOrder,
                   NormalEdges edges, const GridRegion& region, std::int32_t first, std::int32_t count,
                   unsigned char* bytes) {
  // Shown upside down, the grid's "towards lower rows" points to the
  // picture's bottom: a negation, exact in floating point, so the picture is
  // bit for bit the one of the grid never flipped.
  const bool upsideDown = pictureOrder != map.rowOrder;
  const double ySign = (convention == NormalConvention::OpenGl ? 1.0 : -1.0) * (upsideDown ? -1.0 : 1.0);
  for (std::int32_t r = first; r < first + count; ++r) {
    const std::int32_t row = region.firstRow + (upsideDown ? region.rows - 1 - r : r);
    for (std::int32_t c = 0; c < region.columns; ++c) {
      const Normal normal = NormalAt(map, edges, region.firstColumn + c, row);
      *bytes++ = Encode(normal.x);
      *bytes++ = Encode(ySign * normal.y);
      *bytes++ = Encode(normal.z);
    }
  }
}

void WriteNormalMap(const MapDescription& map, NormalConvention convention, RowOrder pictureOrder,
                    NormalEdges edges, const GridRegion& region, const std::string& path, const RowProgress& progress,
                    const WriterThreads& threads) {
  PngImage image;
  image.width = region.columns;
  image.height = region.rows;
  image.bitDepth = 8;
  image.channels = 3;
  image.texts = {{"Software", map.software},
                 {"NormalSpace", "tangent space, +Z up, red +X towards higher columns"},
                 {"NormalConvention", convention == NormalConvention::OpenGl
                                          ? "OpenGL: green +Y towards the top row"
                                          : "DirectX: green +Y towards the bottom row"}};
  if (map.entries) image.texts.push_back({"Entries", EntriesAsOptions(*map.entries)});
  const PngRowSource rows = [&](std::int32_t first, std::int32_t count, unsigned char* bytes) {
    NormalMapRows(map, convention, pictureOrder, edges, region, first, count, bytes);
  };
  WritePng(path, image, rows, threads, progress);
}

}  // namespace fractal::heightmaps
