// Splat (weight) maps for engines that paint a terrain from a few material
// layers: one 8-bit RGBA pixel a map point, each channel a layer's weight,
// the four summing to exactly 255. The weights come from rules over the
// slope, the height, the curvature and, for an eroded map, the erosion's
// masks; the rules are the defaults (rock, grass, sediment, snow) or the
// user's, read from a small text file (ParseSplatRules).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BandWriter.h"
#include "HeightMap.h"
#include "NormalMap.h"
#include "WriterThreads.h"

namespace fractal::heightmaps {

// What a condition of a rule looks at, at one map point.
enum class SplatQuantity {
  Slope,       // degrees from the horizontal, 0 to 90
  Height,      // fraction of the map's height range, 0 (lowest) to 1 (highest)
  HeightMetres,
  Curvature,   // the Laplacian of the heights in 1/metre: above 0 in hollows (concave), below on ridges
  Flow,        // the erosion's masks, each as a fraction 0 to 1 of its picture's range
  Deposition,
  Wear,
};

// A soft range: 0 below low, rising linearly to 1 at fullFrom, 1 up to
// fullTo, falling to 0 at high, 0 above (low <= fullFrom <= fullTo <= high;
// infinities allowed: a low of -inf or a high of inf makes that side 1
// throughout). NaN values weigh 0.
struct SplatCondition {
  SplatQuantity quantity;
  double low, fullFrom, fullTo, high;
};

// A rule: its layer's weight where every condition holds (the product of
// their weights). A layer's weight is the highest of its rules'.
struct SplatRule {
  std::size_t layer;
  std::vector<SplatCondition> conditions;
};

// Up to four layers, in channel order R, G, B, A; the fill layer (the one
// with no conditions) takes what the others leave: 1 - their sum where that
// is above 0. Where their sum is above 1 they are scaled down to sum 1.
struct SplatRules {
  std::vector<std::string> layers;
  std::vector<SplatRule> rules;
  std::size_t fillLayer = 0;

  // Whether a rule looks at the erosion's masks.
  bool UsesMasks() const;
};

inline constexpr std::size_t kSplatChannels = 4;

// The rules used without a file: rock (R) on slopes from 30 degrees, full
// from 40; grass (G) the fill; sediment (B) in low, gentle hollows, on flat
// valley floors and, on an eroded map, where the erosion laid sediment down
// or rivers run; snow (A) on the top third of the height range (full from
// 0.8) where the slope is below 30 to 40 degrees. Their text is
// DefaultSplatRulesText().
const SplatRules& DefaultSplatRules();
const std::string& DefaultSplatRulesText();

// A rules file that cannot be used; what() is "line N: why" (or why alone
// for the file as a whole).
class SplatRulesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Rules from text, one statement a line, '#' starting a comment:
//   [NAME]                a rule of layer NAME (letters, digits, '_', '-');
//                         layers take channels R, G, B, A in the order they
//                         first appear; a layer may have several rules
//   QUANTITY = A B C D    a condition of the rule above: 0 below A, 1 from
//                         B to C, 0 above D (inf and -inf allowed)
//   curvature = concave [W] / convex [W]
//                         curvature above 0 (below 0), full from W (-W) in
//                         1/metre, default 0.002
// QUANTITY: slope (degrees), height (fraction of the height range),
// height_m (metres), curvature (1/metre), flow, deposition, wear (fractions
// of the mask's range). Exactly one layer has a rule with no conditions
// (the fill). Throws SplatRulesError naming the line.
SplatRules ParseSplatRules(const std::string& text);

// ParseSplatRules of the file at path; SplatRulesError also for a file that
// cannot be read or is larger than 64 KiB.
SplatRules ReadSplatRules(const std::string& path);

// The erosion's masks beside the map, laid out as its grid, each with its
// picture's range (ErosionMaskFiles.h: flow as ln(points drained)); null
// values where the map was not eroded (rules that need them weigh 0).
struct SplatMasks {
  const float* flow = nullptr;
  const float* deposition = nullptr;
  const float* wear = nullptr;
  HeightRange flowRange{0.0f, 0.0f};
  HeightRange depositionRange{0.0f, 0.0f};
  HeightRange wearRange{0.0f, 0.0f};
};

// Channel weights out of 255 from weights of 0 or more (the first
// layers.size() of them used, the others 0): each weight's share of 255,
// rounded down, then the points left over given one each to the largest
// remainders (ties to the earlier channel), so the four sum to 255 exactly.
// All weights 0 give the fill layer 255.
void SplatBytes(const double* weights, std::size_t layers, std::size_t fillLayer, unsigned char* bytes);

// The pixel of map.grid's point (column, row): the layers' weights under
// rules, as SplatBytes. The slope is that of the normal map's normal at the
// point (NormalAt, over the spacing in metres; edges as there, so a wrapped
// map's splat is seamless), the curvature the same neighbours' second
// differences (0 along a side with one-sided neighbours).
void SplatPixel(const MapDescription& map, NormalEdges edges, const SplatRules& rules, const SplatMasks& masks,
                std::int32_t column, std::int32_t row, unsigned char* rgba);

// Rows [first, first + count) of region's splat map as RGBA bytes, one row
// after another; the picture's rows in pictureOrder (where it differs from
// map.rowOrder the region's last row is the picture's first).
void SplatMapRows(const MapDescription& map, NormalEdges edges, const SplatRules& rules, const SplatMasks& masks,
                  RowOrder pictureOrder, const GridRegion& region, std::int32_t first, std::int32_t count,
                  unsigned char* bytes);

// Writes region's splat map as an 8-bit RGBA PNG with the layers' names in
// a text chunk (SplatLayers: "R=rock G=grass B=sediment A=snow"). The bytes
// do not depend on the threads. Throws WriteError.
void WriteSplatMap(const MapDescription& map, NormalEdges edges, const SplatRules& rules, const SplatMasks& masks,
                   RowOrder pictureOrder, const GridRegion& region, const std::string& path,
                   const RowProgress& progress, const WriterThreads& threads = {});

// Writes channel (0 to 3) of region's splat map alone as an 8-bit grayscale
// PNG, for engines that take one weight map per layer. Throws WriteError.
void WriteSplatLayer(const MapDescription& map, NormalEdges edges, const SplatRules& rules, const SplatMasks& masks,
                     RowOrder pictureOrder, const GridRegion& region, std::size_t channel, const std::string& path,
                     const RowProgress& progress, const WriterThreads& threads = {});

// A writer of WriteSplatMap's file (channel -1) or of WriteSplatLayer's
// (channel 0 to 3), the same bytes, fed rows as OpenNormalMapBands is (map's
// heights unused; the same edge rows for a wrapped map). A map written in
// bands is never eroded: no masks. Throws WriteError.
std::unique_ptr<BandWriter> OpenSplatMapBands(const MapDescription& map, NormalEdges edges, const SplatRules& rules,
                                              RowOrder pictureOrder, const GridRegion& region, std::int32_t channel,
                                              const std::string& path, const NormalMapEdgeRows& edgeRows = {},
                                              const WriterThreads& threads = {}, const RowProgress& progress = {});

// The file of one layer of a splat map named path: "out/splat.png" and
// "rock" give "out/splat_rock.png".
std::string SplatLayerPath(const std::string& path, const std::string& layer);

// "R=rock G=grass B=sediment A=snow" for the rules' layers.
std::string SplatLayersText(const SplatRules& rules);

}  // namespace fractal::heightmaps
