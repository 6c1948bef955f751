#include "StreamedOutputs.h"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "HeightmapWriters.h"
#include "NormalMap.h"
#include "OutputWriting.h"
#include "PreviewBands.h"
#include "SplatMap.h"
#include "TerrainRequest.h"
#include "TileSetBands.h"

namespace fractal::terrain {

using namespace fractal::heightmaps;
namespace {

// Runs step, a WriteError from it naming the first of files whose temporary it names.
template <typename Step>
void NamingFiles(const BandOutput& output, Step&& step) {
  try {
    step();
  } catch (const WriteError& error) {
    for (const PendingOutput* file : output.files) {
      WriteError named = file->Named(error);
      if (std::string(named.what()) != error.what()) throw named;
    }
    throw;
  }
}

// The claimed outputs of one kind, and their temporaries by tile.
struct KindFiles {
  std::vector<const PendingOutput*> files;
  std::map<std::pair<std::int32_t, std::int32_t>, std::string> temporaries;

  bool Empty() const { return files.empty(); }
  const std::string& Temporary(std::int32_t x, std::int32_t y) const { return temporaries.at({x, y}); }
};

KindFiles FilesOf(const std::vector<ClaimedOutput>& outputs, PlannedOutput::Kind kind) {
  KindFiles kindFiles;
  for (const ClaimedOutput& output : outputs) {
    if (output.plan.kind != kind) continue;
    kindFiles.files.push_back(output.file);
    kindFiles.temporaries[{output.plan.tileX, output.plan.tileY}] = output.file->TempPath();
  }
  return kindFiles;
}

RowOrder HeightmapRowOrder(const TerrainRequest& request) {
  return request.heightmapFormat == HeightmapFormat::GeoTiff ? RowOrder::NorthUp : request.rowOrder;
}

// Bytes a PNG or OpenEXR stream of a picture holds: the blocks compressed
// at once (rows, filtered rows, compressed chunk) and the rows kept for
// the next one.
constexpr std::uint64_t kBlockBytes = std::uint64_t{1} << 19;
std::uint64_t BlockStreamBytes(std::uint64_t rowBytes, unsigned threads) {
  const std::uint64_t block = std::max(kBlockBytes, rowBytes);
  return (3 * static_cast<std::uint64_t>(std::max(threads, 1u)) + 1) * block;
}

std::uint64_t HeightmapWriterBytes(HeightmapFormat format, bool cloudOptimized, std::int32_t columns,
                                   std::int32_t rows, unsigned threads) {
  const std::uint64_t width = static_cast<std::uint64_t>(columns);
  switch (format) {
    case HeightmapFormat::Raw16:
    case HeightmapFormat::Raw32: return width * 4;
    case HeightmapFormat::Png16: return BlockStreamBytes(width * 2, threads);
    case HeightmapFormat::Exr: return BlockStreamBytes(width * 4 * 32, threads);
    case HeightmapFormat::GeoTiff: {
      // A cloud-optimized file keeps a row of tiles of each of its levels
      // (at most twice the main image's); strips are kept a round at a time
      // (4 strips of about 256 KiB a thread). Either way each of 3 slots a
      // thread holds a block, its coder's buffers and compressor.
      const std::uint64_t threadCount = std::max(threads, 1u);
      if (GeoTiffLayoutFor(columns, rows, cloudOptimized).tiled) {
        const std::uint64_t tile = std::uint64_t{kGeoTiffTileSide} * kGeoTiffTileSide * 4;
        return 2 * static_cast<std::uint64_t>(kGeoTiffTileSide) * width * 4 + 3 * threadCount * 4 * tile;
      }
      const std::uint64_t strip = std::max<std::uint64_t>(std::uint64_t{256} << 10, width * 4);
      return 4 * threadCount * strip + 3 * threadCount * 3 * strip;
    }
  }
  return 0;
}

// A normal or splat map keeps two batches of rows of heights before they
// become pixels, besides its PNG stream.
std::uint64_t NeighbourhoodWriterBytes(std::int32_t columns, int channels, unsigned threads) {
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(columns) * static_cast<std::uint64_t>(channels);
  const std::uint64_t blockRows = std::max<std::uint64_t>(1, kBlockBytes / (rowBytes + 1));
  return 2 * blockRows * std::max(threads, 1u) * columns * sizeof(float) * 2 + BlockStreamBytes(rowBytes, threads);
}

// The splat map's files a tile (or the map) has: the map and its layers'.
std::size_t SplatFilesEach(const TerrainRequest& request) {
  if (!request.splatPath) return 0;
  return 1 + (request.splatLayers ? request.splatRules.layers.size() : 0);
}

}  // namespace

bool WrittenInBands(const PlannedOutput& plan) {
  return plan.kind == PlannedOutput::Kind::Heightmap || plan.kind == PlannedOutput::Kind::NormalMap ||
         plan.kind == PlannedOutput::Kind::Preview || plan.kind == PlannedOutput::Kind::Splat ||
         plan.kind == PlannedOutput::Kind::SplatLayer;
}

bool NeedsRangeFirst(const TerrainRequest& request) {
  const bool heightmapNeedsIt = request.heightmapPath && request.heightmapFormat != HeightmapFormat::Raw32 &&
                                request.heightmapFormat != HeightmapFormat::GeoTiff;
  return heightmapNeedsIt || request.previewPath || request.normalMapPath || request.splatPath;
}

std::optional<RowOrder> BandRowOrder(const TerrainRequest& request) {
  std::optional<RowOrder> order;
  const auto take = [&](RowOrder wanted) {
    if (order && *order != wanted) return false;
    order = wanted;
    return true;
  };
  // The normal map and a compressed heightmap take the rows in their own
  // order; a raw heightmap and the preview take them either way, from
  // their last row where the others want them so.
  const bool rawHeightmap =
      request.heightmapFormat == HeightmapFormat::Raw16 || request.heightmapFormat == HeightmapFormat::Raw32;
  if (request.normalMapPath && !take(request.normalMapRowOrder)) return std::nullopt;
  // A splat map's rows run as the normal map's.
  if (request.splatPath && !take(request.normalMapRowOrder)) return std::nullopt;
  if (request.heightmapPath && !rawHeightmap && !take(HeightmapRowOrder(request))) return std::nullopt;
  if (request.previewPath && !order) take(request.rowOrder);
  if (request.heightmapPath && !order) take(HeightmapRowOrder(request));
  return order.value_or(request.rowOrder);
}

namespace {

// Whether the preview takes the rows from its last: where they come the
// other way from its own order (the request's).
bool PreviewFromLastRow(const TerrainRequest& request) {
  const std::optional<RowOrder> order = BandRowOrder(request);
  return request.previewPath && order && *order != request.rowOrder;
}

}  // namespace

std::uint64_t BandWriterBytes(const TerrainRequest& request, unsigned threads) {
  const TileLayout layout = TileLayoutOf(request);
  const bool tiled = layout.count > 1;
  // A tile set has two rows of tiles open where they share their edge row.
  const std::uint64_t open = tiled ? 2 * static_cast<std::uint64_t>(layout.count) : 1;
  const std::int32_t columns = tiled ? layout.tileColumns : KeptColumns(request.entries);
  const std::int32_t rows = tiled ? layout.tileRows : KeptRows(request.entries);
  std::uint64_t bytes = 0;
  if (request.heightmapPath) bytes += open * HeightmapWriterBytes(request.heightmapFormat, request.cloudOptimized, columns, rows, threads);
  if (request.normalMapPath) bytes += open * NeighbourhoodWriterBytes(columns, 3, threads);
  if (request.splatPath) {
    bytes += open * NeighbourhoodWriterBytes(columns, 4, threads);
    if (request.splatLayers) {
      bytes += open * request.splatRules.layers.size() * NeighbourhoodWriterBytes(columns, 1, threads);
    }
  }
  // A preview keeps block means of its rows still to shade: at most its own
  // width's rows; fed from its last row, every pixel's.
  if (request.previewPath) {
    const std::uint64_t side = static_cast<std::uint64_t>(request.previewSize);
    bytes += 2 * side * sizeof(double) * 4 + BlockStreamBytes(side * 3, threads);
    if (PreviewFromLastRow(request)) {
      bytes += PreviewFromLastRowBytes(KeptColumns(request.entries), KeptRows(request.entries), request.previewSize);
    }
  }
  return bytes;
}

std::int64_t BandFilesDone(const TerrainRequest& request, const TileLayout& layout, std::int64_t rowsDone) {
  const std::int64_t rows = KeptRows(request.entries);
  const bool complete = rowsDone >= rows;
  std::int64_t done = request.previewPath && complete ? 1 : 0;
  // files: the files of the kind a tile (or the map) has.
  const auto add = [&](bool wanted, std::int64_t contextRows, std::int64_t files) {
    if (!wanted) return;
    if (request.tiles <= 0) {
      done += complete ? files : 0;
      return;
    }
    // Rows of tiles in the order fed: row j ends on fed row (j + 1) * (tileRows - 1).
    const std::int64_t step = layout.tileRows - 1;
    for (std::int64_t j = 0; j < layout.count; ++j) {
      if (rowsDone >= std::min((j + 1) * step + 1 + contextRows, rows)) done += layout.count * files;
    }
  };
  add(request.heightmapPath.has_value(), 0, 1);
  add(request.normalMapPath.has_value(), 1, 1);
  add(request.splatPath.has_value(), 1, static_cast<std::int64_t>(SplatFilesEach(request)));
  return done;
}

std::size_t FilesOpenWhileWriting(const TerrainRequest& request) {
  const std::size_t tiles = static_cast<std::size_t>(request.tiles);
  const std::size_t each = tiles > 1 ? 2 * tiles : 1;
  // A cloud-optimized GeoTIFF keeps its overviews in a second file until it ends.
  const std::size_t heightmapEach = request.heightmapFormat == HeightmapFormat::GeoTiff ? 2 * each : each;
  return (request.heightmapPath ? heightmapEach : 0) + (request.normalMapPath ? each : 0) +
         each * SplatFilesEach(request) + (request.previewPath ? 1 : 0);
}

std::vector<BandOutput> OpenBandOutputs(const TerrainRequest& request, const MapDescription& map,
                                        const TileLayout& layout, const std::vector<ClaimedOutput>& outputs,
                                        const WriterThreads& threads, const MapRowSource& mapRow) {
  const std::optional<RowOrder> order = BandRowOrder(request);
  if (!order) throw std::invalid_argument("the files written in bands take the map's rows in different orders");
  std::vector<BandOutput> writers;
  // Even one tile is named and placed as a tile.
  const bool tiled = request.tiles > 0;
  // The rows come from the map's last where the normal map wants them so:
  // tiles are still placed and named in the map's order, that of its
  // heightmaps and preview.
  const bool fedFromLastRow = *order != map.rowOrder;

  const KindFiles heightmaps = FilesOf(outputs, PlannedOutput::Kind::Heightmap);
  if (!heightmaps.Empty()) {
    BandOutput heightmap{nullptr, heightmaps.files};
    const HeightmapFormat format = request.heightmapFormat;
    // Only a raw heightmap is fed against its order (BandRowOrder).
    const bool fileFromLastRow = *order != HeightmapRowOrder(request);
    const auto open = [threads, format, fileFromLastRow](const MapDescription& part, const std::string& path) {
      return fileFromLastRow ? OpenRawBandsFromLastRow(format, part, path)
                             : OpenHeightmapBands(format, part, path, threads);
    };
    NamingFiles(heightmap, [&] {
      if (tiled) {
        heightmap.writer = std::make_unique<TileSetBands>(
            layout,
            [map, heightmaps, open](std::int32_t x, std::int32_t y, const GridRegion& region) {
              return open(TilePart(map, region), heightmaps.Temporary(x, y));
            },
            0, fedFromLastRow);
      } else {
        heightmap.writer = open(map, heightmaps.Temporary(-1, -1));
      }
    });
    writers.push_back(std::move(heightmap));
  }

  // The normal and splat maps' neighbourhoods: wrapped around a whole map,
  // whose rows beyond its edges (before its first row and after its last in
  // the order fed, whole rows of the map) are taken once for all of them.
  const NormalEdges edges = NormalEdgesOf(request.entries);
  const GridRegion whole{0, 0, map.grid.columns, map.grid.rows};
  auto edgeRows = std::make_shared<std::vector<std::vector<float>>>();
  const bool neighbourhoods = request.normalMapPath || request.splatPath;
  if (neighbourhoods && edges == NormalEdges::Wrap && map.grid.rows >= 3) {
    if (!mapRow) throw std::invalid_argument("a wrapped normal or splat map needs the rows beyond its edges");
    edgeRows->push_back(mapRow(map.grid.rows - 2));
    edgeRows->push_back(mapRow(1));
  }
  const auto edgesAt = [edgeRows](std::int32_t firstColumn) {
    if (edgeRows->empty()) return NormalMapEdgeRows{};
    return NormalMapEdgeRows{(*edgeRows)[0].data() + firstColumn, (*edgeRows)[1].data() + firstColumn};
  };

  const KindFiles normalMaps = FilesOf(outputs, PlannedOutput::Kind::NormalMap);
  if (!normalMaps.Empty()) {
    BandOutput normalMap{nullptr, normalMaps.files};
    const NormalConvention convention = request.normalConvention;
    const RowOrder pictureOrder = request.normalMapRowOrder;
    NamingFiles(normalMap, [&] {
      if (tiled) {
        normalMap.writer = std::make_unique<TileSetBands>(
            layout,
            [map, threads, normalMaps, edgesAt, convention, pictureOrder, edges](std::int32_t x, std::int32_t y,
                                                                                    const GridRegion& region) {
              return OpenNormalMapBands(map, convention, pictureOrder, edges, region, normalMaps.Temporary(x, y),
                                        edgesAt(region.firstColumn), threads);
            },
            1, fedFromLastRow);
      } else {
        normalMap.writer = OpenNormalMapBands(map, convention, pictureOrder, edges, whole,
                                              normalMaps.Temporary(-1, -1), edgesAt(0), threads);
      }
    });
    writers.push_back(std::move(normalMap));
  }

  // The splat map (channel -1) and each of its layers' files, one writer each.
  const auto splatFiles = [&outputs](std::int32_t channel) {
    KindFiles kindFiles;
    for (const ClaimedOutput& output : outputs) {
      const bool wanted = channel < 0 ? output.plan.kind == PlannedOutput::Kind::Splat
                                      : output.plan.kind == PlannedOutput::Kind::SplatLayer &&
                                            output.plan.splatChannel == static_cast<std::size_t>(channel);
      if (!wanted) continue;
      kindFiles.files.push_back(output.file);
      kindFiles.temporaries[{output.plan.tileX, output.plan.tileY}] = output.file->TempPath();
    }
    return kindFiles;
  };
  for (std::int32_t channel = -1; request.splatPath && channel < static_cast<std::int32_t>(kSplatChannels);
       ++channel) {
    const KindFiles splats = splatFiles(channel);
    if (splats.Empty()) continue;
    BandOutput splat{nullptr, splats.files};
    const SplatRules& rules = request.splatRules;
    const RowOrder pictureOrder = request.normalMapRowOrder;
    NamingFiles(splat, [&] {
      if (tiled) {
        splat.writer = std::make_unique<TileSetBands>(
            layout,
            [map, threads, splats, edgesAt, rules, pictureOrder, edges, channel](std::int32_t x, std::int32_t y,
                                                                                  const GridRegion& region) {
              return OpenSplatMapBands(map, edges, rules, pictureOrder, region, channel, splats.Temporary(x, y),
                                       edgesAt(region.firstColumn), threads);
            },
            1, fedFromLastRow);
      } else {
        splat.writer = OpenSplatMapBands(map, edges, rules, pictureOrder, whole, channel, splats.Temporary(-1, -1),
                                         edgesAt(0), threads);
      }
    });
    writers.push_back(std::move(splat));
  }

  const KindFiles previews = FilesOf(outputs, PlannedOutput::Kind::Preview);
  if (!previews.Empty()) {
    BandOutput preview{nullptr, previews.files};
    NamingFiles(preview, [&] {
      preview.writer =
          fedFromLastRow
              ? OpenPreviewBandsFromLastRow(map, previews.Temporary(-1, -1), threads, request.previewSize)
              : OpenPreviewBands(map, previews.Temporary(-1, -1), threads, {}, request.previewSize);
    });
    writers.push_back(std::move(preview));
  }
  return writers;
}

void WriteBands(TerrainBands& bands, const std::vector<BandOutput>& outputs, const RowProgress& progress) {
  bands.ForEachBand(
      [&](const HeightBand& band) {
        for (const BandOutput& output : outputs) {
          NamingFiles(output, [&] {
            output.writer->Write(band.heights, band.rows, static_cast<std::size_t>(band.columns));
          });
        }
      },
      progress);
  for (const BandOutput& output : outputs) NamingFiles(output, [&] { output.writer->Finish(); });
}

}  // namespace fractal::terrain
