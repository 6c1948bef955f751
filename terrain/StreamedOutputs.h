// The files of a run written in bands of rows (StreamingPolicy.h), the map
// never whole in memory: one pass of the map's bands feeds a band writer
// per file, or per tile set, each taking the rows as they come.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
// or its tiles, the normal and splat maps or their tiles, the preview); the others
// (sidecars, the tile manifest) are written after the pass, from the range
// it found.
bool WrittenInBands(const PlannedOutput& plan);

// True when a band writer of the request needs the map's range before the
// first row: the 16-bit samples are mapped through it, an OpenEXR header
// and a preview's colours hold it, a normal map clamps to it, a splat map's
// heights are fractions of it.
bool NeedsRangeFirst(const TerrainRequest& request);

// The order every file written in bands takes the map's rows in (a GeoTIFF
// north-up, a normal map and a splat map in the normal map's order, the rest in the request's), or
// nullopt when they differ: one pass cannot feed them all. A raw heightmap
// and the preview take the rows either way, from their last row where the
// normal map wants them so.
std::optional<heightmaps::RowOrder> BandRowOrder(const TerrainRequest& request);

// Bytes the band writers of the request hold at their peak besides the
// bands (blocks being compressed, rows kept for the next block, a tiled
// GeoTIFF's row of tiles), with threads compressing.
std::uint64_t BandWriterBytes(const TerrainRequest& request, unsigned threads);

// How many of the files written in bands have had all their rows once the
// first rowsDone rows of the map have come (a tile set's files a row of
// tiles at a time, a normal or splat map's tiles one row of context later); with
// every row, all of them.
std::int64_t BandFilesDone(const TerrainRequest& request, const heightmaps::TileLayout& layout,
                           std::int64_t rowsDone);

// Files the band writers open beside the claimed outputs at most at once.
std::size_t FilesOpenWhileWriting(const TerrainRequest& request);

// One whole row of the map in the files' row order (row 0 first), as the
// bands hold it; what a wrapped normal map needs of the rows beyond its
// edges before its first row. TerrainBands::Row gives it.
using MapRowSource = std::function<std::vector<float>(std::int32_t fileRow)>;

// A writer fed from the bands, and the files it writes (a tile set's, one
// per tile), which a WriteError from it names in place of their temporaries.
struct BandOutput {
  std::unique_ptr<heightmaps::BandWriter> writer;
  std::vector<const heightmaps::PendingOutput*> files;
};

// Opens the band writers of the outputs WrittenInBands, writing into their
// temporaries: the heightmap in any format, or its tiles as one writer over
// layout; the normal map or its tiles likewise; the preview. All of them
// take the rows in BandRowOrder. map is the whole map as RecordedMap
// describes it, with the range found first where NeedsRangeFirst. mapRow
// gives the rows a wrapped normal map needs beyond its edges (unused
// otherwise). Throws WriteError, and std::invalid_argument when the rows'
// orders differ or mapRow is needed but empty.
std::vector<BandOutput> OpenBandOutputs(const TerrainRequest& request, const heightmaps::MapDescription& map,
                                        const heightmaps::TileLayout& layout,
                                        const std::vector<ClaimedOutput>& outputs,
                                        const heightmaps::WriterThreads& threads, const MapRowSource& mapRow = {});

// Feeds every band of bands (prepared) to each writer, then finishes them.
// Throws WriteError naming the user's file, not its temporary.
void WriteBands(TerrainBands& bands, const std::vector<BandOutput>& outputs, const heightmaps::RowProgress& progress);

}  // namespace fractal::terrain
