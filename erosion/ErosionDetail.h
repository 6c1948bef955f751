// Inside the erosion, for the tests and the benchmark: each set of row
// loops forced, to check and measure them beside one another.
#pragma once

#include <fractal/Erosion.h>

namespace fractal::detail {

enum class ErosionRows {
  Widest,  // what ErodeHeightField uses: AVX2 where the processor has it
  Plain,   // the loops as the build's baseline compiles them (SSE2 on x86)
           // (both for every pass over rows: receivers, creep, rockfall)
};

// ErodeHeightFieldParallel with the given row loops.
int ErodeHeightFieldUsing(ErosionRows rows, float* heights, int n, const ErosionParameters& parameters,
                          float* scratch, const ParallelRunner& parallel, const ErosionMasks& masks = {},
                          const ErosionProgress& progress = {});

}  // namespace fractal::detail
