#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <vector>

#include "HeightmapWriters.h"
#include "PngWriter.h"
#include "PreviewBands.h"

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

}  // namespace

PreviewReduction PreviewReductionFor(std::int32_t columns, std::int32_t rows, std::int32_t previewSize) {
  const std::int64_t longest = std::max(std::max(columns, rows), 1);
  const std::int64_t size = std::max(previewSize, 1);
  // The smallest factor whose picture fits: ceil(longest / factor) <= size
  // holds exactly when factor >= longest / size.
  const auto factor = static_cast<std::int32_t>((longest + size - 1) / size);
  return {factor, (columns + factor - 1) / factor, (rows + factor - 1) / factor};
}


namespace {

// Runs task(begin, end) over parts of [0, count) on the threads, and
// rethrows the first failure.
template <typename Task>
void ForParts(const WriterThreads& threads, std::int32_t count, const Task& task) {
  const std::int32_t parts =
      static_cast<std::int32_t>(std::min<std::int64_t>(count, 4 * std::int64_t{std::max(1u, threads.count)}));
  if (parts <= 0) return;
  struct Context {
    const Task& task;
    std::int32_t count, parts;
    std::vector<std::exception_ptr> failures;
  } context{task, count, parts, std::vector<std::exception_ptr>(static_cast<std::size_t>(parts))};
  threads.runner.run(
      threads.runner.runner, parts,
      [](void* opaque, int index) {
        Context& c = *static_cast<Context*>(opaque);
        try {
          c.task(static_cast<std::int32_t>(std::int64_t{c.count} * index / c.parts),
                 static_cast<std::int32_t>(std::int64_t{c.count} * (index + 1) / c.parts));
        } catch (...) {
          c.failures[static_cast<std::size_t>(index)] = std::current_exception();
        }
      },
      &context);
  for (const std::exception_ptr& failure : context.failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// The preview from the map's rows as they come: each block row's sums grow
// row by row (in the order the whole grid would add them), its means are
// kept until the picture's row below it is shaded, and rows are shaded in
// batches of a few compressed blocks, so the threads have work whatever the
// size of the bands. Fed from the map's last row, it keeps a block's rows
// until the block's first row comes, adds them in the grid's order, and
// keeps every mean until the last row, since the picture starts at the top.
class PreviewBands final : public BandWriter {
 public:
  PreviewBands(const MapDescription& map, const std::string& path, const WriterThreads& threads,
               const RowProgress& progress, std::int32_t previewSize, bool fromLastRow)
      : fromLastRow_(fromLastRow), columns_(map.grid.columns), rows_(map.grid.rows), range_(map.range),
        reduction_(PreviewReductionFor(map.grid.columns, map.grid.rows, previewSize)), threads_(threads),
        stream_(path, Image(map, reduction_), threads, progress) {
    // Slopes need the true distance between points; a meaningless spacing
    // (zero, negative, not finite) shades as if it were 1. A reduced picture's
    // pixels are factor points apart.
    const double pointSpacing = std::isfinite(map.grid.spacing) && map.grid.spacing != 0
                                    ? std::fabs(static_cast<double>(map.grid.spacing))
                                    : 1.0;
    spacing_ = reduction_.factor == 1 ? pointSpacing : pointSpacing * reduction_.factor;
    span_ = static_cast<double>(range_.max) - range_.min;
    sums_.assign(static_cast<std::size_t>(reduction_.width), 0.0);
    batch_ = 2 * PngRowsPerBlock(stream_.RowBytes() + 1) * static_cast<std::int32_t>(std::max(1u, threads.count));
    if (fromLastRow_) {
      means_.resize(static_cast<std::size_t>(reduction_.width) * static_cast<std::size_t>(reduction_.height));
      if (reduction_.factor > 1) block_.resize(static_cast<std::size_t>(reduction_.factor) * columns_);
    }
  }

  void Write(const float* heights, std::int32_t rows, std::size_t stride) override {
    if (rows > rows_ - rowsSeen_) throw std::logic_error("more rows than the map has");
    if (fromLastRow_) {
      for (std::int32_t r = 0; r < rows; ++r) TakeFromLastRow(heights + static_cast<std::size_t>(r) * stride);
      return;
    }
    // A big band in pieces: what is kept stays a few batches of rows.
    const std::int32_t piece = batch_ * reduction_.factor;
    for (std::int32_t r = 0; r < rows; r += piece) {
      WritePiece(heights + static_cast<std::size_t>(r) * stride, std::min(piece, rows - r), stride);
    }
  }

  void Finish() override {
    if (rowsSeen_ != rows_) throw std::logic_error("a preview ended before the map's last row");
    if (fromLastRow_) {
      meansEnd_ = reduction_.height;
      for (std::int32_t end = 0; end < reduction_.height;) {
        end = std::min(end + batch_, reduction_.height);
        Shade(end);
      }
    }
    stream_.Finish();
  }

 private:
  // The next row fed from the map's last: the map's row y.
  void TakeFromLastRow(const float* row) {
    const std::int32_t y = rows_ - 1 - rowsSeen_++;
    const std::size_t width = static_cast<std::size_t>(reduction_.width);
    const std::int32_t factor = reduction_.factor;
    float* means = means_.data() + static_cast<std::size_t>(y / factor) * width;
    if (factor == 1) {
      std::copy_n(row, width, means);
      return;
    }
    const std::int32_t top = y / factor * factor;
    const std::size_t columns = static_cast<std::size_t>(columns_);
    std::copy_n(row, columns, block_.data() + static_cast<std::size_t>(y - top) * columns);
    if (y != top) return;
    // The block is complete: its sums in the grid's order, as WritePiece adds them.
    const std::int32_t blockRows = std::min(top + factor, rows_) - top;
    ForParts(threads_, reduction_.width, [&](std::int32_t begin, std::int32_t stop) {
      for (std::int32_t x = begin; x < stop; ++x) {
        const std::int32_t left = x * factor;
        const std::int32_t right = std::min(left + factor, columns_);
        double sum = 0.0;
        for (std::int32_t b = 0; b < blockRows; ++b) {
          const float* blockRow = block_.data() + static_cast<std::size_t>(b) * columns;
          for (std::int32_t c = left; c < right; ++c) sum += Usable(blockRow[c], range_);
        }
        means[x] = static_cast<float>(sum / (blockRows * (right - left)));
      }
    });
  }

  void WritePiece(const float* heights, std::int32_t rows, std::size_t stride) {
    const std::size_t width = static_cast<std::size_t>(reduction_.width);
    const std::int32_t factor = reduction_.factor;
    // The block rows this band completes: their means go after those kept.
    const std::int32_t end = rowsSeen_ + rows;
    const std::int32_t completeBefore = rowsSeen_ / factor;
    const std::int32_t completeAfter = end == rows_ ? reduction_.height : end / factor;
    const std::size_t kept = means_.size() / width;
    means_.resize((kept + static_cast<std::size_t>(completeAfter - completeBefore)) * width);
    if (factor == 1) {
      for (std::int32_t r = 0; r < rows; ++r) {
        std::copy_n(heights + static_cast<std::size_t>(r) * stride, width,
                    means_.data() + (kept + static_cast<std::size_t>(r)) * width);
      }
    } else {
      ForParts(threads_, reduction_.width, [&](std::int32_t begin, std::int32_t stop) {
        for (std::int32_t r = 0; r < rows; ++r) {
          const std::int32_t y = rowsSeen_ + r;
          const float* row = heights + static_cast<std::size_t>(r) * stride;
          for (std::int32_t x = begin; x < stop; ++x) {
            const std::int32_t left = x * factor;
            const std::int32_t right = std::min(left + factor, columns_);
            double sum = sums_[static_cast<std::size_t>(x)];
            for (std::int32_t c = left; c < right; ++c) sum += Usable(row[c], range_);
            sums_[static_cast<std::size_t>(x)] = sum;
          }
          if ((y + 1) % factor != 0 && y + 1 != rows_) continue;
          // The block row of y is complete.
          const std::int32_t top = y / factor * factor;
          float* means = means_.data() + (kept + static_cast<std::size_t>(y / factor - completeBefore)) * width;
          for (std::int32_t x = begin; x < stop; ++x) {
            const std::int32_t left = x * factor;
            const std::int32_t pointCount = (y + 1 - top) * (std::min(left + factor, columns_) - left);
            means[x] = static_cast<float>(sums_[static_cast<std::size_t>(x)] / pointCount);
            sums_[static_cast<std::size_t>(x)] = 0.0;
          }
        }
      });
    }
    rowsSeen_ = end;
    meansEnd_ = completeAfter;
    // A picture row is shaded once the row below it has its means.
    const std::int32_t ready = meansEnd_ == reduction_.height ? meansEnd_ : meansEnd_ - 1;
    if (ready - stream_.RowsWritten() >= batch_ || ready == reduction_.height) Shade(ready);
  }

  static PngImage Image(const MapDescription& map, const PreviewReduction& reduction) {
    PngImage image;
    image.width = reduction.width;
    image.height = reduction.height;
    image.bitDepth = 8;
    image.channels = 3;
    image.compression = kPreviewPngCompression;
    image.texts = {{"Software", map.software},
                   {"HeightMin", FloatText(map.range.min)},
                   {"HeightMax", FloatText(map.range.max)}};
    if (map.entries) image.texts.push_back({"Entries", EntriesAsOptions(*map.entries)});
    return image;
  }

  // The means of picture row r, among those kept.
  const float* Means(std::int32_t r) const {
    return means_.data() + static_cast<std::size_t>(r - meansFirst_) * static_cast<std::size_t>(reduction_.width);
  }

  // Shades and appends the picture's rows up to end, then forgets the means
  // that no later row needs.
  void Shade(std::int32_t end) {
    // Light from the upper left (north-west), 45 degrees above the horizon;
    // x grows with the column, y with the row.
    const double elevation = std::acos(-1.0) / 4;
    const double lightX = -std::cos(elevation) / std::sqrt(2.0);
    const double lightY = lightX;
    const double lightZ = std::sin(elevation);
    const double ambient = 0.35;
    const std::int32_t lastRow = reduction_.height - 1;
    const std::int32_t lastColumn = reduction_.width - 1;
    // The stream counts the rows it asks for from the first of this write.
    const std::int32_t written = stream_.RowsWritten();
    stream_.Write(end - written, [&](std::int32_t from, std::int32_t count, unsigned char* bytes) {
      const std::int32_t first = written + from;
      for (std::int32_t r = first; r < first + count; ++r) {
        unsigned char* pixels =
            bytes + static_cast<std::size_t>(r - first) * static_cast<std::size_t>(reduction_.width) * 3;
        // Central differences inside the grid, one-sided at its edges.
        const std::int32_t above = std::max(r - 1, 0);
        const std::int32_t below = std::min(r + 1, lastRow);
        const float* row = Means(r);
        const float* rowAbove = Means(above);
        const float* rowBelow = Means(below);
        for (std::int32_t c = 0; c < reduction_.width; ++c) {
          const std::int32_t left = std::max(c - 1, 0);
          const std::int32_t right = std::min(c + 1, lastColumn);
          const double dzdx = right > left ? (Usable(row[right], range_) - Usable(row[left], range_)) /
                                                 ((right - left) * spacing_)
                                           : 0.0;
          const double dzdy = below > above ? (Usable(rowBelow[c], range_) - Usable(rowAbove[c], range_)) /
                                                  ((below - above) * spacing_)
                                            : 0.0;
          // Surface normal (-dzdx, -dzdy, 1), normalised.
          const double length = std::sqrt(dzdx * dzdx + dzdy * dzdy + 1.0);
          const double lit = (-dzdx * lightX - dzdy * lightY + lightZ) / length;
          const double brightness = ambient + (1.0 - ambient) * (lit > 0 ? lit : 0.0);

          const double t = span_ > 0 ? (Usable(row[c], range_) - range_.min) / span_ : 0.0;
          const Colour colour = RampColour(t);
          pixels[3 * c] = ToByte(colour.r * brightness);
          pixels[3 * c + 1] = ToByte(colour.g * brightness);
          pixels[3 * c + 2] = ToByte(colour.b * brightness);
        }
      }
    });
    // The next row to shade needs the one above it; fed from the last row,
    // every mean stays until the end.
    if (fromLastRow_) return;
    const std::int32_t keepFrom = std::max(end - 1, meansFirst_);
    means_.erase(means_.begin(),
                 means_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(keepFrom - meansFirst_) *
                                                              static_cast<std::size_t>(reduction_.width)));
    meansFirst_ = keepFrom;
  }

  bool fromLastRow_;
  std::int32_t columns_;
  std::int32_t rows_;
  HeightRange range_;
  PreviewReduction reduction_;
  WriterThreads threads_;
  PngStream stream_;
  double spacing_ = 1.0;
  double span_ = 0.0;
  std::int32_t batch_ = 1;
  std::int32_t rowsSeen_ = 0;
  std::vector<double> sums_;  // of the block row in progress
  // The means of picture rows meansFirst_ .. meansEnd_ - 1 (the map's own
  // rows when a pixel is a point).
  std::vector<float> means_;
  std::int32_t meansFirst_ = 0;
  std::int32_t meansEnd_ = 0;
  std::vector<float> block_;  // fed from the last row: the block row in progress, in the grid's order
};

}  // namespace

std::unique_ptr<BandWriter> OpenPreviewBands(const MapDescription& map, const std::string& path,
                                             const WriterThreads& threads, const RowProgress& progress,
                                             std::int32_t previewSize) {
  return std::make_unique<PreviewBands>(map, path, threads, progress, previewSize, false);
}

std::unique_ptr<BandWriter> OpenPreviewBandsFromLastRow(const MapDescription& map, const std::string& path,
                                                        const WriterThreads& threads, std::int32_t previewSize) {
  return std::make_unique<PreviewBands>(map, path, threads, RowProgress{}, previewSize, true);
}

std::uint64_t PreviewFromLastRowBytes(std::int32_t columns, std::int32_t rows, std::int32_t previewSize) {
  const PreviewReduction reduction = PreviewReductionFor(columns, rows, previewSize);
  const std::uint64_t means = static_cast<std::uint64_t>(reduction.width) * reduction.height;
  const std::uint64_t block = reduction.factor > 1 ? static_cast<std::uint64_t>(reduction.factor) * columns : 0;
  return (means + block) * sizeof(float);
}

void WritePreview(const MapDescription& map, const std::string& path, const RowProgress& progress,
                  const WriterThreads& threads, std::int32_t previewSize) {
  const std::unique_ptr<BandWriter> writer = OpenPreviewBands(map, path, threads, progress, previewSize);
  // The grid in bands of a few thousand rows: the writer batches its own work.
  const HeightGrid& grid = map.grid;
  constexpr std::int32_t kBandRows = 4096;
  for (std::int32_t row = 0; row < grid.rows; row += kBandRows) {
    writer->Write(GridRow(grid, row), std::min(kBandRows, grid.rows - row), static_cast<std::size_t>(grid.columns));
  }
  writer->Finish();
}

}  // namespace fractal::heightmaps
