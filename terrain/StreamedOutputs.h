// The files of a run written in bands of rows (StreamingPolicy.h), the map
// never whole in memory: one pass of the map's bands feeds a band writer
// per file, or per tile set, each taking the rows as they come.
#pragma once

#include <memory>
#include <vector>

#include "BandWriter.h"
#include "HeightMap.h"
#include "OutputClaim.h"
#include "PendingOutput.h"
#include "TerrainBands.h"
#include "Tiles.h"
#include "WriterThreads.h"

namespace fractal::terrain {

struct TerrainRequest;

// True for the files a streamed run writes from the bands (the heightmap
// and its tiles); the others (sidecars, the tile manifest) are written
// after the pass, from the range it found.
bool WrittenInBands(const PlannedOutput& plan);

// True when a band writer of the request needs the map's range before the
// first row: the 16-bit samples are mapped through it.
bool NeedsRangeFirst(const TerrainRequest& request);

// A writer fed from the bands, and the files it writes (a tile set's, one
// per tile), which a WriteError from it names in place of their temporaries.
struct BandOutput {
  std::unique_ptr<heightmaps::BandWriter> writer;
  std::vector<const heightmaps::PendingOutput*> files;
};

// Opens the band writers of the outputs WrittenInBands, writing into their
// temporaries: the heightmap (r16 or r32), or its tiles as one writer over
// layout. map is the whole map as RecordedMap describes it, with the range
// found first where NeedsRangeFirst. Throws WriteError.
std::vector<BandOutput> OpenBandOutputs(const TerrainRequest& request, const heightmaps::MapDescription& map,
                                        const heightmaps::TileLayout& layout,
                                        const std::vector<ClaimedOutput>& outputs,
                                        const heightmaps::WriterThreads& threads);

// Feeds every band of bands (prepared) to each writer, then finishes them.
// Throws WriteError naming the user's file, not its temporary.
void WriteBands(TerrainBands& bands, const std::vector<BandOutput>& outputs, const heightmaps::RowProgress& progress);

}  // namespace fractal::terrain
