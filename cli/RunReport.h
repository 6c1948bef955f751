// What fractal-terrain prints of a run on its standard output: the map it
// made, before the files are written, and the files once they stand.
#pragma once

#include <iosfwd>
#include <vector>

#include "HeightMap.h"
#include "OutputPlan.h"
#include "TerrainRequest.h"
#include "Tiles.h"

namespace fractal::terrain {
struct MaskMaps;
}

namespace fractal::cli {

// The map's lines: its heights' range and spacing, the 16-bit mapping, the
// corner it is of a larger map, its flipped rows. map as RecordedMap gives it.
void DescribeMap(std::ostream& out, const terrain::TerrainRequest& request, const heightmaps::MapDescription& map);

// A line per kind of file written (one for all the tiles of a kind), in
// plan order, then the import settings of the target.
void ReportFiles(std::ostream& out, const terrain::TerrainRequest& request, const heightmaps::TileLayout& layout,
                 const std::vector<terrain::PlannedOutput>& plans, const terrain::MaskMaps* masks,
                 const heightmaps::MapDescription& map);

}  // namespace fractal::cli
