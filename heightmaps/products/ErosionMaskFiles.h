// The erosion's masks as pictures for painting textures: where water runs
// (flow), where sediment was laid down (deposition) and where ground was
// worn away (wear), each a 16-bit grayscale PNG beside the heightmap.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <fractal/Synthesis.h>

#include "HeightMap.h"
#include "WriterThreads.h"

namespace fractal::heightmaps {

enum class ErosionMask { Flow, Deposition, Wear };
inline constexpr ErosionMask kErosionMasks[] = {ErosionMask::Flow, ErosionMask::Deposition, ErosionMask::Wear};

// "flow", "deposition" or "wear".
const char* ErosionMaskName(ErosionMask mask);

// The mask's file for a stem: "out/land" gives "out/land_flow.png".
std::string ErosionMaskPath(const std::string& stem, ErosionMask mask);

// Turns flow (points drained, 1 or more) into ln(flow) in place, rounded
// to float, the values its picture maps linearly: a river draining
// thousands of points and a rill draining ten both show. Each value on its
// own, so the result does not depend on the runner.
void LogScaleFlow(float* flow, std::size_t count, const ParallelRunner& parallel);

// The range a mask's picture spans: from 0 (no flow beyond the point
// itself, nothing laid down or worn away) to the mask's highest value, so
// that black always means none; a lower value, should there be one, widens
// it downward.
HeightRange ErosionMaskRange(const HeightGrid& mask, const ParallelRunner& parallel);

// A mask (or a tile of one) and what its picture records beside it.
struct ErosionMaskDescription {
  ErosionMask mask;
  HeightGrid grid;      // deposition and wear in height units; flow after LogScaleFlow
  HeightRange range;    // ErosionMaskRange of the whole mask, shared by every tile
  float flowMax = 1.0f;  // the most points a point drains (flow only)
  std::optional<TerrainEntries> entries;
  std::string software;
  RowOrder rowOrder = RowOrder::NorthUp;
};

// Writes the mask as a 16-bit grayscale PNG: value = the mask mapped
// linearly over range onto 0..65535 (ToSamples16), with text chunks Mask,
// MaskMin, MaskMax, MaskMapping (the formula back), FlowMax for flow,
// Spacing, RowOrder, Entries and Software. The bytes do not depend on the
// threads. Throws WriteError.
void WriteErosionMask(const ErosionMaskDescription& mask, const std::string& path, const RowProgress& progress,
                      const WriterThreads& threads = {});

}  // namespace fractal::heightmaps
