#include "TerrainTool.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <ostream>

#include "ErosionMaskFiles.h"
#include "HeightmapWriters.h"
#include "NormalMap.h"
#include "OutputPlan.h"
#include "PendingOutput.h"
#include "StreamedOutputs.h"
#include "TerminalProgress.h"
#include "TerrainBands.h"
#include "TerrainGeneration.h"
#include "TerrainOptions.h"
#include "ThreadRunner.h"
#include "Tiles.h"

namespace fractal::cli {

using namespace fractal::heightmaps;
using terrain::TerrainBands;
namespace {

constexpr const char* kProgram = "fractal-terrain";

std::string Mebibytes(std::uint64_t bytes) {
  return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

// One file of the run, from its temporary name to its final one.
struct Output {
  PlannedOutput plan;
  PendingOutput* file;
};

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The erosion's masks of a run, each laid out as the heights, and what their
// pictures record.
struct MaskMaps {
  std::unique_ptr<float[]> values[std::size(kErosionMasks)];
  HeightRange ranges[std::size(kErosionMasks)] = {};
  float flowMax = 1.0f;

  // Room for masks of size^2 points; false when the memory cannot be had.
  bool Allocate(std::int32_t size) {
    for (std::unique_ptr<float[]>& mask : values) {
      mask.reset(new (std::nothrow) float[HeightBufferBytes(size) / sizeof(float)]);
      if (!mask) return false;
    }
    return true;
  }

  float* Values(ErosionMask mask) const { return values[static_cast<int>(mask)].get(); }

  ErosionMasks Pointers() const {
    return {Values(ErosionMask::Flow), Values(ErosionMask::Deposition), Values(ErosionMask::Wear)};
  }

  // Cut and flipped as the heights are, then scaled for their pictures:
  // flow to its logarithm, each over its range from 0.
  void Finish(const TerrainEntries& entries, RowOrder rowOrder, const ParallelRunner& parallel) {
    const std::int32_t columns = KeptColumns(entries);
    const std::int32_t rows = KeptRows(entries);
    for (const ErosionMask mask : kErosionMasks) {
      float* map = Values(mask);
      if (!IsWholeSynthesis(entries)) KeepCorner(map, entries.size, columns, rows);
      if (rowOrder == RowOrder::SouthUp) FlipRows(map, columns, rows);
      const HeightGrid grid{map, columns, rows, entries.spacing};
      if (mask == ErosionMask::Flow) {
        flowMax = FindHeightRange(grid, parallel).max;
        LogScaleFlow(map, static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), parallel);
      }
      ranges[static_cast<int>(mask)] = ErosionMaskRange(grid, parallel);
    }
  }
};

// What a file is to the user: the option that asks for it, and its tile.
std::string RoleOf(const PlannedOutput& plan) {
  std::string role;
  switch (plan.kind) {
    case PlannedOutput::Kind::Heightmap: role = "-o"; break;
    case PlannedOutput::Kind::Sidecar: role = "sidecar of -o"; break;
    case PlannedOutput::Kind::NormalMap: role = "--normal-map"; break;
    case PlannedOutput::Kind::Manifest: role = "tile manifest of -o"; break;
    case PlannedOutput::Kind::Preview: role = "--preview"; break;
    case PlannedOutput::Kind::ErosionMask: role = std::string("--erosion-masks (") + ErosionMaskName(plan.mask) + ")"; break;
  }
  if (plan.tileX >= 0) role += ", tile x" + std::to_string(plan.tileX) + " y" + std::to_string(plan.tileY);
  return role;
}

const char* SignalName(int signalNumber) {
  switch (signalNumber) {
    case SIGINT: return "SIGINT (Ctrl-C)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

// Writes the request's heightmap files (one, or every tile's, in plan order)
// in bands of rows and stores the heights' range; false after a message.
bool StreamHeightmap(const TerrainRequest& request, const TileLayout& layout,
                     const std::vector<PendingOutput*>& files, ThreadRunner& threads, TerminalProgress& progress,
                     std::optional<HeightRange>* range, std::ostream& err) {
  TerrainBands bands(request.entries, request.rowOrder, threads.Runner(), threads.Threads());
  // The 16-bit samples need the range before the first row; r32 finds it on the way.
  const bool rangeFirst = FormatUses16BitMapping(request.heightmapFormat);
  bands.Prepare(rangeFirst, progress.Rows(rangeFirst ? "finding the height range" : "finding the extremes"));
  std::vector<std::string> temporaries;
  for (const PendingOutput* file : files) temporaries.push_back(file->TempPath());
  try {
    WriteHeightmapBands(bands, request.heightmapFormat, bands.Range().value_or(HeightRange{0.0f, 0.0f}), layout,
                        temporaries, progress.Rows("writing " + *request.heightmapPath));
  } catch (const WriteError& error) {
    progress.EndLine();
    // Name the file that failed, not its temporary.
    std::string message = error.what();
    for (PendingOutput* file : files) {
      if (message.find("'" + file->TempPath() + "'") == std::string::npos) continue;
      try {
        file->Write([&](const std::string&) { throw error; });
      } catch (const WriteError& named) {
        message = named.what();
      }
      break;
    }
    err << kProgram << ": " << message << "\n";
    return false;
  }
  progress.EndLine();
  *range = bands.Range();
  return true;
}

int Generate(const TerrainRequest& request, const ToolContext& context) {
  const TerrainEntries& entries = request.entries;
  std::ostream& out = context.out;
  std::ostream& err = context.err;
  // The files are claimed before any work, so that a path that cannot be
  // written, or that names another output's file, fails at once.
  OutputSet files;
  std::vector<Output> outputs;
  std::vector<PlannedOutput> plans = PlanOutputs(request);
  const bool streamed = IsStreamed(request);
  // A tile set written in bands has two rows of tiles open besides.
  const std::size_t streamedTileFiles = streamed ? 2 * static_cast<std::size_t>(request.tiles) : 0;
  try {
    files.Reserve(plans.size() + streamedTileFiles);
    for (PlannedOutput& plan : plans) {
      PendingOutput& file = files.Add(plan.path, RoleOf(plan));
      outputs.push_back({std::move(plan), &file});
    }
    // A new tile set replaces the old one whole: the old set's tiles that
    // the new one does not overwrite go with the commit. Its manifest says
    // which they are, read again under the commit's lock; one that cannot
    // be trusted is refused now, before any work.
    for (const Output& output : outputs) {
      if (output.plan.kind != PlannedOutput::Kind::Manifest) continue;
      const std::string manifestPath = output.plan.path;
      // The names it lists are looked up beside the file it is: where it is
      // a symlink into another folder, that folder holds no tiles of ours.
      const std::filesystem::path folder = std::filesystem::path(manifestPath).parent_path();
      std::error_code error;
      if (!std::filesystem::equivalent(folder.empty() ? "." : folder, output.file->Resolved().Directory(), error)) {
        continue;
      }
      TileSetFiles(manifestPath);
      files.RemoveOnCommit(*output.file, [manifestPath] { return TileSetFiles(manifestPath); });
    }
  } catch (const TargetError& error) {
    err << kProgram << ": " << error.what() << "\n";
    return 2;
  } catch (const WriteError& error) {
    err << kProgram << ": " << error.what() << "\n";
    return 1;
  }

  out << "entries: " << EntriesAsOptions(entries) << "\n" << std::flush;

  const std::int32_t columns = KeptColumns(entries);
  const std::int32_t rows = KeptRows(entries);
  // Without tiles, the whole map is the one tile.
  const bool tiled = request.tiles > 0;
  const TileLayout layout =
      LayoutTiles(columns, rows, std::max(request.tiles, 1), MostTilesPerSide(request))
          .value_or(TileLayout{1, columns, rows});
  // One tile at a time is copied out of the map; a single tile is the map.
  const std::uint64_t tileBytes =
      layout.count > 1
          ? static_cast<std::uint64_t>(layout.tileColumns) * static_cast<std::uint64_t>(layout.tileRows) * sizeof(float)
          : 0;
  ThreadRunner threads(request.threads);
  const std::uint64_t bytes = streamed ? 0 : HeightBufferBytes(entries.size);
  const std::optional<std::uint64_t> available =
      context.availableMemory ? context.availableMemory() : std::nullopt;
  const bool masks = request.erosionMasksStem.has_value();
  const std::uint64_t maskBytes = masks ? ErosionMaskBytes(entries.size) : 0;
  const std::uint64_t needed = streamed ? TerrainBands::MemoryBytes(columns, rows, threads.Threads())
                                        : TerrainMemoryBytes(entries) + maskBytes + tileBytes;
  if (available && needed > *available) {
    err << kProgram << ": a grid of " << entries.size << " points per side needs " << Mebibytes(needed)
        << (streamed                        ? " for the bands of rows it is written in"
            : masks                         ? " for its heights, their erosion and its masks"
            : entries.erosion.strength > 0 ? " for its heights and their erosion"
                                           : " for its heights")
        << ", but only " << Mebibytes(*available) << " of memory is available; give a smaller --size"
        << (masks                           ? " or leave out --erosion-masks"
            : entries.erosion.strength > 0 ? " or leave out --erosion"
                                           : "")
        << "\n";
    return 1;
  }

  std::unique_ptr<float[]> heights(streamed ? nullptr : new (std::nothrow) float[bytes / sizeof(float)]);
  std::unique_ptr<float[]> tile(!streamed && tileBytes > 0 ? new (std::nothrow) float[tileBytes / sizeof(float)]
                                                           : nullptr);
  MaskMaps maskMaps;
  if (!streamed && (!heights || (tileBytes > 0 && !tile) || (masks && !maskMaps.Allocate(entries.size)))) {
    err << kProgram << ": cannot get " << Mebibytes(bytes + maskBytes + tileBytes) << " of memory for a grid of "
        << entries.size << " points per side; give a smaller --size\n";
    return 1;
  }

  TerminalProgress progress(err, context.errIsTerminal, entries.size >= kProgressFromGridSize);
  std::optional<HeightRange> streamedRange;
  if (streamed) {
    out << "streamed: " << columns << " x " << rows << " points in bands of rows, " << Mebibytes(needed)
        << " of memory\n" << std::flush;
    std::vector<PendingOutput*> heightmapFiles;
    for (const Output& output : outputs) {
      if (output.plan.kind == PlannedOutput::Kind::Heightmap) heightmapFiles.push_back(output.file);
    }
    if (!StreamHeightmap(request, layout, heightmapFiles, threads, progress, &streamedRange, err)) return 1;
  } else {
    progress.Step("generating " + std::to_string(entries.size) + " x " + std::to_string(entries.size) + " points" +
                  (entries.erosion.strength > 0 ? " and eroding them" : ""));
    GenerateTerrain(entries, heights.get(), threads.Runner(), progress.Rounds("eroding"), maskMaps.Pointers());
    // Other sizes are the corner of the whole map, every kept height the same bits.
    if (!IsWholeSynthesis(entries)) KeepCorner(heights.get(), entries.size, columns, rows);
    if (request.rowOrder == RowOrder::SouthUp) FlipRows(heights.get(), columns, rows);
    if (masks) maskMaps.Finish(entries, request.rowOrder, threads.Runner());
  }

  MapDescription map;
  map.grid = HeightGrid{heights.get(), columns, rows, entries.spacing};
  map.range = streamedRange ? *streamedRange : FindHeightRange(map.grid, threads.Runner());
  map.entries = entries;
  map.software = std::string(kProgram) + " " + ToolVersion();
  map.rowOrder = request.rowOrder;
  map.epsg = request.epsg;
  if (request.target) {
    map.import = ImportSettingsFor({*request.target, request.heightmapFormat, layout.tileColumns, layout.tileRows,
                                    entries.spacing, map.range, request.tiles, request.heightmapPath.value_or(""),
                                    request.tileNamePattern, request.epsg});
  }
  progress.EndLine();
  out << "heights: min " << FloatText(map.range.min) << ", max " << FloatText(map.range.max) << ", spacing "
      << FloatText(entries.spacing) << "\n";
  if (request.heightmapPath && FormatUses16BitMapping(request.heightmapFormat)) {
    out << "16-bit mapping: height = " << FloatText(map.range.min) << " + value * ("
        << FloatText(map.range.max) << " - " << FloatText(map.range.min) << ") / 65535"
        << (tiled ? ", the same in every tile" : "") << "\n";
  }
  if (!IsWholeSynthesis(entries)) {
    out << "size: " << columns << " x " << rows << ", the first " << rows << " rows and " << columns
        << " columns of the " << entries.size << "-point map; only 2^k + 1 squares tile seamlessly\n";
  }
  if (request.rowOrder == RowOrder::SouthUp) {
    out << "rows: flipped, row 0 of the files is the map's last row"
        << (request.normalMapPath && request.normalMapRowOrder == RowOrder::NorthUp
                ? "; the normal map keeps the first row on top"
                : "")
        << "\n";
  }
  out << std::flush;

  // Normals wrap around a seamless map, so that its normal map (and every
  // tile of it) is seamless too; a corner of a map has true edges.
  const NormalEdges edges = IsWholeSynthesis(entries) ? NormalEdges::Wrap : NormalEdges::Clamp;
  const GridRegion whole{0, 0, columns, rows};
  // The part of the map that the files of one tile (or of the whole map) hold.
  MapDescription part = map;
  std::string partFile = request.heightmapPath ? FileName(*request.heightmapPath) : "";
  TileManifest manifest{layout, request.tileNamePattern,
                        request.heightmapFormat,
                        request.normalMapPath ? std::optional(request.normalConvention) : std::nullopt,
                        {}};
  manifest.normalMapRowOrder = request.normalMapRowOrder;
  const WriterThreads writerThreads{threads.Runner(), threads.Threads()};
  try {
    for (Output& output : outputs) {
      const PlannedOutput& plan = output.plan;
      output.file->Write([&](const std::string& temp) {
        const bool inTile = plan.tileX >= 0;
        const GridRegion region = inTile ? layout.Region(plan.tileX, plan.tileY) : whole;
        switch (plan.kind) {
          case PlannedOutput::Kind::Heightmap:
            if (inTile) {
              part.grid = map.grid;
              if (tile) {
                CopyRegion(map.grid, region, tile.get());
                part.grid.heights = tile.get();
              }
              part.grid.columns = region.columns;
              part.grid.rows = region.rows;
              part.placement = {region.firstColumn, region.firstRow, columns, rows};
              partFile = FileName(plan.path);
              manifest.tiles.push_back({plan.tileX, plan.tileY, partFile, "", "", {}});
            }
            // A streamed heightmap is written already.
            if (!streamed) {
              WriteHeightmap(request.heightmapFormat, part, temp, progress.Rows("writing " + plan.path),
                             writerThreads);
            }
            break;
          case PlannedOutput::Kind::Sidecar:
            WriteSidecar(request.heightmapFormat, part, partFile, temp);
            if (inTile) manifest.tiles.back().sidecar = FileName(plan.path);
            break;
          case PlannedOutput::Kind::NormalMap:
            WriteNormalMap(map, request.normalConvention, request.normalMapRowOrder, edges, region, temp,
                           progress.Rows("writing " + plan.path), writerThreads);
            if (inTile) manifest.tiles.back().normalMap = FileName(plan.path);
            break;
          case PlannedOutput::Kind::Manifest:
            WriteTileManifest(manifest, map, temp);
            break;
          case PlannedOutput::Kind::Preview:
            WritePreview(map, temp, progress.Rows("writing " + plan.path), writerThreads, request.previewSize);
            break;
          case PlannedOutput::Kind::ErosionMask: {
            ErosionMaskDescription mask{plan.mask,
                                        {maskMaps.Values(plan.mask), columns, rows, entries.spacing},
                                        maskMaps.ranges[static_cast<int>(plan.mask)],
                                        maskMaps.flowMax,
                                        map.entries,
                                        map.software,
                                        map.rowOrder};
            if (inTile) {
              // A tile maps its values over the whole mask's range, as a heightmap tile does.
              if (tile) {
                CopyRegion(mask.grid, region, tile.get());
                mask.grid.heights = tile.get();
              }
              mask.grid.columns = region.columns;
              mask.grid.rows = region.rows;
            }
            WriteErosionMask(mask, temp, progress.Rows("writing " + plan.path), writerThreads);
            if (inTile) manifest.tiles.back().erosionMasks.push_back({ErosionMaskName(plan.mask), FileName(plan.path)});
            break;
          }
        }
      });
    }
    progress.EndLine();
    // All files are complete: only now do they take their names, all
    // together or, should anything fail, none of them.
    files.Commit();
  } catch (const WriteError& error) {
    progress.EndLine();
    err << kProgram << ": " << error.what() << "\n";
    return 1;
  }

  const std::string size = std::to_string(columns) + " x " + std::to_string(rows);
  for (const Output& output : outputs) {
    const PlannedOutput& plan = output.plan;
    switch (plan.kind) {
      case PlannedOutput::Kind::Heightmap:
        if (plan.tileX < 0) {
          out << "heightmap: " << plan.path << " (" << FormatDescription(request.heightmapFormat) << ", " << size
              << ")\n";
        } else if (plan.tileX == 0 && plan.tileY == 0) {
          out << "tiles: " << layout.count << " x " << layout.count << " of " << layout.tileColumns << " x "
              << layout.tileRows << " points, sharing their edges ("
              << FormatDescription(request.heightmapFormat) << "): " << plan.path << " ... "
              << TilePath(*request.heightmapPath, request.tileNamePattern, layout.count - 1, layout.count - 1)
              << "\n";
        }
        break;
      case PlannedOutput::Kind::Sidecar:
        if (plan.tileX <= 0 && plan.tileY <= 0) {
          out << "sidecar: " << plan.path << (tiled ? " (one per tile)" : "") << "\n";
        }
        break;
      case PlannedOutput::Kind::NormalMap:
        if (plan.tileX <= 0 && plan.tileY <= 0) {
          out << "normal map: " << plan.path << " (tangent space, 8-bit RGB PNG, "
              << (request.normalConvention == NormalConvention::OpenGl ? "OpenGL green up" : "DirectX green down")
              << ", edges " << (edges == NormalEdges::Wrap ? "wrapped" : "one-sided")
              << (tiled ? ", one per tile" : "") << ")\n";
        }
        break;
      case PlannedOutput::Kind::Manifest:
        out << "manifest: " << plan.path << "\n";
        break;
      case PlannedOutput::Kind::ErosionMask:
        if (plan.tileX <= 0 && plan.tileY <= 0) {
          const HeightRange range = maskMaps.ranges[static_cast<int>(plan.mask)];
          out << ErosionMaskName(plan.mask) << " mask: " << plan.path << " (16-bit grayscale PNG, "
              << (plan.mask == ErosionMask::Flow
                      ? "ln(points drained) from 0 to " + FloatText(range.max) + " (" + FloatText(maskMaps.flowMax) +
                            " points)"
                      : "height from " + FloatText(range.min) + " to " + FloatText(range.max))
              << " mapped onto 0..65535" << (tiled ? ", the same in every tile" : "") << ")\n";
        }
        break;
      case PlannedOutput::Kind::Preview: {
        const PreviewReduction preview = PreviewReductionFor(columns, rows, request.previewSize);
        out << "preview: " << plan.path << " (shaded relief, 8-bit RGB PNG, " << preview.width << " x "
            << preview.height << ")\n";
        break;
      }
    }
  }
  if (map.import) out << TargetName(*request.target) << " import settings:\n" << SettingsText(*map.import);
  out << std::flush;
  if (const int signalNumber = SignalAfterCommit()) {
    err << kProgram << ": " << SignalName(signalNumber)
        << " came after every file was complete: the run has succeeded and the new files stand\n";
  }
  return 0;
}

}  // namespace

int RunTerrainTool(const std::vector<std::string>& args, const ToolContext& context) {
  try {
    const ParsedCommand command = ParseCommandLine(args, context.out, context.err);
    if (!command.request) return command.exitCode;
    return Generate(*command.request, context);
  } catch (const std::bad_alloc&) {
    context.err << kProgram << ": out of memory\n";
  } catch (const std::exception& error) {
    context.err << kProgram << ": " << error.what() << "\n";
  }
  return 1;
}

}  // namespace fractal::cli
