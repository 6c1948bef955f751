#include "FreeSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>

#include "HeightmapWriters.h"
#include "TerrainRequest.h"
#include "Tiles.h"

namespace fractal::terrain {

using namespace fractal::heightmaps;
namespace {

using Bytes = std::uint64_t;

// A compressed stream of raw bytes at its worst: stored blocks, chunk and
// block headers, the header and tables of the format.
Bytes Compressed(Bytes raw) { return raw + raw / 256 + (Bytes{1} << 16); }

// A PNG of columns x rows samples of sampleBytes each, a filter byte a row.
Bytes PngBytes(std::int32_t columns, std::int32_t rows, Bytes sampleBytes) {
  return Compressed(Bytes(rows) * (1 + Bytes(columns) * sampleBytes));
}

// The small text files: a fixed part and a line or a few per tile.
Bytes DescriptionBytes(std::int32_t tiles) { return (Bytes{1} << 16) + Bytes(tiles) * tiles * 2048; }

std::string DirectoryOf(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return folder.empty() ? "." : folder.string();
}

}  // namespace

std::optional<FileSystemSpace> QueryFreeSpace(const std::string& directory) {
  struct stat status {};
  struct statvfs space {};
  if (stat(directory.c_str(), &status) != 0 || statvfs(directory.c_str(), &space) != 0) return std::nullopt;
  return FileSystemSpace{static_cast<std::uint64_t>(status.st_dev), Bytes(space.f_bavail) * space.f_frsize};
}

std::uint64_t MostFileBytes(const PlannedOutput& plan, const TerrainRequest& request, std::int32_t columns,
                            std::int32_t rows) {
  if (plan.tileX >= 0) {
    const TileLayout layout = LayoutTiles(columns, rows, request.tiles, kMostStreamedTilesPerSide)
                                  .value_or(TileLayout{1, columns, rows});
    columns = layout.tileColumns;
    rows = layout.tileRows;
  }
  const Bytes points = Bytes(columns) * Bytes(rows);
  switch (plan.kind) {
    case PlannedOutput::Kind::Heightmap:
      switch (request.heightmapFormat) {
        case HeightmapFormat::Raw16: return points * 2;
        case HeightmapFormat::Raw32: return points * 4;
        case HeightmapFormat::Png16: return PngBytes(columns, rows, 2);
        case HeightmapFormat::Exr: return Compressed(points * 4);
        case HeightmapFormat::GeoTiff: {
          if (!GeoTiffLayoutFor(columns, rows, request.cloudOptimized).tiled) return Compressed(points * 4);
          // Tiles are whole on disk, padded past the map's edges; the
          // overviews' tiles are also held in a file beside it until the
          // end; the main tiles may start on the next 64 KiB.
          const CloudGeoTiffTileBytes stored = CloudGeoTiffStoredBytes(columns, rows);
          return Compressed(stored.main + 2 * stored.overviews) + (Bytes{1} << 16);
        }
      }
      return Compressed(points * 4);
    case PlannedOutput::Kind::NormalMap: return PngBytes(columns, rows, 3);
    case PlannedOutput::Kind::ErosionMask: return PngBytes(columns, rows, 2);
    case PlannedOutput::Kind::Splat: return PngBytes(columns, rows, 4);
    case PlannedOutput::Kind::SplatLayer: return PngBytes(columns, rows, 1);
    case PlannedOutput::Kind::Preview: {
      const std::int32_t side = std::min(request.previewSize, std::max(columns, rows));
      return PngBytes(side, side, 3);
    }
    case PlannedOutput::Kind::Sidecar: return DescriptionBytes(1);
    case PlannedOutput::Kind::Manifest:
    case PlannedOutput::Kind::Mosaic: return DescriptionBytes(std::max(request.tiles, 1));
    case PlannedOutput::Kind::Mesh: {
      // At most every point and 2 triangles a square of them, per level: 32
      // bytes a point and 12 a triangle in glTF, at most 146 characters a
      // point (v, vt and vn lines of shortest floats) and 108 a triangle in
      // OBJ; a glTF file holds no more than its 2 GiB buffer.
      const Bytes triangles = 2 * Bytes(columns - 1) * Bytes(rows - 1);
      if (request.meshFormat == meshes::MeshFormat::Obj) return points * 146 + triangles * 108 + DescriptionBytes(1);
      const Bytes buffer = std::min<Bytes>((points * 32 + triangles * 12) * plan.meshLevels, Bytes{0x7fffffff});
      return buffer * (request.meshFormat == meshes::MeshFormat::Gltf ? 4 : 3) / 3 + 4 +
             DescriptionBytes(1) * plan.meshLevels;
    }
  }
  return 0;
}

std::string ByteSize(std::uint64_t bytes, bool roundUp) {
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  const double scale = unit == 0 ? 1.0 : 10.0;
  value = (roundUp ? std::ceil(value * scale) : std::floor(value * scale)) / scale;
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return text;
}

std::string FreeSpaceProblem(const std::vector<PlannedOutput>& plans, const TerrainRequest& request,
                             std::int32_t columns, std::int32_t rows, const FreeSpaceQuery& query,
                             const std::string& override) {
  struct Need {
    std::string directory;  // the first of the file system's, for the message
    FileSystemSpace space;
    Bytes bytes = 0;
  };
  std::vector<Need> needs;
  std::map<std::string, std::optional<FileSystemSpace>> asked;  // by directory
  for (const PlannedOutput& plan : plans) {
    const std::string directory = DirectoryOf(plan.path);
    auto found = asked.find(directory);
    if (found == asked.end()) found = asked.emplace(directory, query(directory)).first;
    if (!found->second) continue;
    const FileSystemSpace space = *found->second;
    auto need = std::find_if(needs.begin(), needs.end(), [&](const Need& n) { return n.space.id == space.id; });
    if (need == needs.end()) need = needs.insert(needs.end(), Need{directory, space});
    need->bytes += MostFileBytes(plan, request, columns, rows);
  }
  for (const Need& need : needs) {
    if (need.bytes <= need.space.freeBytes) continue;
    // Rounded so that the numbers never look as if the files fitted.
    return "the files need up to " + ByteSize(need.bytes, true) + " on the file system of '" + need.directory +
           "', but only " + ByteSize(need.space.freeBytes, false) + " is free there; free some space or write them " +
           "elsewhere (where the file system reports its free space wrongly, " + override + ")";
  }
  return "";
}

}  // namespace fractal::terrain
