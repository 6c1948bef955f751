// Whether a run's files fit on their file systems, checked before any work:
// every file's size is known from the plan (a bound for the compressed
// ones), and each file system must have the sum of its files free, since a
// replaced file keeps its space until the commit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OutputPlan.h"

namespace fractal::terrain {

struct TerrainRequest;

// A file system as a directory in it sees it.
struct FileSystemSpace {
  std::uint64_t id;         // tells file systems apart (the directory's device)
  std::uint64_t freeBytes;  // free to this user
};

// The file system of a directory; nullopt when it cannot be told. The tool
// asks statvfs (QueryFreeSpace); tests give their own.
using FreeSpaceQuery = std::function<std::optional<FileSystemSpace>(const std::string& directory)>;
std::optional<FileSystemSpace> QueryFreeSpace(const std::string& directory);

// The most bytes the file of plan takes: exact for raw heightmaps, the
// uncompressed size plus the format's overhead for compressed ones, a
// bound for the small descriptions (sidecar, manifest, mosaic). columns x
// rows is the whole map; a tile's file is its tile's.
std::uint64_t MostFileBytes(const PlannedOutput& plan, const TerrainRequest& request, std::int32_t columns,
                            std::int32_t rows);

// "" when every file system of the plans has room for its files; otherwise
// the message for the first that has not, with both numbers ("the files
// need up to 281.3 GiB on the file system of 'out', but only 70.0 GiB is
// free there; ..."), ending with how to go on anyway (override, e.g.
// "give --ignore-free-space"). A file system that cannot be asked passes.
std::string FreeSpaceProblem(const std::vector<PlannedOutput>& plans, const TerrainRequest& request,
                             std::int32_t columns, std::int32_t rows, const FreeSpaceQuery& query,
                             const std::string& override);

// bytes for a message: "512 KiB", "37.5 MiB", "281.3 GiB", rounded up or down.
std::string ByteSize(std::uint64_t bytes, bool roundUp);

}  // namespace fractal::terrain
