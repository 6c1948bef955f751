// Tangent-space normal maps of a height grid, for engines that light a
// terrain's detail from a texture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "BandWriter.h"
#include "HeightMap.h"
#include "PngWriter.h"
#include "WriterThreads.h"

namespace fractal::heightmaps {

// Which way the green channel points: OpenGL's +Y towards the top of the
// picture (row 0), DirectX's +Y towards the bottom.
enum class NormalConvention { OpenGl, DirectX };

// How the grid's edges find their missing neighbours. Wrap: the grid is one
// period of a seamless map (its last row and column repeat its first), so
// the neighbour beyond an edge is the one beyond the repeated point on the
// other side, and the picture of a seamless map is seamless too. Clamp: the
// difference at an edge is one-sided.
enum class NormalEdges { Wrap, Clamp };

// A rectangle of the grid: first column and row, and its size.
struct GridRegion {
  std::int32_t firstColumn;
  std::int32_t firstRow;
  std::int32_t columns;
  std::int32_t rows;
};

// The neighbours of point i along a side of count points under edges, and
// how many spacings apart they are: with Wrap (count >= 3) across the
// repeated last point, else clamped at the ends (one-sided, steps 1; 0 for
// a side of one point).
struct GridNeighbours {
  std::int32_t before, after;
  double steps;
};
GridNeighbours NeighboursAlong(std::int32_t i, std::int32_t count, NormalEdges edges);

// A height as the normals read it: NaN as the range's lowest, the others
// clamped to the range.
double UsableHeight(float height, const HeightRange& range);

// The normal of map.grid at (column, row) from central differences over
// the spacing (its magnitude; a zero or non-finite spacing counts as 1),
// as x (towards higher columns), y (towards the top of the picture, i.e.
// lower rows) and z (up), of length 1. NaN heights count as the lowest.
struct Normal {
  double x, y, z;
};
Normal NormalAt(const MapDescription& map, NormalEdges edges, std::int32_t column, std::int32_t row);

// The heights a point's normal is made from, as UsableHeight reads them:
// the point's, its neighbours' before and after it along its row (lower
// and higher columns) and above and below it (lower and higher rows), and
// how many spacings apart each pair is (NeighboursAlong).
struct PointNeighbourhood {
  double centre, before, after, above, below;
  double acrossSteps, downSteps;
};
PointNeighbourhood NeighbourhoodAt(const MapDescription& map, NormalEdges edges, std::int32_t column,
                                   std::int32_t row);

// The normal of a neighbourhood over spacing (NormalAt's), and the spacing
// the normals use for a grid: its magnitude, 1 where it is 0 or not finite.
Normal NormalOf(const PointNeighbourhood& point, double spacing);
double NormalSpacing(const HeightGrid& grid);

// Rows [first, first + count) of region's normal map as 8-bit RGB pixels,
// one row after another in bytes (region.columns * 3 bytes a row): each
// component n as round((n + 1) * 127.5), green negated for DirectX. The
// picture's rows run in pictureOrder: where that differs from map.rowOrder,
// the region's last row is the picture's first, and green still points to
// the picture's top (NorthUp: the map's first row on top, as where the
// grid was never flipped). Safe to call from several threads at once.
void NormalMapRows(const MapDescription& map, NormalConvention convention, RowOrder pictureOrder,
                   NormalEdges edges, const GridRegion& region, std::int32_t first, std::int32_t count,
                   unsigned char* bytes);

// Writes the normals of region of map.grid as an 8-bit RGB PNG, one pixel a
// point, row 0 of the region at the top: each component n mapped to
// round((n + 1) * 127.5), so a flat point is (128, 128, 255); the rows in
// pictureOrder, as NormalMapRows. Wrap needs at least 3 points per side. The
// rows are compressed on threads, the bytes the same whatever their count.
// Throws WriteError.
void WriteNormalMap(const MapDescription& map, NormalConvention convention, RowOrder pictureOrder,
                    NormalEdges edges, const GridRegion& region, const std::string& path, const RowProgress& progress,
                    const WriterThreads& threads = {});

// The rows a normal map of region gets beyond the map's edge when its
// normals wrap: before, the row before the first row fed (row rows - 2 in
// the order fed), and after, the row after the last (row 1 in that order).
// Like the rows fed, each points at the map's column region.firstColumn,
// the whole row of the map readable around it.
struct NormalMapEdgeRows {
  const float* before = nullptr;
  const float* after = nullptr;
};

// Whether a normal map of region, fed in pictureOrder, needs the edge row
// before (resp. after) the map: with Wrap, at least 3 rows, and the region
// reaching that edge of the map (whose row beyond is not a neighbour fed).
bool NeedsEdgeRowBefore(const MapDescription& map, NormalEdges edges, RowOrder pictureOrder, const GridRegion& region);
bool NeedsEdgeRowAfter(const MapDescription& map, NormalEdges edges, RowOrder pictureOrder, const GridRegion& region);

// A writer of WriteNormalMap's file (the same bytes), fed rows instead of
// the grid: map.grid.heights is unused, its columns, rows and spacing and
// map.range, rowOrder, entries and software are. The rows come in
// pictureOrder (the grid's rows from its last where pictureOrder differs
// from map.rowOrder): region's rows, with the map's row before and after
// them where the map has one, each row's pointer at the map's column
// region.firstColumn with the map's whole row readable around it (the
// neighbour columns outside the region, and with Wrap the far edge). The
// edge rows a wrapped region needs (NeedsEdgeRowBefore/After) are copied
// here; std::invalid_argument when one is missing. Rows are kept only until
// the picture's rows that need them are written. Throws WriteError.
// A picture of one pixel a point made from the point's neighbourhood, fed
// rows as OpenNormalMapBands is (the same rows, edge rows and checks):
// pixel(neighbourhood, column, row, bytes) lays out the pixel of the map's
// point (column, row) in image.channels bytes; it is called from one
// thread at a time. The normal map is this with NormalOf. Throws WriteError.
using NeighbourhoodPixel = std::function<void(const PointNeighbourhood& point, std::int32_t column, std::int32_t row,
                                              unsigned char* bytes)>;
std::unique_ptr<BandWriter> OpenNeighbourhoodBands(const MapDescription& map, RowOrder pictureOrder, NormalEdges edges,
                                                   const GridRegion& region, const std::string& path,
                                                   const PngImage& image, NeighbourhoodPixel pixel,
                                                   const NormalMapEdgeRows& edgeRows = {},
                                                   const WriterThreads& threads = {},
                                                   const RowProgress& progress = {});

std::unique_ptr<BandWriter> OpenNormalMapBands(const MapDescription& map, NormalConvention convention,
                                               RowOrder pictureOrder, NormalEdges edges, const GridRegion& region,
                                               const std::string& path, const NormalMapEdgeRows& edgeRows = {},
                                               const WriterThreads& threads = {}, const RowProgress& progress = {});

}  // namespace fractal::heightmaps
