/*
 * Turns a height map into splat-map pixels. At each point it measures slope, height and curvature,
 * and reads the flow, deposition and wear masks where they are given. It weighs every rule of a
 * SplatRules by how well those measures fall in its conditions' soft ranges, then shares 255 among
 * the layers' channels. MeasuresOf feeds WeighPoint, which hands its per-layer weights to
 * SplatBytes. SplatPixel and SplatMapRows apply this over a grid, and OpenSplatMapBands applies it
 * to neighbourhoods streamed from bands of rows. The writers wrap the bytes in 8-bit PNGs, four
 * channels for the whole map or one channel for a single layer, with text entries naming the
 * layers.
 */
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "PngWriter.h"
#include "SplatMap.h"

namespace fractal::heightmaps {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

// The condition's weight at value: its soft range's. An edge that starts
// at an infinity is infinitely soft: 1 all along (its limit).
double Membership(const SplatCondition& condition, double value) {
  // A NaN measure, such as one from an absent mask, matches nothing. Example with 30 40 90 90:
  // slope 35 gives (35 - 30) / (40 - 30) = 0.5, and slope 90, equal to fullTo, gives 1.
  if (std::isnan(value) || value < condition.low || value > condition.high) return 0.0;
  // The isinf test keeps an infinite edge from giving inf / inf, a NaN: with low -inf and fullFrom
  // 0, a value of -5 would otherwise compute (-5 + inf) / (0 + inf).
  if (value < condition.fullFrom && !std::isinf(condition.low)) {
    return (value - condition.low) / (condition.fullFrom - condition.low);
  }
  if (value > condition.fullTo && !std::isinf(condition.high)) {
    return (condition.high - value) / (condition.high - condition.fullTo);
  }
  return 1.0;
}

// value over range as a fraction from 0 to 1 (0 for an empty range).
double Fraction(double value, const HeightRange& range) {
  // The width is taken in double; example: a range of 100 to 300 puts 150 at 0.25.
  const double width = static_cast<double>(range.max) - range.min;
  return width > 0 ? (value - range.min) / width : 0.0;
}

// What the rules look at, at one point; NaN where it is not known.
struct PointMeasures {
  double slope, height, heightMetres, curvature, flow, deposition, wear;

  // Picks the field a condition reads; an enum value not listed falls through to NaN, which
  // Membership weighs 0.
  double Of(SplatQuantity quantity) const {
    switch (quantity) {
      case SplatQuantity::Slope: return slope;
      case SplatQuantity::Height: return height;
      case SplatQuantity::HeightMetres: return heightMetres;
      case SplatQuantity::Curvature: return curvature;
      case SplatQuantity::Flow: return flow;
      case SplatQuantity::Deposition: return deposition;
      case SplatQuantity::Wear: return wear;
    }
    return std::nan("");
  }
};

// The mask is indexed row-major over the whole map; with a null mask every point reads NaN, so any
// condition on it weighs 0 and its rule drops out.
double MaskFraction(const float* mask, const HeightRange& range, std::size_t index) {
  return mask ? Fraction(mask[index], range) : std::nan("");
}

// What the rules see at the map's point (column, row) of neighbourhood point.
PointMeasures MeasuresOf(const PointNeighbourhood& point, const MapDescription& map, const SplatMasks& masks,
                         std::int32_t column, std::int32_t row) {
  const double spacing = NormalSpacing(map.grid);
  const Normal normal = NormalOf(point, spacing);
  // The normal's tilt from vertical, its horizontal length against its z, so a flat point is 0
  // degrees and a wall 90, whatever the normal's length.
  const double slope = std::atan2(std::sqrt(normal.x * normal.x + normal.y * normal.y), normal.z) * kDegreesPerRadian;
  // The second differences over the normal's neighbours, where a side has
  // one on either hand.
  double curvature = 0.0;
  // Positive where the centre lies below its neighbours, a hollow: 10, 9, 10 across gives 2, and
  // with spacing 1 a curvature of 2, which concave rules weigh.
  if (point.acrossSteps == 2.0) curvature += point.before - 2.0 * point.centre + point.after;
  if (point.downSteps == 2.0) curvature += point.above - 2.0 * point.centre + point.below;
  curvature /= spacing * spacing;
  // Widened to size_t before multiplying, so a large grid's product does not overflow int32.
  const std::size_t index = static_cast<std::size_t>(row) * static_cast<std::size_t>(map.grid.columns) + column;
  return {slope,
          Fraction(point.centre, map.range),
          point.centre,
          curvature,
          MaskFraction(masks.flow, masks.flowRange, index),
          MaskFraction(masks.deposition, masks.depositionRange, index),
          MaskFraction(masks.wear, masks.wearRange, index)};
}

void WeighPoint(const PointMeasures& measures, const SplatRules& rules, unsigned char* rgba) {
  double weights[kSplatChannels] = {};
  // A rule's conditions multiply, so all must hold; a layer's rules take the largest weight, so
  // any may hold. A rule with no conditions is the fill's and is skipped here.
  for (const SplatRule& rule : rules.rules) {
    if (rule.conditions.empty()) continue;
    double weight = 1.0;
    for (const SplatCondition& condition : rule.conditions) {
      weight *= Membership(condition, measures.Of(condition.quantity));
    }
    weights[rule.layer] = std::max(weights[rule.layer], weight);
  }
  // The fill takes what the others leave below 1, or its own rules' weight if that is larger.
  // Example: rock 0.6 and sediment 0.3 leave the fill 0.1; others summing to 1 or more leave it
  // nothing from this term.
  double others = 0.0;
  for (std::size_t i = 0; i < rules.layers.size(); ++i) {
    if (i != rules.fillLayer) others += weights[i];
  }
  weights[rules.fillLayer] = std::max(weights[rules.fillLayer], 1.0 - others);
  SplatBytes(weights, rules.layers.size(), rules.fillLayer, rgba);
}

PngImage SplatImage(const MapDescription& map, const SplatRules& rules, const GridRegion& region, int channels,
                    const std::string& layer) {
  PngImage image;
  image.width = region.columns;
  image.height = region.rows;
  image.bitDepth = 8;
  image.channels = channels;
  image.texts = {{"Software", map.software}};
  // Four channels describe the whole splat map; one channel names its single layer.
  if (channels == 4) {
    image.texts.push_back({"SplatLayers", SplatLayersText(rules)});
    image.texts.push_back({"SplatWeights", "each pixel's channels sum to 255"});
  } else {
    image.texts.push_back({"SplatLayer", layer});
  }
  if (map.entries) image.texts.push_back({"Entries", EntriesAsOptions(*map.entries)});
  return image;
}

}  // namespace

void SplatBytes(const double* weights, std::size_t layers, std::size_t fillLayer, unsigned char* bytes) {
  layers = std::min(layers, kSplatChannels);
  double total = 0.0;
  for (std::size_t i = 0; i < layers; ++i) total += weights[i];
  std::fill(bytes, bytes + kSplatChannels, 0);
  // A zero, negative, NaN or infinite total gives the whole pixel to the fill layer.
  if (!(total > 0) || !std::isfinite(total)) {
    bytes[fillLayer] = 255;
    return;
  }
  int given = 0;
  double remainders[kSplatChannels] = {};
  for (std::size_t i = 0; i < layers; ++i) {
    // Each layer's exact share of 255, with negative weights counted as 0.
    const double share = std::max(weights[i], 0.0) * 255.0 / total;
    const double whole = std::min(std::floor(share), 255.0);
    bytes[i] = static_cast<unsigned char>(whole);
    remainders[i] = share - whole;
    given += bytes[i];
  }
  // Largest remainders first; the sort is stable, so ties go to the earlier channel.
  std::size_t order[kSplatChannels];
  std::iota(order, order + kSplatChannels, std::size_t{0});
  // Example with weights 0.6, 0.1 and 0.3 (fill in channel 1): shares 153, 25.5 and 76.5 floor to
  // 153, 25 and 76, which is 254. Remainders 0, 0.5 and 0.5 order the channels 1, 2, 0, so channel
  // 1 gets the last point: 153, 26, 76.
  std::stable_sort(order, order + layers,
                   [&](std::size_t a, std::size_t b) { return remainders[a] > remainders[b]; });
  // Rounding leaves fewer points than layers; the loops guard against more.
  for (std::size_t k = 0; given < 255; k = (k + 1) % layers) {
    ++bytes[order[k]];
    ++given;
  }
  // Takes points back starting from the smallest remainders, skipping channels already at 0.
  for (std::size_t k = layers; given > 255;) {
    k = k == 0 ? layers - 1 : k - 1;
    if (bytes[order[k]] > 0) {
      --bytes[order[k]];
      --given;
    }
  }
}

void SplatPixel(const MapDescription& map, NormalEdges edges, const SplatRules& rules, const SplatMasks& masks,
                std::int32_t column, std::int32_t row, unsigned char* rgba) {
  WeighPoint(MeasuresOf(NeighbourhoodAt(map, edges, column, row), map, masks, column, row), rules, rgba);
}

void SplatMapRows(const MapDescription& map, NormalEdges edges, const SplatRules& rules, const SplatMasks& masks,
                  RowOrder pictureOrder, const GridRegion& region, std::int32_t first, std::int32_t count,
                  unsigned char* bytes) {
  const bool upsideDown = pictureOrder != map.rowOrder;
  for (std::int32_t r = first; r < first + count; ++r) {
    // Picture row r is region row r, or rows - 1 - r when the picture's row order differs from the
    // map's; e.g. with 5 rows from row 10, flipped, picture row 0 is map row 14.
    const std::int32_t row = region.firstRow + (upsideDown ? region.rows - 1 - r : r);
    for (std::int32_t c = 0; c < region.columns; ++c) {
      SplatPixel(map, edges, rules, masks, region.firstColumn + c, row, bytes);
      // bytes must hold count * region.columns * kSplatChannels bytes.
      bytes += kSplatChannels;
    }
  }
}

void WriteSplatMap(const MapDescription& map, NormalEdges edges, const SplatRules& rules, const SplatMasks& masks,
                   RowOrder pictureOrder, const GridRegion& region, const std::string& path,
                   const RowProgress& progress, const WriterThreads& threads) {
  WritePng(
      path, SplatImage(map, rules, region, 4, ""),
      [&](std::int32_t first, std::int32_t count, unsigned char* bytes) {
        SplatMapRows(map, edges, rules, masks, pictureOrder, region, first, count, bytes);
      },
      threads, progress);
}

void WriteSplatLayer(const MapDescription& map, NormalEdges edges, const SplatRules& rules, const SplatMasks& masks,
                     RowOrder pictureOrder, const GridRegion& region, std::size_t channel, const std::string& path,
                     const RowProgress& progress, const WriterThreads& threads) {
  // A channel beyond the layers leaves the metadata's layer name empty.
  const std::string layer = channel < rules.layers.size() ? rules.layers[channel] : "";
  WritePng(
      path, SplatImage(map, rules, region, 1, layer),
      [&](std::int32_t first, std::int32_t count, unsigned char* bytes) {
        // Each call computes whole RGBA rows into its own buffer and keeps one channel, so bytes
        // gets region.columns bytes per row.
        std::vector<unsigned char> row(static_cast<std::size_t>(region.columns) * kSplatChannels);
        for (std::int32_t r = first; r < first + count; ++r) {
          SplatMapRows(map, edges, rules, masks, pictureOrder, region, r, 1, row.data());
          for (std::int32_t c = 0; c < region.columns; ++c) *bytes++ = row[c * kSplatChannels + channel];
        }
      },
      threads, progress);
}

std::unique_ptr<BandWriter> OpenSplatMapBands(const MapDescription& map, NormalEdges edges, const SplatRules& rules,
                                              RowOrder pictureOrder, const GridRegion& region, std::int32_t channel,
                                              const std::string& path, const NormalMapEdgeRows& edgeRows,
                                              const WriterThreads& threads, const RowProgress& progress) {
  const std::string layer = channel >= 0 && static_cast<std::size_t>(channel) < rules.layers.size()
                                ? rules.layers[static_cast<std::size_t>(channel)]
                                : "";
  // The closure keeps copies of this description and of the rules, so the band writer does not
  // rely on the caller's objects once this returns. The copy's heights pointer is cleared, as each
  // point's heights come from the neighbourhood passed in.
  MapDescription described = map;
  described.grid.heights = nullptr;
  return OpenNeighbourhoodBands(
      map, pictureOrder, edges, region, path, SplatImage(map, rules, region, channel < 0 ? 4 : 1, layer),
      [described, rules, channel](const PointNeighbourhood& point, std::int32_t column, std::int32_t row,
                                  unsigned char* bytes) {
        unsigned char rgba[kSplatChannels];
        // A negative channel writes all four bytes straight into the pixel; otherwise the pixel is
        // one byte, taken from a scratch RGBA.
        WeighPoint(MeasuresOf(point, described, SplatMasks{}, column, row), rules, channel < 0 ? bytes : rgba);
        if (channel >= 0) bytes[0] = rgba[channel];
      },
      edgeRows, threads, progress);
}

}  // namespace fractal::heightmaps
