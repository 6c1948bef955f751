#include "TerrainTool.h"

#include <csignal>
#include <optional>
#include <ostream>

#include "MeshOutputs.h"
#include "OutputClaim.h"
#include "OutputPlan.h"
#include "OutputWriting.h"
#include "PendingOutput.h"
#include "ProjectedSystems.h"
#include "RunReport.h"
#include "StreamedOutputs.h"
#include "StreamingPolicy.h"
#include "TerminalProgress.h"
#include "TerrainBands.h"
#include "TerrainOptions.h"
#include "ThreadRunner.h"
#include "WholeMap.h"

namespace fractal::cli {

using namespace fractal::heightmaps;
using namespace fractal::terrain;
namespace {

constexpr const char* kProgram = "fractal-terrain";

std::string Mebibytes(std::uint64_t bytes) {
  return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

// What the files record as their maker.
std::string Software() { return std::string(kProgram) + " " + ToolVersion(); }

const char* SignalName(int signalNumber) {
  switch (signalNumber) {
    case SIGINT: return "SIGINT (Ctrl-C)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

// Bytes a run written in bands needs at its peak: the bands of rows and the
// writers' own buffers.
std::uint64_t BandsBytes(const TerrainRequest& request, unsigned threads) {
  return TerrainBands::MemoryBytes(KeptColumns(request.entries), KeptRows(request.entries), threads) +
         BandWriterBytes(request, threads);
}

// Bytes a run that makes the whole map needs at its peak: the map's, and
// the meshes' while they are made from it.
std::uint64_t WholeRunBytes(const TerrainRequest& request, const TileLayout& layout) {
  return WholeMap::PeakBytes(request, layout) + MeshOutputs::PeakBytes(request);
}

// True when a run that would make the whole map is written in bands instead,
// since the memory available holds the bands but not the map: the files are
// the same bytes either way.
bool StreamedForMemory(const TerrainRequest& request, const TileLayout& layout, unsigned threads,
                       std::optional<std::uint64_t> available) {
  if (IsStreamed(request) || !available || !StreamingProblem(request).empty()) return false;
  return WholeRunBytes(request, layout) > *available && BandsBytes(request, threads) <= *available;
}

// What every step of a run shares.
struct Run {
  Run(const TerrainRequest& request, const ToolContext& context) : request(request), context(context) {}

  const TerrainRequest& request;
  const ToolContext& context;
  const TileLayout layout = TileLayoutOf(request);
  const std::vector<PlannedOutput> plans = PlanOutputs(request);
  ThreadRunner threads{request.threads};
  const std::optional<std::uint64_t> availableMemory =
      context.availableMemory ? context.availableMemory() : std::nullopt;
  const bool streamedForMemory = StreamedForMemory(request, layout, threads.Threads(), availableMemory);
  const bool streamed = IsStreamed(request) || streamedForMemory;
  OutputSet files;
  std::vector<ClaimedOutput> outputs;

  std::int32_t Columns() const { return KeptColumns(request.entries); }
  std::int32_t Rows() const { return KeptRows(request.entries); }
  WriterThreads Writers() { return {threads.Runner(), threads.Threads()}; }
};

// Claims every file before any work, so that a path that cannot be
// written, or that names another output's file, fails at once. 0, or the
// exit code after a message.
int ClaimFiles(Run& run) {
  // The band writers open their files again beside the claims: a tile set
  // two rows of tiles at a time.
  const std::size_t bandFiles = run.streamed ? FilesOpenWhileWriting(run.request) : 0;
  try {
    run.outputs = ClaimOutputs(run.plans, bandFiles, run.files);
  } catch (const TargetError& error) {
    run.context.err << kProgram << ": " << error.what() << "\n";
    return 2;
  } catch (const WriteError& error) {
    run.context.err << kProgram << ": " << error.what() << "\n";
    return 1;
  }
  return 0;
}

// False, after a message with both numbers, when a file system of the
// run's files has less room free than they may take.
bool FilesFit(const Run& run) {
  if (run.request.ignoreFreeSpace || !run.context.freeSpace) return true;
  const std::string problem = FreeSpaceProblem(run.plans, run.request, run.Columns(), run.Rows(),
                                               run.context.freeSpace, "give --ignore-free-space");
  if (problem.empty()) return true;
  run.context.err << kProgram << ": " << problem << "\n";
  return false;
}

// Bytes the run needs at its peak: the bands of rows and the writers' own
// buffers, or the whole map.
std::uint64_t NeededMemory(Run& run) {
  return run.streamed ? BandsBytes(run.request, run.threads.Threads()) : WholeRunBytes(run.request, run.layout);
}

// What the streamed pass writes, for its progress line: the one file's
// path, or how many files.
std::string BandsWritten(const Run& run) {
  std::size_t count = 0;
  const std::string* only = nullptr;
  for (const PlannedOutput& plan : run.plans) {
    if (!WrittenInBands(plan)) continue;
    ++count;
    only = &plan.path;
  }
  return count == 1 ? *only : std::to_string(count) + " files";
}

// False, after a message saying what to leave out, when the machine has
// less memory available than the run needs.
bool MemorySuffices(Run& run) {
  const TerrainEntries& entries = run.request.entries;
  const std::optional<std::uint64_t> available = run.availableMemory;
  const std::uint64_t needed = NeededMemory(run);
  if (!available || needed <= *available) return true;
  const bool masks = run.request.erosionMasksStem.has_value();
  run.context.err << kProgram << ": a grid of " << entries.size << " points per side needs " << Mebibytes(needed)
                  << (run.streamed                     ? " for the bands of rows it is written in"
                      : masks                          ? " for its heights, their erosion and its masks"
                      : entries.erosion.strength > 0   ? " for its heights and their erosion"
                                                       : " for its heights")
                  << ", but only " << Mebibytes(*available) << " of memory is available; give a smaller --size"
                  << (masks                            ? " or leave out --erosion-masks"
                      : entries.erosion.strength > 0   ? " or leave out --erosion"
                                                       : "")
                  << "\n";
  return false;
}

// Takes the whole map's memory; false after a message when it cannot be had.
bool AllocateMap(Run& run, WholeMap& map) {
  if (map.Allocate(run.request, run.layout)) return true;
  run.context.err << kProgram << ": cannot get " << Mebibytes(WholeMap::AllocatedBytes(run.request, run.layout))
                  << " of memory for a grid of " << run.request.entries.size
                  << " points per side; give a smaller --size\n";
  return false;
}

// Makes the whole map in memory and returns its range.
HeightRange MakeMap(Run& run, WholeMap& map, TerminalProgress& progress) {
  const TerrainEntries& entries = run.request.entries;
  progress.Step("generating " + std::to_string(entries.size) + " x " + std::to_string(entries.size) + " points" +
                (entries.erosion.strength > 0 ? " and eroding them" : ""));
  map.Make(run.request, run.threads.Runner(), progress.Rounds("eroding"));
  return FindHeightRange(HeightGrid{map.Heights(), run.Columns(), run.Rows(), entries.spacing},
                         run.threads.Runner());
}

// Makes the map in bands of rows and writes from them the files written in
// bands; returns the map's range, or nothing after a message.
std::optional<HeightRange> WriteInBands(Run& run, TerminalProgress& progress) {
  const TerrainRequest& request = run.request;
  if (run.streamedForMemory) {
    run.context.out << "the whole map would need " << Mebibytes(WholeRunBytes(request, run.layout))
                    << ", but only " << Mebibytes(*run.availableMemory)
                    << " of memory is available: its files are written in bands of rows, the same bytes\n";
  }
  run.context.out << "streamed: " << run.Columns() << " x " << run.Rows() << " points in bands of rows, "
                  << Mebibytes(NeededMemory(run)) << " of memory\n" << std::flush;
  // StreamingProblem has refused files that want the rows in different orders.
  TerrainBands bands(request.entries, BandRowOrder(request).value_or(request.rowOrder), run.threads.Runner(),
                     run.threads.Threads());
  // Most files need the range before their first row; otherwise it is found on the way.
  const bool rangeFirst = NeedsRangeFirst(request);
  bands.Prepare(rangeFirst, progress.Rows(rangeFirst ? "finding the height range" : "finding the extremes"));
  const MapDescription map = RecordedMap(request, nullptr, bands.Range().value_or(HeightRange{0.0f, 0.0f}),
                                         run.layout, Software());
  try {
    const std::vector<BandOutput> writers = OpenBandOutputs(request, map, run.layout, run.outputs, run.Writers(),
                                                            [&](std::int32_t row) { return bands.Row(row); });
    PassCounts counts{run.Columns(), BandFilesDone(request, run.layout, run.Rows()),
                      [&request, &run](std::int64_t done) { return BandFilesDone(request, run.layout, done); }};
    WriteBands(bands, writers, progress.Pass("writing " + BandsWritten(run), std::move(counts)));
  } catch (const WriteError& error) {
    progress.EndLine();
    run.context.err << kProgram << ": " << error.what() << "\n";
    return std::nullopt;
  }
  progress.EndLine();
  return bands.Range();
}

// Writes every file not written in bands from the map, then gives all the
// files their names together or, should anything fail, none of them;
// false after a message.
bool WriteAndCommit(Run& run, const MapDescription& map, const WholeMap& whole, TerminalProgress& progress) {
  const OutputWriter writer(run.request, map, run.layout, run.plans, whole.Masks(), whole.TileBuffer(),
                            run.Writers());
  try {
    for (const ClaimedOutput& output : run.outputs) {
      if (run.streamed && WrittenInBands(output.plan)) continue;
      const RowProgress rows = progress.Rows("writing " + output.plan.path);
      output.file->Write([&](const std::string& temp) { writer.Write(output.plan, temp, rows); });
    }
    progress.EndLine();
    run.files.OnLockWait([&run](const std::string& line) { run.context.out << line << "\n" << std::flush; });
    run.files.Commit();
  } catch (const WriteError& error) {
    progress.EndLine();
    run.context.err << kProgram << ": " << error.what() << "\n";
    return false;
  }
  return true;
}

// The files stand: a signal that came after the commit does not undo them.
void ReportSignalAfterCommit(std::ostream& err) {
  if (const int signalNumber = SignalAfterCommit()) {
    err << kProgram << ": " << SignalName(signalNumber)
        << " came after every file was complete: the run has succeeded and the new files stand\n";
  }
}

// A map in a coordinate system beyond where the system is meant for is
// written all the same (a test area may lie anywhere), with a warning.
void WarnBeyondAreaOfUse(const TerrainRequest& request, std::ostream& err) {
  if (request.epsg == 0) return;
  const TerrainEntries& entries = request.entries;
  const std::string warning = AreaOfUseWarning(
      request.epsg, MapExtent(KeptColumns(entries), KeptRows(entries), entries.spacing, request.origin));
  if (warning.empty()) return;
  err << kProgram << ": warning: " << warning
      << (request.origin ? "" : "; give --origin X,Y to place the map's first point") << "\n"
      << std::flush;
}

int Generate(const TerrainRequest& request, const ToolContext& context) {
  Run run(request, context);
  if (const int status = ClaimFiles(run)) return status;
  if (!FilesFit(run)) return 1;
  WarnBeyondAreaOfUse(request, context.err);
  context.out << "entries: " << EntriesAsOptions(request.entries) << "\n" << std::flush;
  if (!MemorySuffices(run)) return 1;
  WholeMap whole;
  if (!run.streamed && !AllocateMap(run, whole)) return 1;

  TerminalProgress progress(context.err, context.errIsTerminal, request.entries.size >= kProgressFromGridSize);
  std::optional<HeightRange> range;
  if (run.streamed) {
    range = WriteInBands(run, progress);
    if (!range) return 1;
  } else {
    range = MakeMap(run, whole, progress);
  }
  const MapDescription map = RecordedMap(request, whole.Heights(), *range, run.layout, Software());
  progress.EndLine();
  DescribeMap(context.out, request, map);

  if (!WriteAndCommit(run, map, whole, progress)) return 1;
  ReportFiles(context.out, request, run.layout, run.plans, whole.Masks(), map);
  ReportSignalAfterCommit(context.err);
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
