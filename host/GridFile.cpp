/*
 * Saves the host's grid and checks that a run's output files do not overwrite one another or the
 * plug-in. SaveGrid refuses a grid whose heights do not fill its reported size. It then either
 * hands the grid to the heightmap writers through a set of pending outputs committed together, or,
 * in builds without the writers, writes the raw float array to a hidden temporary file and renames
 * it over the target. OutputClash compares every file the run writes against the plug-in and
 * against the files listed before it, through SameFile, which sees through links and differently
 * spelled paths.
 */
#include "GridFile.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#if FRACTAL_HOST_HEIGHTMAP_FORMATS
#include "HeightmapWriters.h"
#include "OutputTarget.h"
#include "PendingOutput.h"
#endif

namespace fractal::host {
namespace {

#if FRACTAL_HOST_HEIGHTMAP_FORMATS

// The heightmap and its sidecar are both added to one OutputSet before either is written, so
// Commit replaces them together. A WriteError from any step skips Commit and becomes the returned
// message.
bool SaveThroughWriters(const std::string& path, const Grid& grid, std::string& error) {
  namespace maps = fractal::heightmaps;
  try {
    maps::MapDescription map;
    map.grid = {grid.Heights.data(), grid.RowLength, grid.RowCount, grid.SpacingX};
    map.range = maps::FindHeightRange(map.grid);
    map.software = "fractal-host";
    // An extension the writers do not recognise yields nullopt: such a file gets no sidecar and is
    // written as Raw32 below.
    const std::optional<maps::HeightmapFormat> format = maps::FormatFromPath(path);
    maps::OutputSet files;
    maps::PendingOutput& heightmap = files.Add(path);
    maps::PendingOutput* sidecar =
        format && maps::FormatHasSidecar(*format) ? &files.Add(maps::SidecarPath(path)) : nullptr;
    heightmap.Write([&](const std::string& file) {
      // The plain array is exactly what the .r32 format stores.
      maps::WriteHeightmap(format.value_or(maps::HeightmapFormat::Raw32), map, file, {});
    });
    if (sidecar) {
      sidecar->Write([&](const std::string& file) {
        // The sidecar records only the heightmap's bare file name, not the path it was given, so
        // it refers to the file beside it.
        maps::WriteSidecar(*format, map, std::filesystem::path(path).filename().string(), file);
      });
    }
    files.Commit();
    return true;
  } catch (const maps::WriteError& failure) {
    error = failure.what();
    return false;
  }
}

#else

// Where the writers are not built: the plain array, written beside the file
// and renamed over it once complete.
bool SaveRawArray(const std::string& path, const Grid& grid, std::string& error) {
  // Each float's bit pattern is emitted least significant byte first, so the file is little-endian
  // whatever the machine's byte order. For example, 1.0f (bits 0x3F800000) becomes the bytes 00 00
  // 80 3F.
  std::vector<unsigned char> bytes;
  bytes.reserve(grid.Heights.size() * 4);
  for (const float height : grid.Heights) {
    std::uint32_t bits;
    std::memcpy(&bits, &height, sizeof bits);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>(bits >> shift));
  }
  const std::filesystem::path target(path);
  // The temporary file sits in the target's own directory, so the rename never crosses file
  // systems. For out/terrain.raw it is out/.terrain.raw.tmp.
  const std::filesystem::path temporary = target.parent_path() / ("." + target.filename().string() + ".tmp");
  std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
  if (file) {
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
  }
  std::error_code renameError;
  // The rename happens only after the stream was written and closed without error. A failed write
  // or rename removes the temporary file and leaves any older target as it was.
  if (file) std::filesystem::rename(temporary, target, renameError);
  if (!file || renameError) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    error = "cannot write '" + path + "'" + (renameError ? ": " + renameError.message() : std::string());
    return false;
  }
  return true;
}

#endif

// True when both paths name one file, existing or not.
bool SameFile(const std::string& a, const std::string& b) {
#if FRACTAL_HOST_HEIGHTMAP_FORMATS
  // Follows symlinks to files yet to be made, too. Only regular files (or
  // none) resolve: a device or FIFO is never the plug-in or a grid file.
  try {
    // A WriteError from either target falls through to the plain filesystem comparison below.
    return fractal::heightmaps::OutputTarget(a).SameFileAs(fractal::heightmaps::OutputTarget(b));
  } catch (const fractal::heightmaps::WriteError&) {
  }
#endif
  std::error_code error;
  // equivalent settles paths that exist, links included. For a file yet to be made,
  // weakly_canonical resolves the part that exists and normalises "./" and "..", and the two
  // results are compared as paths.
  if (std::filesystem::equivalent(a, b, error)) return true;
  const std::filesystem::path first = std::filesystem::weakly_canonical(a, error);
  if (error) return false;
  const std::filesystem::path second = std::filesystem::weakly_canonical(b, error);
  return !error && first == second;
}

}  // namespace

std::string OutputClash(const std::string& pluginPath, const std::string& gridPath, const std::string& logPath) {
  struct File {
    std::string role;
    std::string path;
  };
  // The grid file is listed first, so a later file that clashes with it names -o as the other
  // side.
  std::vector<File> written = {{"-o", gridPath}};
#if FRACTAL_HOST_HEIGHTMAP_FORMATS
  const std::optional<fractal::heightmaps::HeightmapFormat> format = fractal::heightmaps::FormatFromPath(gridPath);
  if (format && fractal::heightmaps::FormatHasSidecar(*format)) {
    written.push_back({"-o's sidecar", fractal::heightmaps::SidecarPath(gridPath)});
  }
#endif
  if (!logPath.empty()) written.push_back({"--log", logPath});
  // Each file is checked against the plug-in, then against every file before it. Each pair is thus
  // compared once, and the first clash found is the one reported.
  for (std::size_t i = 0; i < written.size(); ++i) {
    const File& file = written[i];
    if (SameFile(file.path, pluginPath)) {
      return file.role + " '" + file.path + "' is the plug-in '" + pluginPath +
             "' itself, which it would overwrite; give it another file";
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (SameFile(file.path, written[j].path)) {
        return file.role + " '" + file.path + "' is the same file as " + written[j].role + " '" + written[j].path +
               "'; give each its own file";
      }
    }
  }
  return "";
}

bool HoldsAllHeights(const Grid& grid) {
  // The product is taken in 64 bits so that two int32 sizes up to 2^31 - 1 cannot overflow. Zero
  // or negative sizes fail before the multiplication is reached.
  return grid.RowLength > 0 && grid.RowCount > 0 &&
         grid.Heights.size() == static_cast<std::uint64_t>(grid.RowLength) * static_cast<std::uint64_t>(grid.RowCount);
}

bool SaveGrid(const std::string& path, const Grid& grid, std::string& error) {
  // The check comes before any file is opened, so a refused grid leaves every existing file
  // untouched.
  if (!HoldsAllHeights(grid)) {
    error = "cannot save the grid to '" + path + "': the host holds no heights for a grid of " +
            std::to_string(grid.RowLength) + " points per row and " + std::to_string(grid.RowCount) +
            " rows; nothing was written";
    return false;
  }
#if FRACTAL_HOST_HEIGHTMAP_FORMATS
  return SaveThroughWriters(path, grid, error);
#else
  return SaveRawArray(path, grid, error);
#endif
}

}  // namespace fractal::host
