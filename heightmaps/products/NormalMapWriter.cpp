#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include "NormalMap.h"
#include "PngWriter.h"

namespace fractal::heightmaps {
namespace {

unsigned char Encode(double component) {
  return static_cast<unsigned char>(std::lround((component + 1.0) * 127.5));
}

// The hot loops' own copies of UsableHeight and NormalOf, which position-
// independent builds would otherwise call through the symbol table.
double Usable(float height, const HeightRange& range) {
  return std::isnan(height) ? range.min : std::clamp<double>(height, range.min, range.max);
}

Normal NormalFrom(const PointNeighbourhood& point, double spacing) {
  const double dzdx = point.acrossSteps > 0 ? (point.after - point.before) / (point.acrossSteps * spacing) : 0.0;
  // y points to the top of the picture, towards lower rows.
  const double dzdy = point.downSteps > 0 ? (point.above - point.below) / (point.downSteps * spacing) : 0.0;
  const double length = std::sqrt(dzdx * dzdx + dzdy * dzdy + 1.0);
  return {-dzdx / length, -dzdy / length, 1.0 / length};
}

}  // namespace

double UsableHeight(float height, const HeightRange& range) { return Usable(height, range); }

GridNeighbours NeighboursAlong(std::int32_t i, std::int32_t count, NormalEdges edges) {
  if (edges == NormalEdges::Wrap && count >= 3) {
    // Point count - 1 is point 0 again: one period has count - 1 points.
    const std::int32_t period = count - 1;
    return {i == 0 ? period - 1 : i - 1, i == period ? 1 : i + 1, 2.0};
  }
  const std::int32_t before = std::max(i - 1, 0);
  const std::int32_t after = std::min(i + 1, count - 1);
  return {before, after, static_cast<double>(after - before)};
}

double NormalSpacing(const HeightGrid& grid) {
  return std::isfinite(grid.spacing) && grid.spacing != 0 ? std::fabs(static_cast<double>(grid.spacing)) : 1.0;
}

PointNeighbourhood NeighbourhoodAt(const MapDescription& map, NormalEdges edges, std::int32_t column,
                                   std::int32_t row) {
  const HeightGrid& grid = map.grid;
  const GridNeighbours across = NeighboursAlong(column, grid.columns, edges);
  const GridNeighbours down = NeighboursAlong(row, grid.rows, edges);
  const float* heights = GridRow(grid, row);
  return {Usable(heights[column], map.range),
          Usable(heights[across.before], map.range),
          Usable(heights[across.after], map.range),
          Usable(GridRow(grid, down.before)[column], map.range),
          Usable(GridRow(grid, down.after)[column], map.range),
          across.steps,
          down.steps};
}

Normal NormalOf(const PointNeighbourhood& point, double spacing) { return NormalFrom(point, spacing); }

Normal NormalAt(const MapDescription& map, NormalEdges edges, std::int32_t column, std::int32_t row) {
  return NormalFrom(NeighbourhoodAt(map, edges, column, row), NormalSpacing(map.grid));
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

namespace {

// Rows in the order the writer is fed (pictureOrder) against the grid's.
struct FedOrder {
  std::int32_t mapRows;
  bool upsideDown;
  // The fed position of grid row g, and back: the same map.
  std::int32_t Of(std::int32_t g) const { return upsideDown ? mapRows - 1 - g : g; }
  // The fed position of region's first row.
  std::int32_t First(const GridRegion& region) const {
    return upsideDown ? mapRows - region.firstRow - region.rows : region.firstRow;
  }
};

// Whether fed row s needs a row beyond the map's edge: a neighbour that is
// not next to it in the rows fed.
bool NeedsRowBeyond(std::int32_t s, const FedOrder& order, NormalEdges edges) {
  const GridNeighbours down = NeighboursAlong(order.Of(s), order.mapRows, edges);
  return std::abs(order.Of(down.before) - s) > 1 || std::abs(order.Of(down.after) - s) > 1;
}

PngImage NormalMapImage(const MapDescription& map, NormalConvention convention, const GridRegion& region) {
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
  return image;
}

// A picture of neighbourhoods from rows as they come. Each row is kept as
// the region's columns with the two neighbour columns outside it (left,
// then right), the same floats NeighbourhoodAt reads from the grid, so every
// pixel is computed from the same operands in the same order as from the
// whole grid (the normal map's bytes are NormalMapRows'). Pixel is called
// as a NeighbourhoodPixel; the normal map's own is inlined.
template <typename Pixel>
class NeighbourhoodBands final : public BandWriter {
 public:
  NeighbourhoodBands(const MapDescription& map, RowOrder pictureOrder, NormalEdges edges, const GridRegion& region,
                     const std::string& path, const PngImage& image, Pixel pixel,
                     const NormalMapEdgeRows& edgeRows, const WriterThreads& threads, const RowProgress& progress)
      : map_(map), edges_(edges), region_(region), order_{map.grid.rows, pictureOrder != map.rowOrder},
        threads_(threads), stream_(path, image, threads, progress), pixel_(std::move(pixel)),
        channels_(static_cast<std::size_t>(image.channels)) {
    map_.grid.heights = nullptr;
    const HeightGrid& grid = map.grid;
    if (region.columns < 1 || region.rows < 1 || region.firstColumn < 0 || region.firstRow < 0 ||
        region.firstColumn + region.columns > grid.columns || region.firstRow + region.rows > grid.rows) {
      throw std::invalid_argument("a picture's region lies inside the map");
    }
    first_ = order_.First(region);
    feedFirst_ = std::max(first_ - 1, 0);
    feedEnd_ = std::min(first_ + region.rows + 1, grid.rows);
    storedFirst_ = feedFirst_;
    width_ = static_cast<std::size_t>(region.columns) + 2;

    // Where each column finds its neighbours in a kept row.
    const std::int32_t lastColumn = region.firstColumn + region.columns - 1;
    leftColumn_ = NeighboursAlong(region.firstColumn, grid.columns, edges).before;
    rightColumn_ = NeighboursAlong(lastColumn, grid.columns, edges).after;
    const auto place = [&](std::int32_t column, bool left) -> std::size_t {
      if (column >= region.firstColumn && column <= lastColumn) {
        return static_cast<std::size_t>(column - region.firstColumn) + 1;
      }
      return left ? 0 : width_ - 1;
    };
    for (std::int32_t c = region.firstColumn; c <= lastColumn; ++c) {
      const GridNeighbours across = NeighboursAlong(c, grid.columns, edges);
      columns_.push_back({place(across.before, true), place(across.after, false), across.steps});
    }

    if (first_ == 0 && NeedsRowBeyond(0, order_, edges)) {
      if (!edgeRows.before) throw std::invalid_argument("a wrapped normal map needs the row before the map");
      edgeBefore_.resize(width_);
      Keep(edgeRows.before, edgeBefore_.data());
    }
    if (first_ + region.rows == grid.rows && NeedsRowBeyond(grid.rows - 1, order_, edges)) {
      if (!edgeRows.after) throw std::invalid_argument("a wrapped normal map needs the row after the map");
      edgeAfter_.resize(width_);
      Keep(edgeRows.after, edgeAfter_.data());
    }
    batch_ = 2 * PngRowsPerBlock(stream_.RowBytes() + 1) * static_cast<std::int32_t>(std::max(1u, threads.count));
  }

  void Write(const float* heights, std::int32_t rows, std::size_t stride) override {
    if (rows > feedEnd_ - feedFirst_ - received_) throw std::logic_error("more rows than a normal map needs");
    // A big band in pieces: what is kept stays a few batches of rows.
    for (std::int32_t r = 0; r < rows; r += batch_) {
      WritePiece(heights + static_cast<std::size_t>(r) * stride, std::min(batch_, rows - r), stride);
    }
  }

  void Finish() override {
    if (received_ != feedEnd_ - feedFirst_) throw std::logic_error("a normal map ended before its last row");
    stream_.Finish();
  }

 private:
  void WritePiece(const float* heights, std::int32_t rows, std::size_t stride) {
    const std::size_t kept = rows_.size() / width_;
    rows_.resize((kept + static_cast<std::size_t>(rows)) * width_);
    for (std::int32_t r = 0; r < rows; ++r) {
      Keep(heights + static_cast<std::size_t>(r) * stride, rows_.data() + (kept + static_cast<std::size_t>(r)) * width_);
    }
    received_ += rows;
    const bool all = received_ == feedEnd_ - feedFirst_;
    // A picture row is ready once the row after it has come.
    const std::int32_t ready = all ? region_.rows : std::clamp(feedFirst_ + received_ - 1 - first_, 0, region_.rows);
    if (ready - stream_.RowsWritten() >= batch_ || all) Emit(ready);
  }

  struct ColumnNeighbours {
    std::size_t before, after;
    double steps;
  };

  // The region's columns of row, with the neighbour columns outside them.
  void Keep(const float* row, float* out) const {
    out[0] = row[leftColumn_ - region_.firstColumn];
    std::copy_n(row, region_.columns, out + 1);
    out[width_ - 1] = row[rightColumn_ - region_.firstColumn];
  }

  // The kept row at fed position t, for the row at s: next to it, or beyond
  // the map's edge.
  const float* Row(std::int32_t t, std::int32_t s) const {
    if (std::abs(t - s) <= 1) return rows_.data() + static_cast<std::size_t>(t - storedFirst_) * width_;
    return s == 0 ? edgeBefore_.data() : edgeAfter_.data();
  }

  // Writes the picture's rows up to end, then forgets the rows that no later
  // picture row needs.
  void Emit(std::int32_t end) {
    // The stream counts the rows it asks for from the first of this write.
    const std::int32_t written = stream_.RowsWritten();
    stream_.Write(end - written, [&](std::int32_t from, std::int32_t count, unsigned char* bytes) {
      const std::int32_t first = written + from;
      for (std::int32_t p = first; p < first + count; ++p) {
        const std::int32_t s = first_ + p;
        const std::int32_t mapRow = order_.Of(s);
        const GridNeighbours down = NeighboursAlong(mapRow, order_.mapRows, edges_);
        const float* row = Row(s, s);
        const float* before = Row(order_.Of(down.before), s);
        const float* after = Row(order_.Of(down.after), s);
        for (std::size_t c = 0; c < columns_.size(); ++c) {
          const ColumnNeighbours& across = columns_[c];
          const PointNeighbourhood point{Usable(row[c + 1], map_.range),
                                         Usable(row[across.before], map_.range),
                                         Usable(row[across.after], map_.range),
                                         Usable(before[c + 1], map_.range),
                                         Usable(after[c + 1], map_.range),
                                         across.steps,
                                         down.steps};
          pixel_(point, region_.firstColumn + static_cast<std::int32_t>(c), mapRow, bytes);
          bytes += channels_;
        }
      }
    });
    const std::int32_t keepFrom = std::max(first_ + end - 1, storedFirst_);
    rows_.erase(rows_.begin(),
                rows_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(keepFrom - storedFirst_) * width_));
    storedFirst_ = keepFrom;
  }

  MapDescription map_;
  NormalEdges edges_;
  GridRegion region_;
  FedOrder order_;
  WriterThreads threads_;
  PngStream stream_;
  Pixel pixel_;
  std::size_t channels_;
  std::int32_t first_ = 0;      // fed position of the region's first row
  std::int32_t feedFirst_ = 0;  // fed position of the first row fed
  std::int32_t feedEnd_ = 0;
  std::int32_t received_ = 0;
  std::int32_t batch_ = 1;
  std::size_t width_ = 0;
  std::int32_t leftColumn_ = 0;
  std::int32_t rightColumn_ = 0;
  std::vector<ColumnNeighbours> columns_;
  std::vector<float> edgeBefore_;
  std::vector<float> edgeAfter_;
  // Rows fed, from fed position storedFirst_ on.
  std::vector<float> rows_;
  std::int32_t storedFirst_ = 0;
};

}  // namespace

bool NeedsEdgeRowBefore(const MapDescription& map, NormalEdges edges, RowOrder pictureOrder, const GridRegion& region) {
  const FedOrder order{map.grid.rows, pictureOrder != map.rowOrder};
  return order.First(region) == 0 && NeedsRowBeyond(0, order, edges);
}

bool NeedsEdgeRowAfter(const MapDescription& map, NormalEdges edges, RowOrder pictureOrder, const GridRegion& region) {
  const FedOrder order{map.grid.rows, pictureOrder != map.rowOrder};
  return order.First(region) + region.rows == map.grid.rows && NeedsRowBeyond(map.grid.rows - 1, order, edges);
}

std::unique_ptr<BandWriter> OpenNeighbourhoodBands(const MapDescription& map, RowOrder pictureOrder, NormalEdges edges,
                                                   const GridRegion& region, const std::string& path,
                                                   const PngImage& image, NeighbourhoodPixel pixel,
                                                   const NormalMapEdgeRows& edgeRows, const WriterThreads& threads,
                                                   const RowProgress& progress) {
  return std::make_unique<NeighbourhoodBands<NeighbourhoodPixel>>(map, pictureOrder, edges, region, path, image,
                                                                  std::move(pixel), edgeRows, threads, progress);
}

namespace {

struct NormalPixel {
  double spacing;
  double ySign;
  void operator()(const PointNeighbourhood& point, std::int32_t, std::int32_t, unsigned char* bytes) const {
    const Normal normal = NormalFrom(point, spacing);
    bytes[0] = Encode(normal.x);
    bytes[1] = Encode(ySign * normal.y);
    bytes[2] = Encode(normal.z);
  }
};

}  // namespace

std::unique_ptr<BandWriter> OpenNormalMapBands(const MapDescription& map, NormalConvention convention,
                                               RowOrder pictureOrder, NormalEdges edges, const GridRegion& region,
                                               const std::string& path, const NormalMapEdgeRows& edgeRows,
                                               const WriterThreads& threads, const RowProgress& progress) {
  const double spacing = NormalSpacing(map.grid);
  // Shown upside down, the grid's "towards lower rows" points to the picture's bottom.
  const double ySign =
      (convention == NormalConvention::OpenGl ? 1.0 : -1.0) * (pictureOrder != map.rowOrder ? -1.0 : 1.0);
  return std::make_unique<NeighbourhoodBands<NormalPixel>>(map, pictureOrder, edges, region, path,
                                                           NormalMapImage(map, convention, region),
                                                           NormalPixel{spacing, ySign}, edgeRows, threads, progress);
}

void WriteNormalMap(const MapDescription& map, NormalConvention convention, RowOrder pictureOrder,
                    NormalEdges edges, const GridRegion& region, const std::string& path, const RowProgress& progress,
                    const WriterThreads& threads) {
  const HeightGrid& grid = map.grid;
  const FedOrder order{grid.rows, pictureOrder != map.rowOrder};
  // The grid row at fed position s, at the region's first column.
  const auto fed = [&](std::int32_t s) { return GridRow(grid, order.Of(s)) + region.firstColumn; };
  NormalMapEdgeRows edgeRows;
  if (grid.rows >= 2) edgeRows = {fed(grid.rows - 2), fed(1)};
  const std::unique_ptr<BandWriter> writer =
      OpenNormalMapBands(map, convention, pictureOrder, edges, region, path, edgeRows, threads, progress);
  const std::int32_t first = std::max(order.First(region) - 1, 0);
  const std::int32_t end = std::min(order.First(region) + region.rows + 1, grid.rows);
  const std::size_t stride = static_cast<std::size_t>(grid.columns);
  if (!order.upsideDown) {
    writer->Write(fed(first), end - first, stride);
  } else {
    for (std::int32_t s = first; s < end; ++s) writer->Write(fed(s), 1, stride);
  }
  writer->Finish();
}

}  // namespace fractal::heightmaps
