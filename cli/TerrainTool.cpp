#include "TerrainTool.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <ostream>

#include "HeightmapWriters.h"
#include "PendingOutput.h"
#include "TerrainGeneration.h"
#include "TerrainOptions.h"
#include "ThreadRunner.h"

namespace fractal::cli {

using namespace fractal::heightmaps;
namespace {

constexpr const char* kProgram = "fractal-terrain";

// Progress of the long steps on one line of a terminal; silent otherwise.
class TerminalProgress {
 public:
  TerminalProgress(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}
  ~TerminalProgress() { EndLine(); }

  // A step that reports no fraction of its own.
  void Step(const std::string& label) {
    if (!enabled_) return;
    EndLine();
    err_ << label << "..." << std::flush;
    lineOpen_ = true;
  }

  // A callback for a writer, showing label with a percentage.
  RowProgress Rows(const std::string& label) {
    if (!enabled_) return {};
    EndLine();
    return [this, label, shown = -1](std::int64_t done, std::int64_t total) mutable {
      const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
      if (percent == shown) return;
      shown = percent;
      err_ << "\r" << label << ": " << percent << "%" << std::flush;
      lineOpen_ = true;
    };
  }

  void EndLine() {
    if (!lineOpen_) return;
    err_ << "\n" << std::flush;
    lineOpen_ = false;
  }

 private:
  std::ostream& err_;
  bool enabled_;
  bool lineOpen_ = false;
};

std::string Mebibytes(std::uint64_t bytes) {
  return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

// One file of the run, from its temporary name to its final one.
struct Output {
  enum class Kind { Heightmap, Sidecar, Preview } kind;
  PendingOutput* file;
};

int Generate(const TerrainRequest& request, const ToolContext& context) {
  const TerrainEntries& entries = request.entries;
  std::ostream& out = context.out;
  std::ostream& err = context.err;
  // The files are claimed before any work, so that a path that cannot be
  // written, or that names another output's file, fails at once.
  OutputSet files;
  std::vector<Output> outputs;
  try {
    if (request.heightmapPath) {
      outputs.push_back({Output::Kind::Heightmap, &files.Add(*request.heightmapPath)});
      if (FormatHasSidecar(request.heightmapFormat)) {
        outputs.push_back({Output::Kind::Sidecar, &files.Add(SidecarPath(*request.heightmapPath))});
      }
    }
    if (request.previewPath) {
      outputs.push_back({Output::Kind::Preview, &files.Add(*request.previewPath)});
    }
  } catch (const TargetError& error) {
    err << kProgram << ": " << error.what() << "\n";
    return 2;
  } catch (const WriteError& error) {
    err << kProgram << ": " << error.what() << "\n";
    return 1;
  }

  out << "entries: " << EntriesAsOptions(entries) << "\n" << std::flush;

  const std::uint64_t bytes = HeightBufferBytes(entries.size);
  const std::optional<std::uint64_t> available =
      context.availableMemory ? context.availableMemory() : std::nullopt;
  if (available && bytes > *available) {
    err << kProgram << ": a grid of " << entries.size << " points per side needs " << Mebibytes(bytes)
        << " for its heights, but only " << Mebibytes(*available)
        << " of memory is available; give a smaller --size\n";
    return 1;
  }

  std::unique_ptr<float[]> heights(new (std::nothrow) float[bytes / sizeof(float)]);
  if (!heights) {
    err << kProgram << ": cannot get " << Mebibytes(bytes) << " of memory for a grid of " << entries.size
        << " points per side; give a smaller --size\n";
    return 1;
  }

  TerminalProgress progress(err, context.errIsTerminal && entries.size >= kProgressFromGridSize);
  progress.Step("generating " + std::to_string(entries.size) + " x " + std::to_string(entries.size) + " points");
  ThreadRunner threads(request.threads);
  GenerateTerrain(entries, heights.get(), threads.Runner());

  MapDescription map;
  map.grid = HeightGrid{heights.get(), entries.size, entries.size, entries.spacing};
  map.range = FindHeightRange(map.grid, threads.Runner());
  map.entries = entries;
  map.software = std::string(kProgram) + " " + ToolVersion();
  progress.EndLine();
  out << "heights: min " << FloatText(map.range.min) << ", max " << FloatText(map.range.max) << ", spacing "
      << FloatText(entries.spacing) << "\n";
  if (request.heightmapPath && FormatUses16BitMapping(request.heightmapFormat)) {
    out << "16-bit mapping: height = " << FloatText(map.range.min) << " + value * ("
        << FloatText(map.range.max) << " - " << FloatText(map.range.min) << ") / 65535\n";
  }
  out << std::flush;

  const WriterThreads writerThreads{threads.Runner(), threads.Threads()};
  try {
    for (Output& output : outputs) {
      const std::string& target = output.file->Target();
      output.file->Write([&](const std::string& path) {
        switch (output.kind) {
          case Output::Kind::Heightmap:
            WriteHeightmap(request.heightmapFormat, map, path, progress.Rows("writing " + target), writerThreads);
            break;
          case Output::Kind::Sidecar:
            WriteSidecar(request.heightmapFormat, map,
                         std::filesystem::path(*request.heightmapPath).filename().string(), path);
            break;
          case Output::Kind::Preview:
            WritePreview(map, path, progress.Rows("writing " + target), writerThreads, request.previewSize);
            break;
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

  for (const Output& output : outputs) {
    switch (output.kind) {
      case Output::Kind::Heightmap:
        out << "heightmap: " << output.file->Target() << " (" << FormatDescription(request.heightmapFormat)
            << ", " << entries.size << " x " << entries.size << ")\n";
        break;
      case Output::Kind::Sidecar:
        out << "sidecar: " << output.file->Target() << "\n";
        break;
      case Output::Kind::Preview: {
        const PreviewReduction preview = PreviewReductionFor(entries.size, entries.size, request.previewSize);
        out << "preview: " << output.file->Target() << " (shaded relief, 8-bit RGB PNG, " << preview.width << " x "
            << preview.height << ")\n";
        break;
      }
    }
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
