/*
 * Names, paths and 16-bit pictures of the erosion masks. Flow is replaced in place by its
 * logarithm over parallel bands, the picture's range is stretched to include 0, and each mask goes
 * to WriteSamples16Png with text chunks recording how a sample maps back to the mask's value and
 * what that value means.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "ErosionMaskFiles.h"
#include "PngWriter.h"

namespace fractal::heightmaps {

const char* ErosionMaskName(ErosionMask mask) {
  switch (mask) {
    case ErosionMask::Flow: return "flow";
    case ErosionMask::Deposition: return "deposition";
    case ErosionMask::Wear: return "wear";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

std::string ErosionMaskPath(const std::string& stem, ErosionMask mask) {
  return stem + "_" + ErosionMaskName(mask) + ".png";
}

void LogScaleFlow(float* flow, std::size_t count, const ParallelRunner& parallel) {
  // Band b covers [count * b / 64, count * (b + 1) / 64), so the bands tile 0..count once with no
  // overlap: for count 100, band 0 is [0, 1) and band 63 is [98, 100).
  constexpr int kBands = 64;
  struct Work {
    float* flow;
    std::size_t count;
  } work{flow, count};
  parallel.run(parallel.runner, kBands, [](void* context, int band) {
    const Work& w = *static_cast<const Work*>(context);
    const std::size_t first = w.count * static_cast<std::size_t>(band) / kBands;
    const std::size_t end = w.count * static_cast<std::size_t>(band + 1) / kBands;
    // ln is taken in double and rounded to float: a flow of 1000 becomes about 6.9078; a NaN fails
    // the > 1 test and also becomes 0.
    for (std::size_t i = first; i < end; ++i) {
      // Below 1 (only a broken map has it) counts as the point alone.
      w.flow[i] = w.flow[i] > 1.0f ? static_cast<float>(std::log(static_cast<double>(w.flow[i]))) : 0.0f;
    }
  }, &work);
}

HeightRange ErosionMaskRange(const HeightGrid& mask, const ParallelRunner& parallel) {
  const HeightRange values = FindHeightRange(mask, parallel);
  // Values from 0.3 to 5 give 0..5; values from -0.2 to 5 give -0.2..5, keeping the lower value.
  return {std::min(values.min, 0.0f), std::max(values.max, 0.0f)};
}

void WriteErosionMask(const ErosionMaskDescription& mask, const std::string& path, const RowProgress& progress,
                      const WriterThreads& threads) {
  // Names the quantity the MaskMapping formula recovers, so for flow it is the logged value, not
  // the raw count.
  const std::string what = mask.mask == ErosionMask::Flow         ? "ln(points drained)"
                           : mask.mask == ErosionMask::Deposition ? "deposition"
                                                                  : "wear";
  PngTexts texts = {
      {"Software", mask.software},
      {"Mask", ErosionMaskName(mask.mask)},
      {"MaskMin", FloatText(mask.range.min)},
      {"MaskMax", FloatText(mask.range.max)},
      {"MaskMapping", what + " = MaskMin + value * (MaskMax - MaskMin) / 65535"},
  };
  // Each of the three masks has a case, so each gets exactly one MaskMeaning chunk.
  switch (mask.mask) {
    case ErosionMask::Flow:
      texts.push_back({"MaskMeaning", "the points each point drains in the erosion's last round (itself included), "
                                      "log-scaled: 0 drains only itself, 65535 drains FlowMax points"});
      texts.push_back({"FlowMax", FloatText(mask.flowMax)});
      break;
    case ErosionMask::Deposition:
      texts.push_back({"MaskMeaning", "the height of sediment laid down over all rounds, in the heights' units"});
      break;
    case ErosionMask::Wear:
      texts.push_back({"MaskMeaning", "the height worn away by rivers, creep and rockfall over all rounds, in the "
                                      "heights' units"});
      break;
  }
  texts.push_back({"Spacing", FloatText(mask.grid.spacing)});
  texts.push_back({"RowOrder", mask.rowOrder == RowOrder::SouthUp ? "the map's last row is the top row (rows flipped)"
                                                                  : "row 0 of the grid is the top row"});
  // Entries is recorded only when the description carries them.
  if (mask.entries) texts.push_back({"Entries", EntriesAsOptions(*mask.entries)});
  // Samples come from mask.range, the whole mask's range, so every tile of one mask shares one
  // sample-to-value mapping.
  WriteSamples16Png(mask.grid, mask.range, texts, path, progress, threads);
}

}  // namespace fractal::heightmaps
